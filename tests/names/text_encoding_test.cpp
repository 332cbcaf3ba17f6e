// Character-set rules between Mac names and Windows names.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "names/text_encoding.h"
#include "shared/mac_names.h"
#include "support/test_support.h"

namespace {

// Decodes UTF-16LE output of iconv.
std::vector<uint16_t> Utf16(const std::string& bytes) {
  std::vector<uint16_t> u;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    u.push_back(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return u;
}

// Every Mac Roman byte is reached from the character iconv gives it, except two
// where glibc departs from Apple's published table: 0xC6 (Apple: U+2206
// INCREMENT; glibc: U+0394) and 0xF0, the Apple logo (Apple: U+F8FF; glibc:
// U+E01E). Both are private or lookalike forms, so Apple's are kept.
TEST(UnicodeToMacRoman, AgreesWithIconv) {
  if (!testsupport::HaveProgram("iconv"))
    GTEST_SKIP() << "iconv not installed: no independent Mac Roman table to compare with";
  testsupport::TempDir dir;
  std::vector<uint8_t> mac;
  for (int b = 0x80; b < 0x100; ++b) mac.push_back(b);
  testsupport::WriteFileBytes(dir / "mac", mac);
  std::string out;
  ASSERT_EQ(testsupport::RunCommand("iconv -f MACINTOSH -t UTF-16LE '" + (dir / "mac") + "'", &out), 0);
  const auto unicode = Utf16(out);
  ASSERT_EQ(unicode.size(), 128u);
  std::set<int> departs;
  for (int i = 0; i < 128; ++i) {
    uint8_t byte = 0;
    if (!UnicodeToMacRoman(unicode[i], &byte) || byte != 0x80 + i) departs.insert(0x80 + i);
  }
  EXPECT_EQ(departs, (std::set<int>{0xC6, 0xF0}));
  uint8_t byte = 0;
  ASSERT_TRUE(UnicodeToMacRoman(0x20AC, &byte));
  EXPECT_EQ(byte, 0xDB);
}

// Characters of the Windows code page that Mac Roman lacks have no form at all,
// never another character's byte.
TEST(UnicodeToMacRoman, RefusesWhatMacRomanLacks) {
  for (const uint16_t unit : {0x0160, 0x0161, 0x017D, 0x00A4, 0x00A6, 0x00D0, 0x00DE, 0x041C, 0xD83D}) {
    uint8_t byte = 0;
    EXPECT_FALSE(UnicodeToMacRoman(unit, &byte)) << std::hex << unit;
  }
  const std::pair<uint16_t, uint8_t> kept[] = {{u'A', 0x41},   {0x00E9, 0x8E}, {0x00FC, 0x9F}, {0x2020, 0xA0},
                                               {0x03C0, 0xB9}, {0xF8FF, 0xF0}, {0x02C7, 0xFF}};
  for (const auto& [unit, want] : kept) {
    uint8_t byte = 0;
    EXPECT_TRUE(UnicodeToMacRoman(unit, &byte)) << std::hex << unit;
    EXPECT_EQ(byte, want) << std::hex << unit;
  }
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
