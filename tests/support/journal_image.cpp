/*
 * Builds journals inside an HFS Plus image held in memory and reads back where they lie.
 * FindJournal follows the volume header to the journal info block, and the other functions rely on
 * it for the journal's place. ChangedBlocks turns two states of a volume into a transaction,
 * WriteJournal lays transactions out in the circular buffer and then writes a header spanning
 * them, and LargeJournalImage applies this to a freshly formatted file.
 */
#include "support/journal_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "format/endian.h"
#include "format/journal_codec.h"
#include "support/test_support.h"

namespace testsupport {
namespace {

constexpr uint64_t kBlock = 512;
constexpr size_t kVolumeHeader = 1024;

uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
  return ReadBE32(b.data() + at);
}

size_t InfoBlockAt(const std::vector<uint8_t>& image) {
  // In the HFS Plus volume header, offset 12 holds the allocation block of the journal info block
  // and offset 40 the allocation block size. Block 2 with 4096-byte blocks gives byte 8192. The
  // first factor is widened to size_t before the multiplication.
  return size_t{Be32(image, kVolumeHeader + 12)} * Be32(image, kVolumeHeader + 40);
}

// Bytes go into the journal's buffer at a position that wraps past its end.
class Ring {
 public:
  Ring(std::vector<uint8_t>& image, const JournalPlace& place, uint64_t position, uint64_t headerSize)
      : image_(image), place_(place), position_(position), headerSize_(headerSize) {}
  // The position counts from the journal's start and wraps to headerSize_, not to 0, so the header
  // is never overwritten by a wrap. With size 8192, header 512 and position 8190, four bytes land
  // at 8190, 8191, 512 and 513.
  void Put(const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      image_.at(place_.offset + position_) = bytes[i];
      if (++position_ == place_.size) position_ = headerSize_;
    }
  }
  uint64_t position() const { return position_; }

 private:
  std::vector<uint8_t>& image_;
  JournalPlace place_;
  uint64_t position_;
  uint64_t headerSize_;
};

}  // namespace

JournalPlace FindJournal(const std::vector<uint8_t>& image) {
  JournalInfo info;
  DecodeJournalInfo(image.data() + InfoBlockAt(image), &info);
  return {info.offset, info.size};
}

// Both images must be a whole number of 512-byte blocks long, since each step compares and copies
// a full block.
JournalTransaction ChangedBlocks(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after) {
  if (before.size() != after.size()) throw std::runtime_error("images of different sizes");
  const JournalPlace place = FindJournal(before);
  JournalTransaction changed;
  for (uint64_t at = 0; at < before.size(); at += kBlock) {
    // The journal's own blocks are left out: replaying them would write over the journal being
    // replayed.
    if (at >= place.offset && at < place.offset + place.size) continue;
    if (std::memcmp(before.data() + at, after.data() + at, kBlock) == 0) continue;
    changed.push_back({at, std::vector<uint8_t>(after.begin() + at, after.begin() + at + kBlock)});
  }
  return changed;
}

