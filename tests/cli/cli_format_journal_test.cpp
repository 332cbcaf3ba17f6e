// quillfer format makes HFS Plus and HFSX journaled unless told not to, as Mac
// OS does: the journal info block right after the allocation file, the journal
// right after it, both in use and owned by the two hidden root files, sized as
// newfs_hfs -J sizes them, and the journal initialised and empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "format/journal_codec.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::TempDir;

// Formats images with the quillfer command, then reads raw bytes back, so that the journal is
// judged from the disk and not only from what the program reports. ReadJournalPlace collects the
// facts from the volume header, the journal info block and the allocation bitmap, and the two
// parameterised suites compare them with expected values. Field picks single values out of the
// text of quillfer info. Each test works in its own TempDir, formats before it reads, and ends
// with the file system checker.
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

// Images here may be hundreds of gigabytes, sparse: read only what is needed.
std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t size) {
  std::vector<uint8_t> bytes(size, 0);
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  // Not fatal: after a failed or short read the caller goes on, with zeros in the part that was
  // not filled. A read that ends exactly at the end of the file still counts as good.
  EXPECT_TRUE(file.good()) << path << " at " << offset;
  return bytes;
}

// Reads a big-endian number of up to 8 bytes, the first byte ending up highest: 00 00 10 00 gives
// 0x1000, or 4096. at() throws if the field runs past the buffer.
uint64_t Be(const std::vector<uint8_t>& b, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b.at(at + i);
  return v;
}

// What the volume header, the journal info block and the bitmap say of the journal.
struct JournalPlace {
  bool journaled = false;  // header attribute bit 13
  uint32_t blockSize = 0;
  uint32_t bitmapEnd = 0;  // first block after the allocation file
  uint32_t infoBlock = 0;  // the header's journalInfoBlock
  uint32_t infoFlags = 0;
  uint64_t offset = 0;  // of the journal, in bytes from the volume's start
  uint64_t size = 0;
  bool allInUse = false;  // the info block and every journal block are marked used
};

// The bitmap holds one bit per block, the highest bit of a byte first. For first 10 and count 3
// this reads one byte, at bitmapByte + 1, and tests masks 0x20, 0x10 and 0x08. The bitmap must lie
// in one piece on the disk, since the byte position is counted straight on from its start. A count
// of 0 gives true.
bool BlocksInUse(const std::string& path, uint64_t bitmapByte, uint32_t first, uint32_t count) {
  const auto bits = ReadAt(path, bitmapByte + first / 8, (first % 8 + count + 7) / 8);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t bit = first % 8 + i;
    if ((bits[bit / 8] & (0x80 >> (bit % 8))) == 0) return false;
  }
  return true;
}

// Fields not reached before an early return keep their defaults, so allInUse stays false unless
// the whole chain from header to bitmap could be followed.
JournalPlace ReadJournalPlace(const std::string& path) {
  const auto h = ReadAt(path, 1024, 512);
  JournalPlace p;
  p.journaled = (Be(h, 4, 4) & 0x2000) != 0;
  p.infoBlock = static_cast<uint32_t>(Be(h, 12, 4));
  p.blockSize = static_cast<uint32_t>(Be(h, 40, 4));
  // The allocation file's fork data begins at byte 112 of the header and its first extent 16 bytes
  // further: start block, then block count. Later extents are not looked at, so bitmapEnd holds
  // for a bitmap in one piece.
  const uint64_t bitmapStart = Be(h, 112 + 16, 4);
  p.bitmapEnd = static_cast<uint32_t>(bitmapStart + Be(h, 112 + 20, 4));
  // Info block 0 means there is no journal. A block size of 0 would make the remainders below
  // divide by zero.
  if (p.infoBlock == 0 || p.blockSize == 0) return p;
  JournalInfo info;
  // The block number is widened before the multiplication because a byte position can pass 32
  // bits. The temporary vector lives until the statement ends, so its data stays valid during the
  // call.
  DecodeJournalInfo(ReadAt(path, uint64_t{p.infoBlock} * p.blockSize, kJournalInfoBlockSize).data(), &info);
  p.infoFlags = info.flags;
  p.offset = info.offset;
  p.size = info.size;
  // An unaligned offset or size would be rounded down by the divisions below and the wrong blocks
  // tested.
  if (p.offset % p.blockSize != 0 || p.size % p.blockSize != 0) return p;
  const uint64_t bitmapByte = bitmapStart * p.blockSize;
  p.allInUse = BlocksInUse(path, bitmapByte, p.infoBlock, 1) &&
               BlocksInUse(path, bitmapByte, static_cast<uint32_t>(p.offset / p.blockSize),
                           static_cast<uint32_t>(p.size / p.blockSize));
  return p;
}

