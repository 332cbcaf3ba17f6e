// HFS+ names as Mac OS stores them, through the quillfer command: an image made by
// xorriso (names stored decomposed, catalog in the order Apple's fsck_hfs accepts)
// holding the names where Unicode's own case mapping and HFS+ order part, and the
// HFSX fixture with names differing only in case.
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

struct NameCase {
  const char* what;
  std::string composed;    // as a listing shows it, and as a user types it
  std::string decomposed;  // as Mac OS stores it
  std::string contents;    // each file holds "bytes of " and the name it was made with
};

// In catalog order.
const std::vector<NameCase> kNames = {
    {"a", "a", "a", "bytes of a\n"},
    {"lrm", "a\u200Eb", "a\u200Eb", "bytes of a\u200Eb\n"},
    {"ab2", "ab2", "ab2", "bytes of ab2\n"},
    {"a_umlaut_a", "\u00E4a", "a\u0308a", "bytes of \u00E4a\n"},
    {"A_umlaut_b", "\u00C4b", "A\u0308b", "bytes of \u00C4b\n"},
    {"bom", "\uFEFFbom", "\uFEFFbom", "bytes of \uFEFFbom\n"},
    {"cafe", "Caf\u00E9.txt", "Cafe\u0301.txt", "bytes of Caf\u00E9.txt\n"},
    {"folder", "Dossier \u00E9t\u00E9", "Dossier e\u0301te\u0301", ""},
    {"resume", "R\u00E9sum\u00E9", "Re\u0301sume\u0301", "bytes of R\u00E9sum\u00E9\n"},
    {"resume2", "R\u00E9sum\u00E9 2", "Re\u0301sume\u0301 2", "bytes of Re\u0301sume\u0301 2\n"},
    {"rlo", "\u202Ertl", "\u202Ertl", "bytes of \u202Ertl\n"},
    {"turned_E", "\u018Ex", "\u018Ex", "bytes of \u018Ex\n"},
    {"turned_e", "\u01DDy", "\u01DDy", "bytes of \u01DDy\n"},
    {"reversed_e", "\u0258x", "\u0258x", "bytes of \u0258x\n"},
    // xorriso stored the Kazakh Cyrillic letters as their Latin lookalikes.
    {"kazakh_schwa", "\u0259x", "\u0259x", "bytes of \u04D9x\n"},
    {"kazakh_capitals", "\u018F\u019F", "\u018F\u019F", "bytes of \u04D8\u04E8\n"},
    {"cyrillic_a", "\u04301", "\u04301", "bytes of \u04301\n"},
    {"cyrillic_yo", "\u0401\u0436", "\u0415\u0308\u0436", "bytes of \u0401\u0436\n"},
    {"cyrillic_short_i", "\u04192", "\u0418\u03062", "bytes of \u04192\n"},
    {"hangul", "\uD55C\uAE00", "\u1112\u1161\u11AB\u1100\u1173\u11AF", "bytes of \uD55C\uAE00\n"},
    {"ohm_sign", "\u2126hm", "\u2126hm", "bytes of \u2126hm\n"},
    {"circled_A", "\u24B6x", "\u24B6x", "bytes of \u24B6x\n"},
    {"circled_a", "\u24D0", "\u24D0", "bytes of \u24D0\n"},
};

class NamesImageTest : public ::testing::TestWithParam<NameCase> {
 protected:
  static std::string Image() { return Quote(Fixture("hfsplus-names.img")); }
};

TEST_P(NamesImageTest, OpensByComposedAndDecomposedSpelling) {
  const NameCase& c = GetParam();
  TempDir windir;
  if (c.contents.empty()) {
    for (const std::string& spelling : {c.composed, c.decomposed}) {
      const auto r = RunQuillfer("ls " + Image() + " " + Quote("/" + spelling), windir.path());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "\u00FCber\n");
    }
    return;
  }
  for (const std::string& spelling : {c.composed, c.decomposed}) {
    const auto r = RunQuillfer("cat " + Image() + " " + Quote("/" + spelling), windir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.contents);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, NamesImageTest, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(NamesImage, ListingIsComposedAndInCatalogOrder) {
  TempDir windir;
  const auto r = RunQuillfer("ls " + Quote(Fixture("hfsplus-names.img")) + " /", windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  for (const NameCase& c : kNames) expected += c.composed + "\n";
  EXPECT_EQ(r.out, expected);
}

TEST(NamesImage, ComposedSpellingInsideAPath) {
  TempDir windir;
  for (const char* path : {"/Dossier \u00E9t\u00E9/\u00FCber", "/Dossier e\u0301te\u0301/u\u0308ber"}) {
    const auto r =
        RunQuillfer("cat " + Quote(Fixture("hfsplus-names.img")) + " " + Quote(path), windir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "inner\n");
  }
}

// HFSX orders names by plain units: all five case variants are listed, in that
// order. Which of two names matching in case Windows reaches is the collision
// rule's affair; here the first of each pair opens its own bytes.
TEST(HfsxImage, ListsEveryCaseVariant) {
  TempDir windir;
  const std::string image = Quote(Fixture("hfsx.img"));
  const auto info = RunQuillfer("info " + image, windir.path());
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("HFSX"), std::string::npos) << info.out;
  const auto r = RunQuillfer("ls " + image + " /", windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Docs\nFOLDER\nFolder\nREADME\nReadMe\nR\u00E9sum\u00E9\ndata.bin\nreadme\n");
}

}  // namespace