WrittenJournal WriteJournal(std::vector<uint8_t>& image, const std::vector<JournalTransaction>& transactions,
                            const JournalLayout& layout) {
  const JournalPlace place = FindJournal(image);
  const bool big = layout.bigEndian;
  // This replaces the whole flags word of the info block, so any other flag there is cleared. It
  // is big-endian whatever byte order the layout picks for the journal itself.
  WriteBE32(image.data() + InfoBlockAt(image), kJournalInFileSystem);
  Ring ring(image, place, layout.start, layout.headerSize);
  const uint32_t perList = layout.blockListSize / kBlockInfoBytes - 1;
  for (const JournalTransaction& t : transactions) {
    // A transaction with more than perList blocks is spread over several lists. If perList were 4,
    // ten blocks would make lists of 4, 4 and 2.
    for (size_t first = 0; first < t.size(); first += perList) {
      const size_t count = std::min<size_t>(perList, t.size() - first);
      std::vector<uint8_t> area(layout.blockListSize, 0);
      // The byte count starts with the list itself and grows by each block's data: a 4096-byte
      // list with two 512-byte blocks ends at 5120.
      uint32_t bytes = layout.blockListSize;
      for (size_t k = 0; k < count; ++k) {
        const JournalBlock& b = t[first + k];
        // Block numbers count in units of the header size, so offset 1024 with a 512-byte header
        // becomes block 2. An unaligned offset would be rounded down by the division and name the
        // wrong place.
        if (b.volumeOffset % layout.headerSize != 0)
          throw std::runtime_error("block not aligned to the header size");
        const auto size = static_cast<uint32_t>(b.bytes.size());
        EncodeBlockInfo(area.data(), static_cast<uint32_t>(k + 1), big,
                        {b.volumeOffset / layout.headerSize, size, 0});
        bytes += size;
      }
      BlockListFields list = {};
      list.maxBlocks = static_cast<uint16_t>(perList);
      // Data entries are numbered from 1, and the count includes entry 0 as well: three blocks
      // give 4.
      list.numBlocks = static_cast<uint16_t>(count + 1);
      list.bytesUsed = bytes;
      // Only the first list of a transaction carries the flag, and next is nonzero as long as
      // another list of the same transaction follows.
      list.flags = first == 0 ? kBlockListFirstHeader : 0;
      list.next = first + count < t.size() ? 1 : 0;
      EncodeBlockList(area.data(), big, list);
      // The blocks' bytes follow their list directly and in entry order, because the entries give
      // sizes but no position in the journal.
      ring.Put(area.data(), area.size());
      for (size_t k = 0; k < count; ++k) ring.Put(t[first + k].bytes.data(), t[first + k].bytes.size());
    }
  }
  JournalHeaderFields h = {};
  h.bigEndian = big;
  h.start = layout.start;
  // The end is wherever the ring stopped. With no transactions it equals the start, which is what
  // JournalEmpty looks for.
  h.end = ring.position();
  h.size = place.size;
  h.blockListSize = layout.blockListSize;
  h.headerSize = layout.headerSize;
  std::memset(image.data() + place.offset, 0, layout.headerSize);
  EncodeJournalHeaderFields(image.data() + place.offset, h);
  return {place.offset, place.offset + layout.start};
}

std::string LargeJournalImage(const std::string& path, uint64_t bytes, std::string* skip) {
  skip->clear();
  if (!HaveSharedTool("newfs_hfs")) {
    *skip = "../shared/tools/newfs_hfs not present";
    return "";
  }
  const std::string command = "truncate -s 256M " + Quote(path) + " && " + Quote(SharedTool("newfs_hfs")) +
                              " -J -v Big " + Quote(path) + " 2>&1";
  std::string out;
  if (RunCommand(command, &out) != 0) {
    ADD_FAILURE() << command << " failed:\n" << out;
    return "";
  }
  // The volume's first 16 MB hold its header and its journal; only they change.
  constexpr size_t kHead = 16 * 1024 * 1024;
  std::vector<uint8_t> head(kHead);
  std::FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr || std::fread(head.data(), 1, kHead, file) != kHead) {
    ADD_FAILURE() << "cannot read " << path;
    if (file != nullptr) std::fclose(file);
    return "";
  }
  const JournalPlace place = FindJournal(head);
  EXPECT_LE(place.offset + place.size, kHead);
  JournalTransaction t;
  constexpr uint32_t kPiece = 64 * 1024;
  // The amount is rounded up to whole 64 KB pieces: 100,000 bytes become two pieces, 131,072
  // bytes, starting 128 MB into the volume.
  for (uint64_t done = 0; done < bytes; done += kPiece) {
    t.push_back({128ull * 1024 * 1024 + done, std::vector<uint8_t>(kPiece, 0xA5)});
  }
  (void)WriteJournal(head, {t});
  const bool written =
      std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, kHead, file) == kHead;
  // fclose comes first in the condition so that the file is closed even after a failed write, and
  // an error while flushing counts as a failure too.
  if (std::fclose(file) != 0 || !written) {
    ADD_FAILURE() << "cannot write " << path;
    return "";
  }
  return path;
}

bool JournalEmpty(const std::vector<uint8_t>& image) {
  JournalHeaderInfo h;
  DecodeJournalHeader(image.data() + FindJournal(image).offset, &h);
  // A header that does not decode as valid is not reported as empty, even if its two offsets
  // happen to agree.
  return h.valid && h.start == h.end;
}

}  // namespace testsupport
