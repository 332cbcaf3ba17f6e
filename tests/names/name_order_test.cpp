// Catalog order of HFS and HFS+ names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "names/name_order.h"
#include "support/test_support.h"

namespace {

// In-memory HFS name: length byte, bytes, NUL.
std::vector<uint8_t> Hfs(const std::string& bytes) {
  std::vector<uint8_t> n(bytes.size() + 2, 0);
  n[0] = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) n[1 + i] = static_cast<uint8_t>(bytes[i]);
  return n;
}

// In-memory HFS+ name: 16-bit length, units, NUL.
std::vector<uint16_t> Plus(const std::u16string& units) {
  std::vector<uint16_t> n(units.size() + 2, 0);
  n[0] = static_cast<uint16_t>(units.size());
  for (size_t i = 0; i < units.size(); ++i) n[1 + i] = units[i];
  return n;
}

struct HfsCase {
  std::string a, b;
  int16_t want;
};

TEST(CompareHfsNames, Cases) {
  const HfsCase cases[] = {
      {"abc", "ABC", 0},
      {"Abc", "Abcd", -1},
      {"Abcd", "Abc", 1},
      {"", "", 0},
      {"", "a", -1},
      {"A", "\xCB", -1},     // A before A-grave
      {"\xCB", "\x80", -1},  // A-grave before A-umlaut
      {"\x80", "B", -1},     // A-umlaut before B
      {"\x80", "\x8A", 0},   // A-umlaut and a-umlaut weigh the same
      {"a:", "aW", 1},
      {"a:", "aX", -1},
      {"x\xCAy", "x y", 0},  // non-breaking space weighs like the
                             // space
      {"\xE7", "\xE7", 0},   // capital A-acute weighs its own value
      {"\xE7", "b", 1},
      {"`", "a", 1},  // grave accent sorts after the a's
      {"`", "\x87", -1},
      {"zz", "za", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareHfsNames(Hfs(c.a).data(), Hfs(c.b).data()), c.want) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareHfsNames(Hfs(c.b).data(), Hfs(c.a).data()), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(CompareHfsNames, OverlongLengthIsCappedAt31) {
  std::vector<uint8_t> a(64, 'a'), b(64, 'a');
  a[0] = 200;
  b[0] = 255;
  b[40] = 'z';  // beyond 31 bytes: not looked at
  EXPECT_EQ(CompareHfsNames(a.data(), b.data()), 0);
}

TEST(HfsOrderTable, Weights) {
  struct W {
    uint8_t byte, weight;
  };
  const W cases[] = {{'A', 0x47},  {'a', 0x47},  {0xCB, 0x49}, {0x88, 0x49}, {0x80, 0x4B}, {0x8A, 0x4B},
                     {0xCC, 0x4D}, {0x8B, 0x4D}, {0x81, 0x4F}, {0x8C, 0x4F}, {0xAE, 0x51}, {0xBE, 0x51},
                     {'`', 0x53},  {0x87, 0x54}, {0x89, 0x55}, {0xBB, 0x56}, {'B', 0x57},  {'b', 0x57},
                     {'W', 0xA1},  {':', 0xA2},  {'X', 0xA3},  {0x00, 0x00}, {0x1F, 0x1F}, {0xE7, 0xE7},
                     {0xE5, 0xE5}, {0xE6, 0xE6}, {0xE9, 0xE9}, {0xFF, 0xFF}, {0xCA, 0x20}, {' ', 0x20}};
  for (const auto& c : cases) EXPECT_EQ(HfsOrderTable[c.byte], c.weight) << std::hex << int(c.byte);
  for (int b = 'a'; b <= 'z'; ++b) EXPECT_EQ(HfsOrderTable[b], HfsOrderTable[b - 0x20]) << char(b);
  for (int b = 0xE0; b <= 0xFF; ++b) EXPECT_EQ(HfsOrderTable[b], b);
  for (int b = 'A'; b < 'Z'; ++b) EXPECT_LT(HfsOrderTable[b], HfsOrderTable[b + 1]) << char(b);
  for (int b = '0'; b < '9'; ++b) EXPECT_LT(HfsOrderTable[b], HfsOrderTable[b + 1]) << char(b);
}

struct PlusCase {
  std::u16string a, b;
  int16_t want;
};

TEST(CompareHfsPlusNames, Cases) {
  const PlusCase cases[] = {
      {u"abc", u"ABC", 0},
      {u"Abc", u"Abcd", -1},
      {u"A\u0308", u"a\u0308", 0},  // names are stored decomposed
      {u"\u00C4", u"\u00E4", -1},   // so precomposed letters are not folded
      {u"\u212A", u"k", 1},         // Kelvin sign does not fold
      {u"\u212A", u"K", 1},
      {u"\u10A0", u"\u10D0", 0},
      {u"\u018E", u"\u01DD", 0},  // turned E folds to turned e, not to reversed e
      {u"\u0258x", u"\u018Ex", 1},
      {u"\u24B6", u"\u24D0", -1},  // circled letters are not folded
      {u"a\u200Eb", u"ab", 0},     // direction marks, joiners and the BOM are skipped
      {u"ab2", u"a\u200Eb1", 1},
      {u"\uFEFFa\u202A\u206F", u"A", 0},
      {u"\u200C", u"", 0},
      {u"\u200Ca", u"", 1},
      {u"e\u0301", u"\u00E9", -1},            // compared as stored, unit by unit
      {std::u16string(u"a\0", 2), u"az", 1},  // a NUL orders after any other unit
      {std::u16string(u"a\0", 2), u"a\uFFFD", 1},
      {std::u16string(1, 0), u"\u0001", 1},
      {u"\u0410\u0411", u"\u0430\u0431", 0},
      {u"\u0430"
       u"1",
       u"\u0418\u0306"
       u"2",
       -1},  // a1 before the decomposed Short I
      {u"a\u0308a", u"A\u0308b", -1},
      {u"\uFF21", u"\uFF41", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareHfsPlusNames(Plus(c.a).data(), Plus(c.b).data()), c.want);
    EXPECT_EQ(CompareHfsPlusNames(Plus(c.b).data(), Plus(c.a).data()), -c.want);
  }
}

TEST(CompareHfsxBinaryNames, Cases) {
  const PlusCase cases[] = {
      {u"abc", u"abc", 0},   {u"ABC", u"abc", -1},       {u"a\u200Eb", u"ab", 1},
      {u"Abc", u"Abcd", -1}, {u"\u018E", u"\u01DD", -1}, {std::u16string(u"a\0", 2), u"az", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareHfsxBinaryNames(Plus(c.a).data(), Plus(c.b).data()), c.want);
    EXPECT_EQ(CompareHfsxBinaryNames(Plus(c.b).data(), Plus(c.a).data()), -c.want);
  }
}

// hfsutils keeps a folder's records in catalog order, and hls -f lists them as
// stored. Its own ordering agrees with the Mac's only for ASCII letters, digits,
// controls, the space and the punctuation outside [\\]^_` and the colon (it sorts
// those and every byte from 0x80 up by plain byte value), so the names keep to that.
TEST(CompareHfsNames, AgreesWithHfsutilsCatalogOrder) {
  if (!testsupport::HaveProgram("hformat") || !testsupport::HaveProgram("hcopy"))
    GTEST_SKIP() << "hfsutils (hformat, hcopy) not installed";
  testsupport::TempDir dir;
  const std::string img = dir / "order.img";
  // hfsutils keeps its current volume in $HOME; keep it away from other tests.
  const std::string env = "export HOME='" + dir.path() + "'; ";
  testsupport::WriteFileBytes(img, std::vector<uint8_t>(1440 * 1024, 0));
  testsupport::WriteFileBytes(dir / "empty", {});
  ASSERT_EQ(testsupport::RunCommand(env + "hformat -l Order '" + img + "' >/dev/null 2>&1"), 0);
  const std::vector<std::string> names = {
      "B",     "a",     "aW", "aX",      "Zebra", "zebra2", "abc", "Abcd", "e",     "f",
      " lead", "1",     "~",  "x y",     "\x01",  "Z",      "(",   "ab",   "-",     "9",
      "ae",    "n",     "o",  "{brace}", "@at",   "#hash",  "a b", "a!",   "A.txt", "a-txt",
      "a txt", "!bang", "zz", "Z9",      "m3",    "M20",    "a}",  "a{"};
  std::string cmd = env;
  for (const auto& n : names) {
    cmd += "hcopy -r '" + dir.path() + "/empty' ':" + n + "' && ";
  }
  cmd += "hls -1fN; humount >/dev/null 2>&1";
  std::string out;
  ASSERT_EQ(testsupport::RunCommand(env + "hmount '" + img + "' >/dev/null 2>&1 && " + cmd, &out), 0);
  std::vector<std::string> listed;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    listed.push_back(out.substr(pos, nl - pos));
    pos = nl + 1;
  }
  auto sorted = names;
  std::sort(sorted.begin(), sorted.end());
  auto got = listed;
  std::sort(got.begin(), got.end());
  ASSERT_EQ(got, sorted) << out;
  for (size_t i = 1; i < listed.size(); ++i) {
    EXPECT_EQ(CompareHfsNames(Hfs(listed[i - 1]).data(), Hfs(listed[i]).data()), -1)
        << "'" << listed[i - 1] << "' then '" << listed[i] << "'";
  }
}

}  // namespace
