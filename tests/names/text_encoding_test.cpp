// Character-set rules between Mac names and Windows names.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "names/text_encoding.h"
#include "support/test_support.h"

namespace {

TEST(AnsiToMacRoman, SpotValues) {
  struct Case {
    uint8_t in, out;
  };
  const Case cases[] = {{0x80, 0x80}, {0xA4, 0xDB}, {0xE9, 0x8E}, {0xD0, 0x96}, {0xF1, 0x96}, {0xC4, 0xC4},
                        {0xC5, 0x81}, {0xFF, 0xD8}, {0x41, 0x41}, {0x00, 0x00}, {0x7F, 0x7F}};
  for (const auto& c : cases) EXPECT_EQ(AnsiToMacRoman(c.in), c.out) << std::hex << int(c.in);
}

// Decodes UTF-16LE output of iconv.
std::vector<uint16_t> Utf16(const std::string& bytes) {
  std::vector<uint16_t> u;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    u.push_back(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return u;
}

// Where the table follows the Unicode correspondence of the two code pages (taken
// from iconv), and exactly where it departs from it.
TEST(AnsiToMacRoman, AgreesWithIconvExceptKnownEntries) {
  if (!testsupport::HaveProgram("iconv"))
    GTEST_SKIP() << "iconv not installed: no independent code page table to compare with";
  testsupport::TempDir dir;
  std::vector<uint8_t> mac, ansi;
  for (int b = 0x80; b < 0x100; ++b) mac.push_back(b);
  const std::set<int> undefined1252 = {0x81, 0x8D, 0x8F, 0x90, 0x9D};
  for (int b = 0x80; b < 0x100; ++b) {
    if (!undefined1252.count(b)) ansi.push_back(b);
  }
  testsupport::WriteFileBytes(dir / "mac", mac);
  testsupport::WriteFileBytes(dir / "ansi", ansi);
  std::string macOut, ansiOut;
  ASSERT_EQ(testsupport::RunCommand("iconv -f MACINTOSH -t UTF-16LE '" + (dir / "mac") + "'", &macOut), 0);
  ASSERT_EQ(testsupport::RunCommand("iconv -f CP1252 -t UTF-16LE '" + (dir / "ansi") + "'", &ansiOut), 0);
  const auto macUni = Utf16(macOut);
  const auto ansiUni = Utf16(ansiOut);
  ASSERT_EQ(macUni.size(), 128u);
  ASSERT_EQ(ansiUni.size(), ansi.size());
  std::map<uint16_t, uint8_t> toMac;
  for (int i = 0; i < 128; ++i) toMac[macUni[i]] = 0x80 + i;
  std::set<int> departs;
  for (size_t i = 0; i < ansi.size(); ++i) {
    auto it = toMac.find(ansiUni[i]);
    if (it == toMac.end() || it->second != AnsiToMacRoman(ansi[i])) departs.insert(ansi[i]);
  }
  const std::set<int> known = {0x80, 0x82, 0x8A, 0x8E, 0x98, 0x9A, 0x9E, 0xA4, 0xA6,
                               0xA7, 0xAD, 0xB2, 0xB3, 0xB4, 0xB8, 0xB9, 0xBC, 0xBD,
                               0xBE, 0xC4, 0xD0, 0xD7, 0xDD, 0xDE, 0xF0, 0xFD, 0xFE};
  EXPECT_EQ(departs, known);
  for (int b : undefined1252) EXPECT_EQ(AnsiToMacRoman(b), b);
}

TEST(TextEncoding, RenameConvertsToMacRomanCreateKeepsAnsi) {
  const std::u16string name = u"caf\u00E9";
  uint8_t bytes[kMaxAnsiNameBytes];
  const uint32_t n = WindowsNameToAnsi(bytes, kMaxAnsiNameBytes,
                                       reinterpret_cast<const uint16_t*>(name.data()), name.size());
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(bytes[3], 0xE9);  // what create stores
  ConvertAnsiToMacRoman(bytes, n);
  EXPECT_EQ(std::string(bytes, bytes + n), "caf\x8E");  // what rename stores
}

TEST(TextEncoding, MacUnitsToWindows) {
  struct Case {
    uint16_t in, out;
  };
  const Case cases[] = {{0x8E, 0x5F},     {0xE9, 0x5F},     {0x80, 0x5F},     {0xFF, 0x5F},
                        {0x7F, 0x7F},     {'a', 'a'},       {0x1B, 0x1B},     {0x0301, 0x0301},
                        {0x0100, 0x0100}, {0x3042, 0x3042}, {0xFFFF, 0xFFFF}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(MacUnitToWindows(c.in), c.out) << std::hex << c.in;
}

TEST(TextEncoding, MacNameForms) {
  const uint8_t hfs[] = {3, 'a', 0x8E, 'c', 0};
  EXPECT_EQ(MacNameLength(hfs, 1), 3);
  EXPECT_EQ(MacNameUnit(hfs, 1, 1), 0x8E);
  const uint16_t plus[] = {2, 0x00E9, 0x0301, 0};
  EXPECT_EQ(MacNameLength(plus, 2), 2);
  EXPECT_EQ(MacNameUnit(plus, 2, 0), 0x00E9);
  EXPECT_EQ(MacNameUnit(plus, 2, 1), 0x0301);
}

TEST(TextEncoding, AnsiLengths) {
  std::vector<uint16_t> longName(300, 'x');
  EXPECT_EQ(AnsiNameLength(longName.data(), 300, 40), 40u);
  EXPECT_EQ(AnsiNameLength(longName.data(), 300, 1000), kMaxAnsiNameBytes);
  EXPECT_EQ(AnsiNameLength(longName.data(), 31, 40), 31u);
  const std::u16string mixed = u"a\u4E00b";  // a character the code page lacks still takes a byte
  EXPECT_EQ(AnsiNameLength(reinterpret_cast<const uint16_t*>(mixed.data()), 3, 40), 3u);
}

TEST(TextEncoding, ReservedNamesConvertFromAnsi) {
  uint16_t out[32] = {};
  const char* name = "Resource fork directory";
  ASSERT_EQ(AnsiToWindowsName(out, name, 23), 23u);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"Resource fork directory");
}

TEST(TextEncoding, MacJapaneseStageIsOff) {
  macJapaneseCounts = {7395, 7385};
  ResetMacJapaneseCounts();
  EXPECT_EQ(macJapaneseCounts.unicodeToCode, 0u);
  EXPECT_EQ(macJapaneseCounts.codeToUnicode, 0u);
}

}  // namespace
