// `quillfer check` from the command line: what it prints and its exit status.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testsupport::Fixture;
using testsupport::RunCommand;

struct CliCase {
  const char* name;
  std::string arguments;
  int status;
  const char* output;  // a piece of standard output (with standard error)
};

void PrintTo(const CliCase& c, std::ostream* os) {
  *os << c.name;
}

class CheckCommand : public ::testing::TestWithParam<CliCase> {};

TEST_P(CheckCommand, StatusAndLines) {
  const CliCase& c = GetParam();
  std::string out;
  const int status =
      RunCommand("'" + std::string(QUILLFER_BIN_DIR) + "/quillfer' check " + c.arguments + " 2>&1", &out);
  EXPECT_EQ(status, c.status) << out;
  EXPECT_NE(out.find(c.output), std::string::npos) << out;
}

const CliCase kCases[] = {
    {"CleanHfsPlus", "'" + Fixture("hfsplus-plain.img") + "'", 0, "HFS+ volume, 47 files, 9 folders"},
    {"CleanFloppy", "--floppy '" + Fixture("hfs-floppy.img") + "'", 0, "no problems found"},
    {"CleanInPartitionMap", "'" + Fixture("hfs-apm-hd.img") + "'", 0, "HFS volume"},
    {"MapFor2048ByteSectors", "--sector-size 2048 '" + Fixture("hybrid-cd.img") + "'", 1,
     "bitmap: blocks 6-6 marked in use but used by nothing"},
    {"Damaged", "'" + Fixture("hfsx.img") + "'", 1, "catalog: folder 2 lacks its folder count"},
    {"IsoCdRom", "--cdrom '" + Fixture("hybrid-cd.img") + "'", 2, "no HFS or HFS Plus volume found"},
    {"MissingImage", "/nonexistent/image.img", 2, "No such file"},
    {"NoImage", "", 2, "usage: quillfer check [--repair] IMAGE"},
    {"RepairMissingImage", "--repair /nonexistent/image.img", 2, "No such file"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckCommand, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A volume whose "unmounted cleanly" bit is clear (a crash, a killed mount) is
// named in a line of its own; alone it leaves the status clean, and damage
// beside it still counts.
struct NotCleanCase {
  const char* name;
  const char* fixture;
  const char* options;
  size_t markByte;    // holds bit 8 of the header's attributes
  size_t damageByte;  // 0: none; else a byte set to 0xFF
  int status;
};

class NotCleanlyUnmounted : public ::testing::TestWithParam<NotCleanCase> {};

TEST_P(NotCleanlyUnmounted, NoteLineAndStatus) {
  const NotCleanCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string image = testsupport::CopyFixture(c.fixture, dir);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
  ASSERT_GT(bytes.size(), c.markByte);
  ASSERT_NE(bytes[c.markByte] & 0x01, 0) << "the fixture is marked clean to begin with";
  bytes[c.markByte] &= 0xFE;
  if (c.damageByte != 0) bytes[c.damageByte] = 0xFF;
  testsupport::WriteFileBytes(image, bytes);
  std::string out;
  const int status = RunCommand(
      "'" + std::string(QUILLFER_BIN_DIR) + "/quillfer' check " + c.options + " '" + image + "' 2>&1", &out);
  EXPECT_EQ(status, c.status) << out;
  EXPECT_NE(out.find("note: the volume is not marked as cleanly unmounted"), std::string::npos) << out;
}

// HFS keeps the bit in drAtrb (byte 1034), HFS Plus in attributes (byte 1030);
// the damage is the high byte of the free block count (HFS Plus, byte 1072).
const NotCleanCase kNotClean[] = {
    {"Hfs", "hfs-floppy.img", "--floppy", 1034, 0, 0},
    {"HfsPlus", "hfsplus-plain.img", "", 1030, 0, 0},
    {"HfsPlusDamagedToo", "hfsplus-plain.img", "", 1030, 1072, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, NotCleanlyUnmounted, ::testing::ValuesIn(kNotClean),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
