// The stand-in kernel's character-set services: code pages, upper-casing, 8.3
// basis names and wildcard matching.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ifsmgr_chars.h"
#include "support/test_support.h"

namespace {

// The added NUL makes size() one more than the text length, so callers that pass a byte count use
// 2 * (size() - 1) or the length of the source string.
std::vector<uint16_t> U(const std::u16string& s) {
  std::vector<uint16_t> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Takes n as a count of units, not bytes, and does not stop at a NUL, so blanks and padding in a
// fixed-width name are compared too.
std::u16string S(const uint16_t* p, size_t n) {
  return std::u16string(reinterpret_cast<const char16_t*>(p), n);
}

// Gets a second opinion on a code page by running the iconv program over a temporary file. A
// failed run gives an empty vector, which the caller's size check turns into a test failure.
std::vector<uint16_t> IconvToUnits(const std::string& charset, const std::vector<uint8_t>& bytes) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "in", bytes);
  std::string out;
  if (testsupport::RunCommand("iconv -f " + charset + " -t UTF-16LE '" + (dir / "in") + "'", &out) != 0)
    return {};
  std::vector<uint16_t> u;
  // Joins the output bytes low byte first: AC 20 becomes 0x20AC. The uint8_t casts keep bytes
  // above 0x7F from being sign-extended, and the loop bound drops an odd last byte.
  for (size_t i = 0; i + 1 < out.size(); i += 2) u.push_back(uint8_t(out[i]) | uint8_t(out[i + 1]) << 8);
  return u;
}

struct CodePage {
  uint32_t charSet;
  const char* iconvName;
  std::set<int> undefined;  // bytes iconv refuses; they map to the C1 control of the same value
};

class CodePageTest : public ::testing::TestWithParam<CodePage> {};

TEST_P(CodePageTest, EveryByteRoundTrips) {
  const auto& cp = GetParam();
  // Starts at 1 because a zero byte ends the input of the conversion and would yield no unit.
  for (int b = 1; b < 256; ++b) {
    const uint8_t in = b;
    uint16_t unit = 0;
    // Lengths on the Unicode side are in bytes, so one character gives 2 here and is passed back
    // as 2 below.
    ASSERT_EQ(BCSToUni(&unit, &in, 1, cp.charSet), 2u);
    uint8_t back = 0;
    // Preset to a junk value so that a call that fails to write the flags does not pass by luck.
    uint32_t flags = 0xFF;
    ASSERT_EQ(UniToBCS(&back, &unit, 2, 1, cp.charSet, &flags), 1u);
    EXPECT_EQ(back, in) << std::hex << b;
    EXPECT_EQ(flags, MAPPING_SUCCESS) << std::hex << b;
    if (b < 0x80 || cp.undefined.count(b)) {
      EXPECT_EQ(unit, b);
    }
  }
}

