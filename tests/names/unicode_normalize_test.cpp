// Decomposition as HFS+ stores names and composition as Windows is shown them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "names/unicode_normalize.h"

namespace {

// Runs the decomposing, composing and normalising calls through small string wrappers, so that
// tests can pass UTF-16 strings and compare results as hex text. Decomposed sizes its buffer by
// the growth bound and fails the test if the output was cut short; Composed works on its own copy,
// and Normalised takes either form to the composed one. Parameterised cases cover chosen names and
// late characters, and the remaining tests check the tables' contents, mark order, a full buffer
// and a sweep of the BMP.
std::u16string Decomposed(const std::u16string& in) {
  std::vector<uint16_t> out(in.size() * kMaxDecompositionGrowth + 1);
  bool complete = false;
  const uint32_t n =
      DecomposeName(reinterpret_cast<const uint16_t*>(in.data()), static_cast<uint32_t>(in.size()),
                    out.data(), static_cast<uint32_t>(out.size()), &complete);
  EXPECT_TRUE(complete);
  return std::u16string(out.begin(), out.begin() + n);
}

// ComposeName rewrites the buffer it is given, hence the parameter by value. Units past the
// returned length are leftovers and are cut off.
std::u16string Composed(std::u16string in) {
  const uint32_t n = ComposeName(reinterpret_cast<uint16_t*>(in.data()), static_cast<uint32_t>(in.size()));
  return in.substr(0, n);
}

std::u16string Normalised(const std::u16string& in) {
  // The extra unit keeps the vector from being empty, and its data pointer usable, when the name
  // is empty.
  std::vector<uint16_t> out(in.size() * kMaxDecompositionGrowth + 1);
  const uint32_t n =
      ComposedName(reinterpret_cast<const uint16_t*>(in.data()), static_cast<uint32_t>(in.size()), out.data(),
                   static_cast<uint32_t>(out.size()));
  return std::u16string(out.begin(), out.begin() + n);
}

// Composed and decomposed names look alike when printed, so failures show units instead: a
// decomposed e acute reads "0065 0301 ".
std::string Hex(const std::u16string& s) {
  std::string out;
  char buf[8];
  for (char16_t u : s) {
    snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(u));
    out += buf;
  }
  return out;
}

struct NameCase {
  // Becomes the test's name suffix, so it must be unique and hold just letters, digits and
  // underscores.
  const char* what;
  std::u16string composed;
  std::u16string decomposed;
};

class NormaliseTable : public testing::TestWithParam<NameCase> {};

TEST_P(NormaliseTable, BothWays) {
  const NameCase& c = GetParam();
  EXPECT_EQ(Hex(Decomposed(c.composed)), Hex(c.decomposed));
  // Input that is already decomposed must pass through unchanged.
  EXPECT_EQ(Hex(Decomposed(c.decomposed)), Hex(c.decomposed));
  EXPECT_EQ(Hex(Composed(c.decomposed)), Hex(c.composed));
  EXPECT_EQ(Hex(Normalised(c.decomposed)), Hex(c.composed));
  EXPECT_EQ(Hex(Normalised(c.composed)), Hex(c.composed));
}

