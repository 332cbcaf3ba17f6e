// The check's own test of decomposed HFS Plus names, case by case against
// what the Unicode 3.2 data says.
#include <gtest/gtest.h>

#include <string>

#include "volcheck/name_form.h"

namespace {

struct NameCase {
  const char* name;
  std::u16string units;
  bool decomposed;
};

class NameForm : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameForm, AsUnicode32Says) {
  const NameCase& c = GetParam();
  const std::u16string& u = c.units;
  EXPECT_EQ(
      volcheck::IsDecomposed(reinterpret_cast<const uint16_t*>(u.data()), static_cast<uint32_t>(u.size())),
      c.decomposed);
}

const NameCase kNames[] = {
    {"PlainAscii", u"Read Me.txt", true},
    {"AcuteAfterE", u"Re\u0301sume\u0301", true},
    {"PrecomposedE", u"R\u00E9sum\u00E9", false},
    {"MarksInOrder", u"a\u0316\u0301", true},      // classes 220 then 230
    {"MarksOutOfOrder", u"a\u0301\u0316", false},  // 230 before 220
    {"HangulSyllable", u"\uAC00", false},          // decomposes by rule
    {"HangulJamo", u"\u1100\u1161", true},
    {"OhmSignLeftComposed", u"\u2126", true},     // 2000-2FFF stay as they are
    {"CompatibilityIdeograph", u"\uF900", true},  // so do F900-FAFF
    {"CompatibilityOnly", u"\uFB01", true},       // "fi": no canonical decomposition
    {"AngstromInLatin1Range", u"\u00C5", false},
};

INSTANTIATE_TEST_SUITE_P(Names, NameForm, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
