// `quillfer check` from the command line: what it prints and its exit status.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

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
    {"NoImage", "", 2, "usage: quillfer check IMAGE"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CheckCommand, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