// Rows with equal columns assert that nothing happens in either direction. Hangul follows the
// standard arithmetic: U+D55C is syllable 10588, which is 18 * 588 + 0 * 28 + 4, giving U+1112,
// U+1161 and U+11AB; U+AC00 has no final consonant and gives two units.
INSTANTIATE_TEST_SUITE_P(
    Names, NormaliseTable,
    testing::Values(
        NameCase{"ascii", u"Read Me.txt", u"Read Me.txt"},
        NameCase{"latin", u"R\u00E9sum\u00E9", u"Re\u0301sume\u0301"},
        NameCase{"latin_capitals", u"\u00C4\u00D6\u00DC\u00C5", u"A\u0308O\u0308U\u0308A\u030A"},
        NameCase{"two_marks_in_order", u"\u1EA1\u0301", u"a\u0323\u0301"},
        NameCase{"vietnamese", u"Vi\u1EC7t", u"Vie\u0323\u0302t"},
        NameCase{"no_decomposition", u"\u00F8\u00E6\u00DF\u0111", u"\u00F8\u00E6\u00DF\u0111"},
        NameCase{"greek", u"\u03AC\u1F82", u"\u03B1\u0301\u03B1\u0313\u0300\u0345"},
        NameCase{"cyrillic", u"\u0419\u0401\u0439", u"\u0418\u0306\u0415\u0308\u0438\u0306"},
        NameCase{"kazakh", u"\u04D8\u04E8\u04DA", u"\u04D8\u04E8\u04D8\u0308"},
        NameCase{"hangul", u"\uD55C\uAE00\uAC00", u"\u1112\u1161\u11AB\u1100\u1173\u11AF\u1100\u1161"},
        NameCase{"kept_letterlike", u"\u2126\u212B\u219A", u"\u2126\u212B\u219A"},
        NameCase{"kept_cjk_compatibility", u"\uF900\uFA10", u"\uF900\uFA10"},
        NameCase{"kept_supplementary_cjk", u"\U0002F800", u"\U0002F800"},
        NameCase{"supplementary_excluded", u"\U0001D158\U0001D165", u"\U0001D158\U0001D165"},
        NameCase{"excluded_from_composition", u"\u0915\u093C", u"\u0915\u093C"},
        NameCase{"lone_surrogate", std::u16string{u'a', 0xD800, u'b'}, std::u16string{u'a', 0xD800, u'b'}}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

// Mac OS decomposes by the tables of Unicode 3.2. These characters, or their
// decompositions, came later (their ages as DerivedAge.txt gives them): Mac OS
// stores them as typed, so they must neither decompose nor be composed from parts.
struct LateCharacter {
  char32_t code;
  char32_t base;
  char32_t mark;
  const char* age;
};

class LateDecomposition : public testing::TestWithParam<LateCharacter> {};

std::u16string Utf16(std::u32string_view text) {
  std::u16string out;
  for (char32_t c : text) {
    if (c < 0x10000) {
      out += static_cast<char16_t>(c);
    } else {
      // U+1109A leaves 0x109A after the subtraction: the top bits are 4 and the low ten 0x9A, so
      // the pair is D804 DC9A.
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

TEST_P(LateDecomposition, StaysAsTyped) {
  const LateCharacter& c = GetParam();
  const std::u16string whole = Utf16(std::u32string(1, c.code));
  const std::u16string parts = Utf16(std::u32string{c.base, c.mark});
  EXPECT_EQ(Hex(Decomposed(whole)), Hex(whole)) << "added in " << c.age;
  EXPECT_EQ(Hex(Normalised(parts)), Hex(parts)) << "added in " << c.age;
  EXPECT_EQ(Hex(Normalised(whole)), Hex(whole)) << "added in " << c.age;
}

INSTANTIATE_TEST_SUITE_P(AfterUnicode32, LateDecomposition,
                         testing::Values(LateCharacter{0x1B06, 0x1B05, 0x1B35, "5.0 Balinese"},
                                         LateCharacter{0x1B43, 0x1B42, 0x1B35, "5.0 Balinese"},
                                         LateCharacter{0x1109A, 0x11099, 0x110BA, "5.2 Kaithi"},
                                         LateCharacter{0x1112E, 0x11131, 0x11127, "6.1 Chakma"},
                                         LateCharacter{0x1134B, 0x11347, 0x1133E, "7.0 Grantha"},
                                         LateCharacter{0x114BC, 0x114B9, 0x114B0, "7.0 Tirhuta"},
                                         LateCharacter{0x115BA, 0x115B8, 0x115AF, "7.0 Siddham"},
                                         LateCharacter{0x11938, 0x11935, 0x11930, "13.0 Dives Akuru"}));

// Every character the tables decompose, and everything it decomposes to, was in
// Unicode 3.2 by the ages Debian's unicode-data records.
TEST(DecompositionTable, OnlyUnicode32Characters) {
  FILE* file = fopen("/usr/share/unicode/DerivedAge.txt", "r");
  if (file == nullptr)
    GTEST_SKIP() << "/usr/share/unicode/DerivedAge.txt absent (Debian package unicode-data)";
  std::vector<std::pair<uint32_t, uint32_t>> old;  // ranges of age 3.2 or less
  char line[512];
  while (fgets(line, sizeof line, file) != nullptr) {
    unsigned first = 0;
    unsigned last = 0;
    unsigned major = 0;
    unsigned minor = 0;
    // A range line fills all four fields. A single-code line stops the first pattern at the
    // missing dots and matches the second, where the comma expression sets last and still yields
    // true for code 0. Comment and blank lines match neither.
    if (sscanf(line, "%x..%x ; %u.%u", &first, &last, &major, &minor) == 4 ||
        (sscanf(line, "%x ; %u.%u", &first, &major, &minor) == 3 && (last = first, true))) {
      if (major < 3 || (major == 3 && minor <= 2)) old.emplace_back(first, last);
    }
  }
  fclose(file);
  ASSERT_GT(old.size(), 100u);
  auto isOld = [&](uint32_t code) {
    for (const auto& [first, last] : old)
      if (code >= first && code <= last) return true;
    return false;
  };
  for (uint32_t i = 0; i < DecompositionTableCount; ++i) {
    const DecompositionEntry& entry = DecompositionTable[i];
    EXPECT_TRUE(isOld(entry.code)) << std::hex << entry.code;
    for (uint32_t k = 0; k < entry.length; ++k) {
      uint32_t unit = DecompositionUnits[entry.start + k];
      // Joins a surrogate pair before the age lookup: D834 DD57 becomes 0x10000 + 0xD000 + 0x157 =
      // 0x1D157. The ++k inside the index also steps the loop past the low half, so it is not
      // looked up alone.
      if (unit >= 0xD800 && unit < 0xDC00 && k + 1 < entry.length)
        unit = 0x10000 + ((unit - 0xD800) << 10) + (DecompositionUnits[entry.start + ++k] - 0xDC00);
      EXPECT_TRUE(isOld(unit)) << std::hex << entry.code << " -> " << unit;
    }
  }
  for (uint32_t i = 0; i < CompositionTableCount; ++i) EXPECT_TRUE(isOld(CompositionTable[i].composite));
}

TEST(DecomposeName, MarksTakeCanonicalOrder) {
  // The dot below has combining class 220 and the acute 230, so the dot moves to the front.
  EXPECT_EQ(Hex(Decomposed(u"a\u0301\u0323")), Hex(u"a\u0323\u0301"));
  // Ordering must run across what was typed as separate characters: the acute comes out of U+00E1
  // and still has to yield to the dot that follows.
  EXPECT_EQ(Hex(Decomposed(u"\u00E1\u0323")), Hex(u"a\u0323\u0301"));
  // After reordering, a and the dot compose to U+1EA1; the acute has no further composite to join
  // and stays.
  EXPECT_EQ(Hex(Normalised(u"\u00E1\u0323")), Hex(u"\u1EA1\u0301"));
  // A mark of the same class is not reordered and blocks composition.
  EXPECT_EQ(Hex(Normalised(u"a\u0308\u0301")), Hex(u"\u00E4\u0301"));
  EXPECT_EQ(Hex(Normalised(u"a\u0301\u0308")), Hex(u"\u00E1\u0308"));
}

TEST(DecomposeName, StopsWhenOutIsFull) {
  const std::u16string in = u"\u00E9\u00E9";
  uint16_t out[3] = {};
  // Starts as true so that the call itself has to clear it.
  bool complete = true;
  // The full result needs four units. The first three are written, which leaves the second e
  // without its accent, so a caller must look at complete and not just at the length.
  EXPECT_EQ(DecomposeName(reinterpret_cast<const uint16_t*>(in.data()), 2, out, 3, &complete), 3u);
  EXPECT_FALSE(complete);
  EXPECT_EQ(out[0], u'e');
  EXPECT_EQ(out[1], 0x0301);
  EXPECT_EQ(out[2], u'e');
}

// Every BMP character: its decomposition decomposes no further, is never longer than
// the growth bound, and composing it then decomposing again gives it back.
TEST(DecomposeName, EveryCharacterIsStable) {
  for (uint32_t u = 1; u <= 0xFFFF; ++u) {
    // Surrogates are not characters by themselves; the lone_surrogate row covers one.
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const std::u16string one(1, static_cast<char16_t>(u));
    const std::u16string d = Decomposed(one);
    ASSERT_LE(d.size(), kMaxDecompositionGrowth) << std::hex << u;
    ASSERT_EQ(Decomposed(d), d) << std::hex << u;
    // Compared with d and not with the original character, because some characters are excluded
    // from composition and need not come back as themselves.
    ASSERT_EQ(Decomposed(Composed(d)), d) << std::hex << u;
    // Names wholly below this unit can skip normalising only if nothing there decomposes.
    if (u < kFirstNormalisedUnit) {
      ASSERT_EQ(d, one) << std::hex << u;
    }
  }
}

TEST(NameMayNormalise, OnlyUnitsFromTheFirstNormalisedOne) {
  const uint16_t ascii[] = {'a', 'b', 0x7F, 0xBF};
  // The deciding unit comes last, so the scan has to reach the end of the name; 0xBF above and
  // 0xC0 here pin the boundary from both sides.
  const uint16_t latin[] = {'a', 0xC0};
  EXPECT_FALSE(NameMayNormalise(ascii, 4));
  EXPECT_TRUE(NameMayNormalise(latin, 2));
}

}  // namespace
