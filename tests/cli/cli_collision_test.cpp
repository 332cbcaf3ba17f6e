// Mac names that Windows would show alike, through the quillfer command: a classic
// HFS image made by hfsutils (hfs-collide) whose entries collide once mapped to
// Windows names. Every entry must open its own bytes by the long name and by the
// short name it is listed with, and an exact long name must win over a cut form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::Fixture;
using testsupport::TempDir;

struct CollisionCase {
  const char* what;
  std::string longName;   // as the listing shows it
  std::string shortName;  // the 8.3 name the listing shows
  std::string contents;   // each file holds what it was made from
};

// In catalog order; ".TXT" is linked to TEXT/ttxt.
const std::vector<CollisionCase> kEntries = {
    {"single_dot", "_", "_", "single dot"},
    {"three_dots", "___", "___", "three dots"},
    {"star", "a_b", "A_B", "one a*b"},
    {"slash", "a_b~CZV", "A_B~CZV", "two a/b"},
    {"trailing_space", "abc_", "ABC_", "abc space"},
    {"underscore_abc", "abc_~GEE", "ABC_~GEE", "abc underscore"},
    {"underscore_ab", "a_b~AVS", "A_B~AVS", "three a_b"},
    {"mac_roman_8E", "Caf_", "CAF_", "cafe8E"},
    {"mac_roman_8F", "Caf_~AFI", "CAF_~AFI", "cafe8F"},
    {"typed_text", "Report.TXT", "REPORT.TXT", "report plain"},
    {"trailing_dot", "Report", "REPORT", "report dot"},
    {"trailing_dots", "Report~KDO", "REPORT~K.~PB", "report dotdot"},
    {"real_txt", "Report~BFB.TXT", "REPOR~LW.TXT", "report txt"},
    {"long_typed", "ThirtyOneCharacterNameABCDEFGHI.TXT", "THIRT~XU.TXT", "thirty one"},
    {"literal_cut_form", "ThirtyOneCharacterName~NAV.TXT", "THIRT~SO.TXT", "literal cut form"},
};

class CollisionTest : public ::testing::TestWithParam<CollisionCase> {
 protected:
  void SetUp() override { clitest::WriteMapFile(windir_.path(), {{".TXT", "ttxt", "TEXT", 2}}, 0); }
  static std::string Image() { return Quote(Fixture("hfs-collide.img")); }
  TempDir windir_;
};

TEST_P(CollisionTest, OpensItsOwnBytesByBothNames) {
  const CollisionCase& c = GetParam();
  for (const std::string& name : {c.longName, c.shortName}) {
    SCOPED_TRACE(name);
    const auto r = RunQuillfer("cat " + Image() + " " + Quote("/" + name), windir_.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.contents);
  }
}

INSTANTIATE_TEST_SUITE_P(Collisions, CollisionTest, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(CollisionImage, EveryEntryListedUnderItsOwnNames) {
  TempDir windir;
  clitest::WriteMapFile(windir.path(), {{".TXT", "ttxt", "TEXT", 2}}, 0);
  const auto r = RunQuillfer("ls -l " + Quote(Fixture("hfs-collide.img")) + " /", windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const CollisionCase& c : kEntries) {
    EXPECT_NE(r.out.find(" " + c.shortName + " "), std::string::npos) << c.shortName << "\n" << r.out;
    EXPECT_NE(r.out.find(" " + c.longName + "\n"), std::string::npos) << c.longName << "\n" << r.out;
  }
}

// Folders that collide are listed each with its own contents.
TEST(CollisionImage, RecursiveListingReachesEachFolder) {
  TempDir windir;
  const auto r = RunQuillfer("ls -R " + Quote(Fixture("hfs-collide.img")) + " /", windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("/F_x:\ninner1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/F_x~AWS:\ninner2\n"), std::string::npos) << r.out;
}

}  // namespace
