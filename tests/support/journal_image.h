// Journals written into a journaled HFS Plus image as Mac OS leaves them when
// it stops before finishing: a header naming transactions of the volume's blocks, in
// either byte order, placed anywhere in the journal's circular buffer.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Where the image's journal lies (bytes from the image's start, which is the
// volume's), as its journal info block says.
struct JournalPlace {
  uint64_t offset = 0;
  uint64_t size = 0;
};
JournalPlace FindJournal(const std::vector<uint8_t>& image);

// Bytes to put back at volumeOffset, a multiple of 512 long.
struct JournalBlock {
  uint64_t volumeOffset = 0;
  std::vector<uint8_t> bytes;
};
using JournalTransaction = std::vector<JournalBlock>;

// The 512-byte blocks in which after differs from before, outside the journal.
JournalTransaction ChangedBlocks(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after);

struct JournalLayout {
  bool bigEndian = true;
  // Offset in the journal of the first transaction; the buffer wraps from the
  // journal's end back to just past its header.
  uint64_t start = 512;
  uint32_t blockListSize = 4096;
  // Bytes of the header, the unit of block numbers: blocks must be aligned to it.
  uint32_t headerSize = 512;
};

// What WriteJournal put where (bytes from the image's start).
struct WrittenJournal {
  uint64_t header = 0;
  uint64_t firstList = 0;
};

// Writes the header and the transactions into the image's journal, every
// checksum right, and marks the journal initialised.
WrittenJournal WriteJournal(std::vector<uint8_t>& image, const std::vector<JournalTransaction>& transactions,
                            const JournalLayout& layout = {});

// A 256 MB journaled volume from newfs_hfs (its journal 8 MB) at path, whose
// journal holds one transaction putting `bytes` of a pattern over free space
// mid-volume: more than a read-only open can replay in memory. Empty with
// *skip set when newfs_hfs is missing; empty (and the test failed) when it
// failed.
std::string LargeJournalImage(const std::string& path, uint64_t bytes, std::string* skip);

// Whether the journal header says the journal is empty (start == end).
bool JournalEmpty(const std::vector<uint8_t>& image);

}  // namespace testsupport