TEST_P(CodePageTest, UpperHalfAgreesWithIconv) {
  if (!testsupport::HaveProgram("iconv"))
    GTEST_SKIP() << "iconv not installed: no independent code page table to compare with";
  const auto& cp = GetParam();
  std::vector<uint8_t> bytes;
  for (int b = 0x80; b < 0x100; ++b) {
    // Undefined bytes would make iconv fail for the whole file, so they are left out here and
    // covered by the round-trip test. That leaves 123 bytes to compare for CP1252 and all 128 for
    // IBM437.
    if (!cp.undefined.count(b)) bytes.push_back(b);
  }
  const auto want = IconvToUnits(cp.iconvName, bytes);
  ASSERT_EQ(want.size(), bytes.size());
  std::vector<uint16_t> got(bytes.size());
  ASSERT_EQ(BCSToUni(got.data(), bytes.data(), bytes.size(), cp.charSet), 2 * bytes.size());
  EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(Sets, CodePageTest,
                         ::testing::Values(CodePage{BCS_WANSI, "CP1252", {0x81, 0x8D, 0x8F, 0x90, 0x9D}},
                                           CodePage{BCS_OEM, "IBM437", {}}));

TEST(UniToBCS, UnmappableLimitsAndTerminators) {
  uint8_t out[16] = {};
  uint32_t flags = 0;
  auto s = U(u"a\u4E00b\U0001F600c");  // one '_' for the CJK character, one for the pair
  // Six units without the terminator, 12 bytes, become five characters because the surrogate pair
  // counts as one.
  EXPECT_EQ(UniToBCS(out, s.data(), 2 * (s.size() - 1), 16, BCS_WANSI, &flags), 5u);
  EXPECT_EQ(std::string(out, out + 5), "a_b_c");
  EXPECT_EQ(flags, MAPPING_UNMAPPABLE);

  s = U(u"\u00E9\u20AC\u2591");
  // The same three characters on both code pages: 1252 has the euro sign but not the shade block,
  // 437 has the shade block but not the euro, so the '_' changes place.
  EXPECT_EQ(UniToBCS(out, s.data(), 6, 16, BCS_WANSI, &flags), 3u);
  EXPECT_EQ(std::string(out, out + 3), "\xE9\x80_");
  EXPECT_EQ(UniToBCS(out, s.data(), 6, 16, BCS_OEM, &flags), 3u);
  EXPECT_EQ(std::string(out, out + 3), "\x82_\xB0");

  s = U(u"abcdef");
  // Six characters into room for four report truncation, while room for exactly six is a success.
  EXPECT_EQ(UniToBCS(out, s.data(), 12, 4, BCS_WANSI, &flags), 4u);
  EXPECT_EQ(flags, MAPPING_TRUNCATED);
  EXPECT_EQ(UniToBCS(out, s.data(), 12, 6, BCS_WANSI, &flags), 6u);
  EXPECT_EQ(flags, MAPPING_SUCCESS);
  EXPECT_EQ(UniToBCS(out, s.data(), 5, 16, BCS_WANSI, nullptr), 2u);  // odd byte count: whole units only
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // after "ab".
  s = U(std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(UniToBCS(out, s.data(), 10, 16, BCS_WANSI, nullptr), 2u);  // stops at a NUL

  const uint8_t bytes[] = {'x', 'y', 0, 'z'};
  uint16_t units[4] = {};
  // The two characters before the zero byte make 4 bytes of output; 'z' is not reached although
  // the count covers it.
  EXPECT_EQ(BCSToUni(units, bytes, 4, BCS_WANSI), 4u);
}

TEST(UniCharToOEM, SingleByteOnCodePage437) {
  EXPECT_EQ(UniCharToOEM('A'), 0x41u);
  EXPECT_EQ(UniCharToOEM(0x00E9), 0x82u);
  EXPECT_EQ(UniCharToOEM(0x00C4), 0x8Eu);
  EXPECT_EQ(UniCharToOEM(0x03A9), 0xEAu);
  EXPECT_EQ(UniCharToOEM(0x4E00), 0x5Fu);
  // Tries every 16-bit unit, since callers can rely on a single byte only if none gives a wider
  // value; unmappable ones such as 0x4E00 give '_'.
  for (uint32_t u = 0; u < 0x10000; ++u) ASSERT_LE(UniCharToOEM(u), 0xFFu) << std::hex << u;
}

// Simple upper-case mappings from the system's Unicode data, where it is installed.
std::map<uint32_t, uint32_t> SimpleUpper() {
  // Stays empty when the file cannot be opened, which makes the test skip. Field 0 is the code
  // point and field 12 its simple capital, both in hex, so the line for 'a' stores 0x61 to 0x41.
  std::map<uint32_t, uint32_t> upper;
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string fields[15], f;
    int n = 0;
    while (n < 15 && std::getline(ss, f, ';')) fields[n++] = f;
    if (n > 12 && !fields[12].empty())
      upper[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[12], nullptr, 16);
  }
  return upper;
}

TEST(UniCharToUpper, FollowsUnicodeInTheCoveredRanges) {
  const auto upper = SimpleUpper();
  if (upper.empty()) GTEST_SKIP() << "no UnicodeData.txt";
  // Letters whose capital is a plain ASCII letter are kept: 8.3 names would change meaning.
  const std::set<uint32_t> kept = {0x00B5, 0x0131, 0x017F};
  // Half-open ranges: 0x17F is tested and 0x180 is not. A character with no capital in the data,
  // or one in the kept set, must come back unchanged.
  const std::pair<uint32_t, uint32_t> ranges[] = {
      {0, 0x180}, {0x386, 0x3D0}, {0x400, 0x460}, {0xFF00, 0xFF60}};
  for (auto [from, to] : ranges) {
    for (uint32_t u = from; u < to; ++u) {
      uint32_t want = u;
      if (upper.count(u) && !kept.count(u)) want = upper.at(u);
      EXPECT_EQ(UniCharToUpper(u), want) << std::hex << u;
    }
  }
  EXPECT_EQ(UniCharToUpper(0x4E00), 0x4E00);
  EXPECT_EQ(UniCharToUpper(0x0561), 0x0561);  // Armenian is left alone
}

TEST(UniToUpper, InPlaceStopsAfterNul) {
  auto s = U(u"caf\u00E9*.txt");
  s.push_back('x');  // past the NUL: untouched
  // The byte count passed covers all 11 units, yet the result is 18: nine characters of two bytes,
  // with the NUL not counted.
  EXPECT_EQ(UniToUpper(s.data(), s.data(), 2 * s.size()), 18u);
  EXPECT_EQ(S(s.data(), 9), u"CAF\u00C9*.TXT");
  EXPECT_EQ(s[9], 0);
  EXPECT_EQ(s[10], 'x');
}

struct BasisCase {
  std::u16string longName;
  std::u16string basis;  // 11 units
  uint32_t flags;
  std::u16string shortName;
};

TEST(CreateBasis, Windows95Rules) {
  const uint32_t T = BASIS_TRUNC, L = BASIS_LOSS, C = BASIS_UPCASE;
  // The basis is eight name units and three extension units, padded with blanks and without the
  // dot. The last dot splits the name, so "archive.tar.gz" joins to ARCHIVETAR, is cut to ARCHIVET
  // and keeps GZ. Dropped characters, including blanks and extra dots, set BASIS_TRUNC; a
  // replacement by '_' sets BASIS_LOSS along with it; a lower-case letter made upper sets
  // BASIS_UPCASE.
  const BasisCase cases[] = {
      {u"Long File Name.txt", u"LONGFILETXT", T | C, u"LONGFILE.TXT"},
      {u"README.TXT", u"README  TXT", 0, u"README.TXT"},
      {u"readme.txt", u"README  TXT", C, u"README.TXT"},
      {u"ABCDEFGH", u"ABCDEFGH   ", 0, u"ABCDEFGH"},
      {u"ABCDEFGHI", u"ABCDEFGH   ", T, u"ABCDEFGH"},
      {u".profile", u"PROFILE    ", T | C, u"PROFILE"},
      {u"a.b.c", u"AB      C  ", T | C, u"AB.C"},
      {u"archive.tar.gz", u"ARCHIVETGZ ", T | C, u"ARCHIVET.GZ"},
      {u"name with spaces", u"NAMEWITH   ", T | C, u"NAMEWITH"},
      {u"  lead", u"LEAD       ", T | C, u"LEAD"},
      {u"x+y", u"X_Y        ", T | L | C, u"X_Y"},
      {u"A,B;C=D", u"A_B_C_D    ", T | L, u"A_B_C_D"},
      {u"[1].txt", u"_1_     TXT", T | L | C, u"_1_.TXT"},
      {u"page.html", u"PAGE    HTM", T | C, u"PAGE.HTM"},
      {u"A.B C", u"A       BC ", T, u"A.BC"},
      {u"abc.", u"ABC        ", T | C, u"ABC"},
      {u"...", u"           ", T, u""},
      {u"caf\u00E9.doc", u"CAF\u00C9    DOC", C, u"CAF\u00C9.DOC"},
      {u"\u03A9mega", u"\u03A9MEGA      ", C, u"\u03A9MEGA"},
      {u"\u65E5\u672C.txt", u"__      TXT", T | L | C, u"__.TXT"},
      {u"a\U0001F600b", u"A_B        ", T | L | C, u"A_B"},
      {u"$#&!@~%'(){}^`-_", u"$#&!@~%'   ", T, u"$#&!@~%'"},
  };
  for (const auto& c : cases) {
    auto name = U(c.longName);
    uint16_t basis[14];
    for (auto& b : basis) b = 0x20;
    basis[11] = 'Q';
    // The length is in bytes and leaves out the NUL. The basis made here is then fed to
    // FcbToShort, so each case checks both steps.
    const uint32_t flags = CreateBasis(basis, name.data(), 2 * c.longName.size());
    EXPECT_EQ(S(basis, 11), c.basis) << "basis of " << testing::PrintToString(c.longName);
    EXPECT_EQ(basis[11], 'Q');  // only the 11 FCB units are written
    EXPECT_EQ(flags, c.flags) << testing::PrintToString(c.longName);
    // Room for the longest form: eight units, a dot, three units and the NUL. The 0xAAAA fill
    // shows that FcbToShort writes the NUL itself; its result counts units, not bytes.
    uint16_t shortName[13];
    for (auto& u : shortName) u = 0xAAAA;
    const uint32_t n = FcbToShort(shortName, basis, 0);
    EXPECT_EQ(S(shortName, n), c.shortName);
    EXPECT_EQ(shortName[n], 0);
  }
}

TEST(CreateBasis, LengthLimitsTheName) {
  auto name = U(u"abcdef.txt");
  // Left uninitialised, so the blanks expected below have to come from CreateBasis.
  uint16_t basis[11];
  // Four bytes are two units, so just "ab" is seen; the rest of the name is not counted as
  // truncated.
  EXPECT_EQ(CreateBasis(basis, name.data(), 4), BASIS_UPCASE);
  EXPECT_EQ(S(basis, 11), u"AB         ");
}

TEST(FcbToShort, Forms) {
  struct Case {
    std::u16string fcb;
    uint32_t trailingDot;
    std::u16string out;
  };
  // Only trailing blanks of each part go, so "A B" keeps its inner blank. The trailingDot argument
  // adds a dot to a name with a blank extension, and an all-blank name gives an empty string.
  const Case cases[] = {{u"LONGFILETXT", 0, u"LONGFILE.TXT"},
                        {u"PROFILE    ", 0, u"PROFILE"},
                        {u"PROFILE    ", 1, u"PROFILE."},
                        {u"LONGF~AB   ", 0, u"LONGF~AB"},
                        {u"PROFILE ~AB", 0, u"PROFILE.~AB"},
                        {u"A B     C  ", 0, u"A B.C"},
                        {u"           ", 0, u""}};
  for (const auto& c : cases) {
    uint16_t out[13];
    const uint32_t n = FcbToShort(out, reinterpret_cast<const uint16_t*>(c.fcb.data()), c.trailingDot);
    EXPECT_EQ(S(out, n), c.out);
    EXPECT_EQ(out[n], 0);
  }
}

struct MatchCase {
  std::u16string pattern, name;
  uint32_t semantics;
  bool match;
};

TEST(IFSMgr_MetaMatch, FcbForms) {
  const uint32_t F = UFLG_DOS, M = UFLG_DOS | UFLG_META;
  // Name and extension match as separate parts, with '*' covering the rest of its own part. A
  // pattern with a blank extension therefore refuses README.TXT. Case is ignored with and without
  // UFLG_META.
  const MatchCase cases[] = {
      {u"*       *  ", u"README  TXT", M, true},  // "*.*"
      {u"*       *  ", u"X          ", M, true},
      {u"*          ", u"README     ", M, true},  // "*": names without extension
      {u"*          ", u"README  TXT", M, false},
      {u"READ*   TXT", u"README  TXT", M, true},
      {u"READ*   TXT", u"README  DOC", M, false},
      {u"R?ADME  TXT", u"README  TXT", M, true},
      {u"A?      ???", u"A          ", M, true},  // '?' takes trailing blanks
      {u"????????TX?", u"LONGFILETXT", M, true},
      {u"readme  txt", u"README  TXT", M, true},
      {u"README  TXT", u"readme  txt", F, true},
      {u"*       *  ", u"README  TXT", F, false},  // without wildcards '*' is a character
      {u"README  TXT", u"README  TXU", F, false},
      {u"RESOUR~1FRK", u"RESOUR~1FRK", F, true},
  };
  for (const auto& c : cases) {
    // The vectors made by U live until the end of this full expression, so the pointers stay valid
    // during the call.
    EXPECT_EQ(IFSMgr_MetaMatch(U(c.pattern).data(), U(c.name).data(), c.semantics) != 0, c.match)
        << testing::PrintToString(c.pattern) << " / " << testing::PrintToString(c.name);
  }
}

TEST(IFSMgr_MetaMatch, LongNames) {
  const uint32_t N = UFLG_NT, M = UFLG_NT | UFLG_META;
  const MatchCase cases[] = {
      {u"*.*", u"abc", M, true},
      {u"*.*", u"abc.txt", M, true},
      {u"*.*", u"a.b.c", M, true},
      {u"*", u"abc.txt", M, true},
      {u"*.", u"abc", M, true},
      {u"*.", u"abc.txt", M, false},
      {u"*.TXT", u"notes.txt", M, true},
      {u"*.TXT", u"notes.txt.bak", M, false},
      {u"*.TXT", u"txt", M, false},
      {u"*.TXT", u"a.b.txt", M, true},
      {u"AB??", u"ab", M, true},
      {u"AB??", u"abc", M, true},
      {u"AB??", u"abcd", M, true},
      {u"AB??", u"abcde", M, false},
      {u"A?.TXT", u"a.txt", M, true},
      {u"A?.TXT", u"ab.txt", M, true},
      {u"A?.TXT", u"abc.txt", M, false},
      {u"ABC.*", u"abc", M, true},
      {u"ABC.*", u"abcd", M, false},
      {u"LONG*NAME.TXT", u"Long File Name.txt", M, true},
      {u"*E*", u"Resource fork directory", M, true},
      {u"*~*", u"LONGFI~1.TXT", M, true},
      {u"CAF\u00C9*", u"caf\u00E9 au lait", M, true},
      {u"A*B*C*D*E*F*G*H*I*J", std::u16string(200, u'a') + u"j", M, false},
      {u"README.TXT", u"readme.txt", N, true},
      {u"*.*", u"abc", N, false},
      {u"ABC", u"ABCD", N, false},
      {u"ABCD", u"ABC", N, false},
      {u"\u00C4", u"\u00E4", N, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IFSMgr_MetaMatch(U(c.pattern).data(), U(c.name).data(), c.semantics) != 0, c.match)
        << testing::PrintToString(c.pattern) << " / " << testing::PrintToString(c.name);
  }
}

}  // namespace
