// Decomposition as HFS+ stores names and composition as Windows is shown them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "names/unicode_normalize.h"

namespace {

std::u16string Decomposed(const std::u16string& in) {
  std::vector<uint16_t> out(in.size() * kMaxDecompositionGrowth + 1);
  bool complete = false;
  const uint32_t n =
      DecomposeName(reinterpret_cast<const uint16_t*>(in.data()), static_cast<uint32_t>(in.size()),
                    out.data(), static_cast<uint32_t>(out.size()), &complete);
  EXPECT_TRUE(complete);
  return std::u16string(out.begin(), out.begin() + n);
}

std::u16string Composed(std::u16string in) {
  const uint32_t n = ComposeName(reinterpret_cast<uint16_t*>(in.data()), static_cast<uint32_t>(in.size()));
  return in.substr(0, n);
}

std::u16string Normalised(const std::u16string& in) {
  std::vector<uint16_t> out(in.size() * kMaxDecompositionGrowth + 1);
  const uint32_t n =
      ComposedName(reinterpret_cast<const uint16_t*>(in.data()), static_cast<uint32_t>(in.size()), out.data(),
                   static_cast<uint32_t>(out.size()));
  return std::u16string(out.begin(), out.begin() + n);
}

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
  const char* what;
  std::u16string composed;
  std::u16string decomposed;
};

class NormaliseTable : public testing::TestWithParam<NameCase> {};

TEST_P(NormaliseTable, BothWays) {
  const NameCase& c = GetParam();
  EXPECT_EQ(Hex(Decomposed(c.composed)), Hex(c.decomposed));
  EXPECT_EQ(Hex(Decomposed(c.decomposed)), Hex(c.decomposed));
  EXPECT_EQ(Hex(Composed(c.decomposed)), Hex(c.composed));
  EXPECT_EQ(Hex(Normalised(c.decomposed)), Hex(c.composed));
  EXPECT_EQ(Hex(Normalised(c.composed)), Hex(c.composed));
}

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
        NameCase{"supplementary_pair", u"\U0001109A", u"\U00011099\U000110BA"},
        NameCase{"excluded_from_composition", u"\u0915\u093C", u"\u0915\u093C"},
        NameCase{"lone_surrogate", std::u16string{u'a', 0xD800, u'b'}, std::u16string{u'a', 0xD800, u'b'}}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.what); });

TEST(DecomposeName, MarksTakeCanonicalOrder) {
  EXPECT_EQ(Hex(Decomposed(u"a\u0301\u0323")), Hex(u"a\u0323\u0301"));
  EXPECT_EQ(Hex(Decomposed(u"\u00E1\u0323")), Hex(u"a\u0323\u0301"));
  EXPECT_EQ(Hex(Normalised(u"\u00E1\u0323")), Hex(u"\u1EA1\u0301"));
  // A mark of the same class is not reordered and blocks composition.
  EXPECT_EQ(Hex(Normalised(u"a\u0308\u0301")), Hex(u"\u00E4\u0301"));
  EXPECT_EQ(Hex(Normalised(u"a\u0301\u0308")), Hex(u"\u00E1\u0308"));
}

TEST(DecomposeName, StopsWhenOutIsFull) {
  const std::u16string in = u"\u00E9\u00E9";
  uint16_t out[3] = {};
  bool complete = true;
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
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const std::u16string one(1, static_cast<char16_t>(u));
    const std::u16string d = Decomposed(one);
    ASSERT_LE(d.size(), kMaxDecompositionGrowth) << std::hex << u;
    ASSERT_EQ(Decomposed(d), d) << std::hex << u;
    ASSERT_EQ(Decomposed(Composed(d)), d) << std::hex << u;
    if (u < kFirstNormalisedUnit) {
      ASSERT_EQ(d, one) << std::hex << u;
    }
  }
}

TEST(NameMayNormalise, OnlyUnitsFromTheFirstNormalisedOne) {
  const uint16_t ascii[] = {'a', 'b', 0x7F, 0xBF};
  const uint16_t latin[] = {'a', 0xC0};
  EXPECT_FALSE(NameMayNormalise(ascii, 4));
  EXPECT_TRUE(NameMayNormalise(latin, 2));
}

}  // namespace