// The newline in front ties the name to the start of a line, so a field on the very first line is
// not found. In "\nFiles:   2\n" the value begins 7 characters after the match and comes out as
// "2". A missing field and a blank one both give "".
std::string Field(const std::string& out, const std::string& name) {
  const size_t at = out.find("\n" + name + ":");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at + 1);
  std::string value = out.substr(at + name.size() + 2, end - at - name.size() - 2);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

struct KindCase {
  const char* name;
  const char* options;  // quillfer format, before the image
  // What the volume must turn out to be, not what was asked for: HfsPlusByDefault names no journal
  // option and still expects true.
  bool journaled;
};

class FormatJournal : public ::testing::TestWithParam<KindCase> {};

TEST_P(FormatJournal, IsThereUnlessRefusedAndReadyForUse) {
  const KindCase& c = GetParam();
  TempDir dir;
  const std::string image = dir / "vol.img";
  auto r = RunQuillfer(std::string("format ") + c.options + " " + Quote(image), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const JournalPlace p = ReadJournalPlace(image);
  EXPECT_EQ(p.journaled, c.journaled);
  r = RunQuillfer("info " + Quote(image), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Field(r.out, "Write-protected"), "no") << r.out;
  EXPECT_EQ(Field(r.out, "Files"), c.journaled ? "2" : "0") << r.out;
  if (!c.journaled) {
    EXPECT_EQ(p.infoBlock, 0u);
    EXPECT_EQ(Field(r.out, "Journal"), "") << r.out;
  } else {
    EXPECT_EQ(Field(r.out, "Journal"), "yes, empty") << r.out;
    // Compared whole and not masked, so any further flag, such as one saying the journal still
    // needs initialising, fails too.
    EXPECT_EQ(p.infoFlags, kJournalInFileSystem) << "inside the volume, initialised";
    EXPECT_EQ(p.infoBlock, p.bitmapEnd);
    // The info block takes one whole block: with info block 5 and 4096-byte blocks the journal
    // must start at byte 24576.
    EXPECT_EQ(p.offset, uint64_t{p.infoBlock + 1} * p.blockSize);
    EXPECT_TRUE(p.allInUse);
    const auto bytes = ReadAt(image, p.offset, 512);
    JournalHeaderFields header{};
    ASSERT_TRUE(DecodeJournalHeaderFields(bytes.data(), &header));
    EXPECT_TRUE(JournalHeaderChecksumOk(bytes.data(), header));
    // The journal header is little-endian here, unlike the big-endian volume structures around it.
    EXPECT_FALSE(header.bigEndian);
    // Start and end are byte offsets within the journal. The first 512 bytes are the header
    // itself, so an empty journal has both just behind it.
    EXPECT_EQ(header.start, 512u);
    EXPECT_EQ(header.end, header.start) << "empty";
    EXPECT_EQ(header.headerSize, 512u);
    EXPECT_EQ(header.size, p.size);
    EXPECT_EQ(header.blockListSize, 16384u);
  }
  testsupport::ExpectFsckClean(image);
}

// With 512-byte blocks an 8 MB volume has 16384 of them, so its bitmap needs 2048 bytes, four
// blocks or more; that row checks that the info block follows the bitmap's real end.
INSTANTIATE_TEST_SUITE_P(Kinds, FormatJournal,
                         ::testing::Values(KindCase{"HfsPlusByDefault", "--size 64M", true},
                                           KindCase{"HfsPlus", "--hfsplus --size 64M", true},
                                           KindCase{"Hfsx", "--hfsx --size 64M", true},
                                           KindCase{"AskedFor", "--journaled --size 64M", true},
                                           KindCase{"HfsPlusBlocks512", "--size 8M --block-size 512", true},
                                           KindCase{"HfsPlusRefused", "--no-journal --size 64M", false},
                                           KindCase{"HfsxRefused", "--hfsx --no-journal --size 64M", false}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                           return std::string(info.param.name);
                         });

struct SizeCase {
  const char* name;
  // Handed to truncate as well as to quillfer, so it must be written in a form both read alike.
  const char* size;       // --size
  const char* blockSize;  // --block-size and newfs_hfs -b; "" for the default
  // 200 GB holds two whole steps of 100 GB, hence 8 + 2 * 8 = 24 MB. 134217216 is 128 MB less one
  // 512-byte sector and stays at 512 KB.
  uint64_t journalBytes;  // as newfs_hfs -J makes it
};

class FormatJournalSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FormatJournalSize, IsWhatNewfsGivesTheSameVolume) {
  const SizeCase& c = GetParam();
  const std::string blocks = c.blockSize;
  TempDir dir;
  const std::string image = dir / "vol.img";
  auto r = RunQuillfer(std::string("format --size ") + c.size +
                           (blocks.empty() ? "" : " --block-size " + blocks) + " " + Quote(image),
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const JournalPlace ours = ReadJournalPlace(image);
  EXPECT_TRUE(ours.journaled);
  EXPECT_EQ(ours.size, c.journalBytes);
  EXPECT_EQ(ours.infoBlock, ours.bitmapEnd);
  EXPECT_EQ(ours.offset, uint64_t{ours.infoBlock + 1} * ours.blockSize);
  EXPECT_TRUE(ours.allInUse);
  if (!testsupport::HaveSharedTool("newfs_hfs")) {
    // Printed instead of using GTEST_SKIP, which would leave the test here and miss the checker
    // below.
    std::printf("[ SKIPPED  ] the comparison with newfs_hfs: ../shared/tools/newfs_hfs not present\n");
  } else {
    const std::string ref = dir / "ref.img";
    const std::string command = "truncate -s " + std::string(c.size) + " " + Quote(ref) + " && " +
                                Quote(testsupport::SharedTool("newfs_hfs")) + " -J" +
                                (blocks.empty() ? "" : " -b " + blocks) + " -v Untitled " + Quote(ref) +
                                " >/dev/null 2>&1";
    ASSERT_EQ(RunCommand(command), 0) << command;
    const JournalPlace theirs = ReadJournalPlace(ref);
    EXPECT_EQ(ours.size, theirs.size);
    EXPECT_EQ(ours.blockSize, theirs.blockSize);
    EXPECT_EQ(ours.infoBlock, theirs.infoBlock);
    EXPECT_EQ(ours.offset, theirs.offset);
    ASSERT_EQ(RunCommand("rm -f " + Quote(ref)), 0);
  }
  testsupport::ExpectFsckClean(image);
}

// 512 KB below 128 MB, then 8 MB and 8 MB more per whole 100 GB.
INSTANTIATE_TEST_SUITE_P(Sizes, FormatJournalSize,
                         ::testing::Values(SizeCase{"Volume2M", "2M", "", 512 * kKiB},
                                           SizeCase{"Volume4M", "4M", "", 512 * kKiB},
                                           SizeCase{"Volume64MBlocks64K", "64M", "65536", 512 * kKiB},
                                           SizeCase{"JustBelow128M", "134217216", "", 512 * kKiB},
                                           SizeCase{"Volume128M", "128M", "", 8 * kMiB},
                                           SizeCase{"Volume1GBlocks512", "1G", "512", 8 * kMiB},
                                           SizeCase{"JustBelow100G", "107374182399", "", 8 * kMiB},
                                           SizeCase{"Volume200G", "200G", "", 24 * kMiB}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                           return std::string(info.param.name);
                         });

// The driver takes a new journaled volume as writable, and what it writes reads
// back through it and through 7-Zip, the journal still empty.
TEST(FormatJournalUse, TheDriverWritesANewJournaledVolume) {
  TempDir dir;
  const std::string image = dir / "vol.img";
  auto r = RunQuillfer("format --size 64M --name Journaled " + Quote(image), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string local = dir / "note.txt";
  const std::string text = "written beside a journal\n";
  testsupport::WriteFileBytes(local, std::vector<uint8_t>(text.begin(), text.end()));
  // The folder must exist before put, so that the file lands in it under its own name.
  r = RunQuillfer("mkdir " + Quote(image) + " /Docs", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunQuillfer("put " + Quote(image) + " " + Quote(local) + " /Docs", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunQuillfer("ls -a " + Quote(image) + " /Docs", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "note.txt\n");
  r = RunQuillfer("ls -a " + Quote(image) + " /", dir.path());
  EXPECT_EQ(r.out, "Docs\n") << "the journal's files stay hidden";
  r = RunQuillfer("cat " + Quote(image) + " /Docs/note.txt", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text);
  r = RunQuillfer("info " + Quote(image), dir.path());
  EXPECT_EQ(Field(r.out, "Journal"), "yes, empty") << r.out;
  // The journal's two files and note.txt; the folder Docs is not counted.
  EXPECT_EQ(Field(r.out, "Files"), "3") << r.out;
  if (HaveProgram("7zz")) {
    std::string out;
    EXPECT_EQ(RunCommand("7zz l " + Quote(image), &out), 0) << out;
    EXPECT_NE(out.find(" Journaled\n"), std::string::npos) << out;
    EXPECT_NE(out.find("note.txt"), std::string::npos) << out;
  }
  testsupport::ExpectFsckClean(image);
}

}  // namespace
