// Windows long and short names of Mac entries, names fitted to a volume, Mac names
// made from Windows names, and the memory of cut names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memory/arena.h"
#include "names/long_name_memory.h"
#include "names/windows_names.h"
#include "record/volume_record.h"
#include "typemap/ext_map.h"

namespace {

// Stops at the first zero unit, so the buffer must hold one. Units after it take no part in a
// comparison.
std::u16string S(const uint16_t* p) {
  std::u16string s;
  while (*p != 0) s.push_back(static_cast<char16_t>(*p++));
  return s;
}
// The pointer borrows from s and ends in the zero that c_str supplies. A temporary passed here
// lives until the end of the full expression, long enough for the call it is an argument of, but
// the pointer must not be kept beyond that.
const uint16_t* P(const std::u16string& s) {
  return reinterpret_cast<const uint16_t*>(s.c_str());
}
// Widens byte by byte without decoding, so it suits ASCII only: a byte above 0x7F would be
// sign-extended where char is signed.
std::u16string Wide(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Builds the length-prefixed form: "Report" is stored as 6 and then its six bytes, and the rest of
// the record stays zero. The length is not checked, so the name must fit the hfs array.
CatalogName HfsName(const std::string& bytes) {
  CatalogName name{};
  name.hfs[0] = static_cast<uint8_t>(bytes.size());
  std::memcpy(name.hfs + 1, bytes.data(), bytes.size());
  return name;
}
// The prefix counts UTF-16 units, not characters: e followed by U+0301 counts as two.
CatalogName HfsPlusName(const std::u16string& units) {
  CatalogName name{};
  name.hfsPlus[0] = static_cast<uint16_t>(units.size());
  for (size_t i = 0; i < units.size(); ++i) name.hfsPlus[1 + i] = units[i];
  return name;
}

// Appends at the current count, so links add up within a test. creator and type need four
// characters each, padded with spaces as in "PCX ", because exactly four bytes are copied. The
// order here is creator before type, while EntryNames takes the type first.
void AddLink(const char* extension, const char* creator, const char* type, MapDirection direction) {
  ExtMapEntry& e = g_extMap.entries[g_extMap.count++];
  // The fill has to come first, as the fields are written over it: ".TXT" then sets five bytes,
  // its zero included.
  std::memset(&e, ' ', sizeof(e));
  e.direction = static_cast<uint16_t>(direction);
  std::memcpy(e.extension, extension, std::strlen(extension) + 1);
  std::memcpy(e.creator, creator, 4);
  std::memcpy(e.type, type, 4);
}

// Gives each test a fresh arena and extension map, and two volumes that differ in name width and
// limit: one-byte characters up to 31, and two-byte units up to 255. The tests change globals such
// as g_extMap, so they count on SetUp to start each one from the same state.
class WindowsNamesTest : public ::testing::Test {
 protected:
  // Tests read LongNameMemory.nextSlot as 0 before a name is cut, and expect long names to be
  // refused until they set the option, so these calls have to leave both that way.
  void SetUp() override {
    ArenaSetup(arena_.data(), static_cast<uint32_t>(arena_.size()));
    SetUpNames();
    ResetExtMap();
    hfs_.kind = kVolumeKindHfs;
    hfs_.nameCharSize = 1;
    hfs_.maxNameLength = 31;
    hfs_.volumeHandle = 0x00010000;
    plus_.kind = kVolumeKindHfsPlus;
    plus_.nameCharSize = 2;
    plus_.maxNameLength = 255;
    plus_.volumeHandle = 0x00020001;
  }
  // The scratch check must run before ArenaSetup replaces the arena. The global arena is then
  // pointed away from arena_, whose bytes are freed with the fixture.
  void TearDown() override {
    EXPECT_EQ(g_arena.top, 0u) << "scratch memory not given back";
    ArenaSetup(nullptr, 0);
    ResetExtMap();
  }

  // A null extension is passed on as an empty string. ext is a named local so that P(ext) stays
  // valid through the call. The returned count excludes the terminator, which must stand at
  // out[n].
  std::u16string LongOfHfs(const std::string& bytes, const char* extension = nullptr) {
    CatalogName name = HfsName(bytes);
    std::u16string ext = extension ? Wide(extension) : u"";
    uint16_t out[kLongNameUnits];
    const uint32_t n = MacNameToLongName(&name, 1, P(ext), out);
    EXPECT_EQ(out[n], 0);
    return std::u16string(reinterpret_cast<const char16_t*>(out), n);
  }
  // Takes the same path as LongOfHfs, but with a character size of 2 to go with a name held in
  // hfsPlus.
  std::u16string LongOfPlus(const std::u16string& units, const char* extension = nullptr) {
    CatalogName name = HfsPlusName(units);
    std::u16string ext = extension ? Wide(extension) : u"";
    uint16_t out[kLongNameUnits];
    const uint32_t n = MacNameToLongName(&name, 2, P(ext), out);
    EXPECT_EQ(out[n], 0);
    return std::u16string(reinterpret_cast<const char16_t*>(out), n);
  }
  std::u16string Fit(const std::u16string& name, const VolumeRecord& volume, bool* shortened) {
    uint16_t out[kFittedNameUnits];
    const uint32_t n = FitNameToVolume(P(name), static_cast<uint32_t>(name.size()), &volume, out,
                                       kFittedNameUnits, shortened);
    EXPECT_EQ(out[n], 0);
    return std::u16string(reinterpret_cast<const char16_t*>(out), n);
  }
  // Returns the result code, 0 for success. If creatorType is given, the two codes are joined
  // creator first, as in "QFPC/TEXT"; each is copied as exactly four bytes, since neither array
  // has room for a terminator.
  Result MacNameFor(const std::u16string& element, const VolumeRecord& volume, CatalogName* mac,
                    std::string* creatorType = nullptr, bool noTypeLookup = false) {
    uint8_t creator[4] = {}, type[4] = {};
    const Result r = WindowsNameToMacName(P(element), &volume, noTypeLookup, mac, creator, type);
    if (creatorType) *creatorType = std::string(creator, creator + 4) + "/" + std::string(type, type + 4);
    return r;
  }

  // ArenaSetup receives a raw pointer to these bytes, so the vector must not be resized while a
  // test runs.
  std::vector<uint8_t> arena_ = std::vector<uint8_t>(64 * 1024);
  VolumeRecord hfs_{};
  VolumeRecord plus_{};
};

TEST_F(WindowsNamesTest, HfsNamesBecomeLongNames) {
  struct Case {
    std::string mac;
    std::u16string expected;
  };
  // A space counts as trailing only if it ends the name as given: "end. " becomes "end._", but
  // "end ." loses its dot and keeps a plain space. The literal with 0x1B is split in two because
  // the hex escape would otherwise take the b as another digit.
  const std::vector<Case> cases = {
      {"a/b:c", u"a_b_c"},
      {"name  ", u"name__"},  // trailing spaces stay visible
      {"a b", u"a b"},
      {" lead", u" lead"},
      {"name...", u"name"},  // trailing dots are dropped
      {"...", u""},
      {".", u""},
      {".hidden", u".hidden"},
      {"x. y", u"x. y"},
      {"end. ", u"end._"},
      {"end .", u"end "},
      {std::string("a\x1B"
                   "b"),
       u"a\x1B"
       "b"},  // 0x1B-0x1F are kept
      {std::string("\x01x\x1A\x1F"), u"_x_\x1F"},
      {"q\"*<>?\\|", u"q_______"},
      {std::string("Caf\x8E"), u"Caf_"},  // Mac Roman bytes have no agreed meaning here
      {"ThirtyOne_Character_Name_ABCDEF", u"ThirtyOne_Character_Name_ABCDEF"},
  };
  for (const Case& c : cases) EXPECT_EQ(LongOfHfs(c.mac), c.expected) << c.mac;
}

TEST_F(WindowsNamesTest, HfsPlusNamesBecomeLongNames) {
  EXPECT_EQ(LongOfPlus(u"\u03A9mega \u2248"), u"\u03A9mega \u2248");
  // Shown composed: HFS+ units are Unicode, Latin-1 included.
  EXPECT_EQ(LongOfPlus(u"caf\u00E9"), u"caf\u00E9");
  EXPECT_EQ(LongOfPlus(u"cafe\u0301"), u"caf\u00E9");
  // The three jamo compose by arithmetic: lead 18, vowel 0 and tail 4 give 0xAC00 + (18 * 21 + 0)
  // * 28 + 4 = 0xD55C.
  EXPECT_EQ(LongOfPlus(u"\u0418\u0306\u1112\u1161\u11AB"), u"\u0419\uD55C");
  EXPECT_EQ(LongOfPlus(u"\u00F8\u00A0x"), u"\u00F8\u00A0x");
  EXPECT_EQ(LongOfPlus(u"\u0080\u009F"), u"\u0080\u009F");
  EXPECT_EQ(LongOfPlus(u"e\u0301."), u"\u00E9");            // the trailing-dot rule applies after composing
  EXPECT_EQ(LongOfPlus(u"colon/slash:"), u"colon_slash_");  // '/' and ':' both refused
  const std::u16string longest(255, u'n');
  EXPECT_EQ(LongOfPlus(longest), longest);
}

// The check for an extension already there ignores ASCII case and keeps the name's own spelling,
// so "Report.txt" does not turn into "Report.TXT". Trailing dots go before the extension is added:
// "Report..." gives "Report.TXT", with one dot.
TEST_F(WindowsNamesTest, LinkedExtensionIsAppendedUnlessTheNameHasIt) {
  EXPECT_EQ(LongOfHfs("Report.txt", ".TXT"), u"Report.txt");
  EXPECT_EQ(LongOfHfs("Report", ".TXT"), u"Report.TXT");
  EXPECT_EQ(LongOfHfs("Report.doc", ".TXT"), u"Report.doc.TXT");
  EXPECT_EQ(LongOfHfs("Report.text", ".TXT"), u"Report.text.TXT");  // four letters are no extension
  EXPECT_EQ(LongOfHfs("Report...", ".TXT"), u"Report.TXT");

  // A 255-unit name keeps a four-unit extension; a longer one is cut at 259 units.
  const std::u16string longest(255, u'n');
  EXPECT_EQ(LongOfPlus(longest, ".TXT"), longest + u".TXT");
  EXPECT_EQ(LongOfPlus(longest, ".html"), longest + u".htm");
}

TEST_F(WindowsNamesTest, EntryNamingUsesTheExtensionMap) {
  AddLink(".TXT", "ttxt", "TEXT", MapDirection::Both);
  AddLink(".PCX", "8BIM", "PCX ", MapDirection::PcToMac);  // not for naming Mac files
  struct Case {
    std::string mac;
    const char* type;
    const char* creator;
    std::u16string longName;
    std::u16string shortName;
  };
  // The short name is made from the long name with its extension already added: "Report.doc.TXT"
  // loses its inner dot, keeps the five units REPOR, then takes the tail ~VV and .TXT. The last
  // row matches a link by type and creator, but that link is PcToMac, so nothing is appended.
  const std::vector<Case> cases = {
      {"Report.txt", "TEXT", "ttxt", u"Report.txt", u"REPORT.TXT"},
      {"Report", "TEXT", "ttxt", u"Report.TXT", u"REPORT.TXT"},
      {"Report.doc", "TEXT", "ttxt", u"Report.doc.TXT", u"REPOR~VV.TXT"},
      {"Report", "PCX ", "8BIM", u"Report", u"REPORT"},
  };
  for (const Case& c : cases) {
    CatalogName name = HfsName(c.mac);
    uint16_t longName[kLongNameUnits], shortName[kShortNameUnits];
    EntryNames(&name, 1, reinterpret_cast<const uint8_t*>(c.type),
               reinterpret_cast<const uint8_t*>(c.creator), false, longName, shortName);
    EXPECT_EQ(S(longName), c.longName) << c.mac;
    EXPECT_EQ(S(shortName), c.shortName) << c.mac;
  }
  // Folders take no extension.
  CatalogName folder = HfsName("Report");
  uint16_t longName[kLongNameUnits], shortName[kShortNameUnits];
  EntryNames(&folder, 1, nullptr, nullptr, false, longName, shortName);
  EXPECT_EQ(S(longName), u"Report");
}

TEST_F(WindowsNamesTest, ShortNamesWithAndWithoutTails) {
  // Tail letters checked against an independent CRC-16/CCITT computation.
  struct Case {
    std::u16string longName;
    std::u16string withTail;
  };
  // A removed space is enough to call for a tail, even if the rest would fit: "a b.c" becomes
  // AB~BZ.C. With an extension, the name part is at most five units and a three-unit tail, eight
  // in all; without one, up to eight units are kept and the tail stands after the dot.
  const std::vector<Case> cases = {
      {u"README.TXT", u"README.TXT"},  // 8.3 already: no tail
      {u"readme.txt", u"README.TXT"},  // only upper-cased: no tail
      {u"ab", u"AB"},
      {u"Long File Name.txt", u"LONGF~XO.TXT"},  // five name units, tail, extension
      {u"VeryLongName", u"VERYLONG.~GF"},        // no extension: the tail takes its place
      {u"My Documents", u"MYDOCUME.~WB"},
      {u"Hello World", u"HELLOWOR.~TH"},
      {u"a b.c", u"AB~BZ.C"},            // the tail follows a short name part
      {u"Ab.txt.bak", u"ABTXT~ED.BAK"},  // extension after the last dot
      {u"x.html", u"X~PX.HTM"},          // cut extension
  };
  for (const Case& c : cases) {
    uint16_t out[kShortNameUnits];
    // Fills the buffer with nonzero units, so the zero at which S stops has to come from
    // MakeShortName and not from leftover memory.
    std::memset(out, 0xAA, sizeof(out));
    MakeShortName(P(c.longName), false, out);
    EXPECT_EQ(S(out), c.withTail) << std::string(c.longName.begin(), c.longName.end());
  }
  uint16_t out[kShortNameUnits];
  // With true no tail is added, so the name part may use all eight units: LONGFILE instead of
  // LONGF~XO.
  MakeShortName(P(u"Long File Name.txt"), true, out);
  EXPECT_EQ(S(out), u"LONGFILE.TXT");
}

TEST_F(WindowsNamesTest, RootShortNameHasNoTail) {
  CatalogName name = HfsName("Floppy Disk");
  uint16_t longName[kLongNameUnits], shortName[kShortNameUnits];
  EntryNames(&name, 1, nullptr, nullptr, true, longName, shortName);
  EXPECT_EQ(S(longName), u"Floppy Disk");
  EXPECT_EQ(S(shortName), u"FLOPPYDI");
  EntryNames(&name, 1, nullptr, nullptr, false, longName, shortName);
  EXPECT_EQ(S(shortName), u"FLOPPYDI.~HQ");  // what an ordinary entry of that name shows
}

// The tail pointer may be null when only the CRC is wanted. This tail has three characters after
// the tilde, where short names show two. An empty name folds nothing in and so returns the start
// value, 0xFFFF.
TEST_F(WindowsNamesTest, NameCrc16AndTail) {
  uint16_t tail[kCrcTailUnits];
  EXPECT_EQ(NameCrc16(P(u"abc"), 3, tail), 0xBE43);
  EXPECT_EQ(S(tail), u"~DSP");
  EXPECT_EQ(NameCrc16(P(u"ABC"), 3, nullptr), 0xBE43);  // ASCII case does not count
  EXPECT_NE(NameCrc16(P(u"\u00E4bc"), 3, nullptr), NameCrc16(P(u"\u00C4bc"), 3, nullptr));
  EXPECT_EQ(NameCrc16(P(u""), 0, tail), 0xFFFF);
}

// The CRC a bit at a time, high bit first, each unit upper-cased (ASCII) and
// taken high byte first.
uint16_t BitwiseNameCrc(const std::vector<uint16_t>& units) {
  uint16_t crc = 0xFFFF;
  for (uint16_t unit : units) {
    // Only a to z are folded, so U+00E4 and U+00C4 keep different CRCs, as NameCrc16AndTail
    // expects.
    if (unit >= u'a' && unit <= u'z') unit = static_cast<uint16_t>(unit - 0x20);
    for (const uint8_t byte : {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)}) {
      // The byte goes into the top eight bits, since the loop below tests and shifts out bit 15
      // first.
      crc ^= static_cast<uint16_t>(byte << 8);
      // Each step shifts one bit out and, if it was set, applies the polynomial. From 0xFFFF the
      // first step gives 0xFFFE ^ 0x1021 = 0xEFDF. The cast drops the bit that the shift moves
      // past 16.
      for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

TEST_F(WindowsNamesTest, NameCrc16IsTheBitwiseCrc) {
  // A fixed seed makes every run test the same 2000 names, so the index printed on failure is
  // enough to find the name again.
  uint32_t seed = 12345;
  for (int n = 0; n < 2000; ++n) {
    std::vector<uint16_t> units(1 + n % 40);
    for (uint16_t& unit : units) {
      seed = seed * 1664525u + 1013904223u;
      // Every third name takes units from the whole 16-bit range. The others stay within 0x20 to
      // 0x7F (0x20 plus 0 to 0x5F), where lower-case letters are frequent enough to exercise the
      // folding.
      unit = static_cast<uint16_t>(n % 3 == 0 ? seed >> 16 : 0x20 + (seed >> 24) % 0x60);
    }
    ASSERT_EQ(NameCrc16(units.data(), static_cast<uint32_t>(units.size()), nullptr), BitwiseNameCrc(units))
        << "name " << n;
  }
}

TEST_F(WindowsNamesTest, NamesEqualIgnoresOnlyAsciiCase) {
  struct Case {
    std::u16string a, b;
    bool equal;
  };
  // '@' and '`' are 0x40 and 0x60, and '[' and '{' are 0x5B and 0x7B. Each pair differs by 0x20
  // just as 'A' and 'a' do, so folding by that bit alone would wrongly call them equal.
  const std::vector<Case> cases = {
      {u"Report.TXT", u"report.txt", true},
      {u"\u00C4", u"\u00E4", false},
      {u"\u00C4", u"\u00C4", true},
      {u"a", u"a ", false},
      {u"@", u"`", false},
      {u"[", u"{", false},
      {u"\u03A9", u"\u03C9", false},
      {u"", u"", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(
        NamesEqual(P(c.a), static_cast<uint32_t>(c.a.size()), P(c.b), static_cast<uint32_t>(c.b.size())),
        c.equal);
}

TEST_F(WindowsNamesTest, FitNameToVolume) {
  struct Case {
    std::u16string name;
    bool hfs;
    std::u16string fitted;
    bool shortened;
  };
  const std::u16string n255(255, u'n'), n256(256, u'n');
  // A cut name comes out one unit under the volume's limit: 22 + 4 + 4 = 30 with an extension, 26
  // + 4 = 30 without one, and 250 + 4 = 254 on HFS+.
  const std::vector<Case> cases = {
      {u"ThirtyOne_Character_Name_ABCDEF", true, u"ThirtyOne_Character_Name_ABCDEF", false},
      // 40 units: 22 kept, tail, extension; 30 units, not 31.
      {u"Quarterly report for the sales team1.txt", true, u"Quarterly report for t~FOC.txt", true},
      {u"An exactly thirty-two char name!", true, u"An exactly thirty-two char~TBM", true},
      // 31 units, but the Greek letters are still one ANSI byte each ('_').
      {std::u16string(31, u'\u03A9'), true, std::u16string(31, u'\u03A9'), false},
      {n255, false, n255, false},
      {n256, false, std::u16string(250, u'n') + u"~YXF", true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so the check passes only if FitNameToVolume
    // writes the flag in both outcomes.
    bool shortened = !c.shortened;
    EXPECT_EQ(Fit(c.name, c.hfs ? hfs_ : plus_, &shortened), c.fitted);
    EXPECT_EQ(shortened, c.shortened);
  }
}

// Both the long and the short reserved name are refused with 5, on both volume kinds and in
// whatever ASCII case. The match is on the whole name: one added character makes it an ordinary
// name.
TEST_F(WindowsNamesTest, PseudoFolderNamesAreRefused) {
  for (const char* name :
       {"Resource fork directory", "RESOURCE FORK DIRECTORY", "resource.frk", "Resource.Frk"}) {
    CatalogName mac{};
    EXPECT_EQ(MacNameFor(Wide(name), hfs_, &mac), 5u) << name;
    EXPECT_EQ(MacNameFor(Wide(name), plus_, &mac), 5u) << name;
  }
  CatalogName mac{};
  EXPECT_EQ(MacNameFor(u"Resource fork directory2", hfs_, &mac), 0u);
}

TEST_F(WindowsNamesTest, MacNamesForWindowsNames) {
  CatalogName mac{};
  std::string typing;
  // The ten bytes compared below are the length 8, the eight name bytes and a closing zero.
  ASSERT_EQ(MacNameFor(u"Caf\u00E9.txt", hfs_, &mac, &typing), 0u);
  // HFS names are Mac Roman, where é is 0x8E.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mac.hfs), 10), std::string("\x08"
                                                                           "Caf\x8E.txt\0",
                                                                           10));
  EXPECT_EQ(typing, "QFPC/TEXT");  // defaults without a link

  // A PcToMac link does apply in this direction, unlike in EntryNamingUsesTheExtensionMap. ".DOC"
  // matches "letter.doc" because case is ignored.
  AddLink(".DOC", "MSWD", "W8BN", MapDirection::PcToMac);
  ASSERT_EQ(MacNameFor(u"letter.doc", plus_, &mac, &typing), 0u);
  EXPECT_EQ(typing, "MSWD/W8BN");
  EXPECT_EQ(mac.hfsPlus[0], 10);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(mac.hfsPlus + 1), 10), u"letter.doc");
  EXPECT_EQ(mac.hfsPlus[11], 0);

  // An empty name has its own error, 0x7B, distinct from the 0x6F for a name that is too long.
  EXPECT_EQ(MacNameFor(u"", hfs_, &mac), 0x7Bu);
  ASSERT_EQ(MacNameFor(u"ThirtyOne_Character_Name_ABCDEF", hfs_, &mac), 0u);
  EXPECT_EQ(mac.hfs[0], 31);
}

// HFS+ stores what Mac OS stores: the decomposed name, whichever spelling was given.
TEST_F(WindowsNamesTest, HfsPlusMacNamesAreDecomposed) {
  // Names already decomposed must pass through unchanged. U+2126 and U+F900 have canonical
  // mappings in Unicode, yet they are stored as given, so a general-purpose normalizer would fail
  // the last row.
  struct Case {
    std::u16string given, stored;
  } cases[] = {
      {u"R\u00E9sum\u00E9.txt", u"Re\u0301sume\u0301.txt"},
      {u"Re\u0301sume\u0301.txt", u"Re\u0301sume\u0301.txt"},
      {u"\u0419\u0401", u"\u0418\u0306\u0415\u0308"},
      {u"\uD55C", u"\u1112\u1161\u11AB"},
      {u"\u2126\uF900", u"\u2126\uF900"},
  };
  for (const Case& c : cases) {
    CatalogName mac{};
    ASSERT_EQ(MacNameFor(c.given, plus_, &mac), 0u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(mac.hfsPlus + 1), mac.hfsPlus[0]), c.stored);
    EXPECT_EQ(mac.hfsPlus[1 + mac.hfsPlus[0]], 0);
  }
  // The limit counts stored units: 128 precomposed letters become 256 and need a cut.
  CatalogName mac{};
  EXPECT_EQ(MacNameFor(std::u16string(128, u'\u00E9'), plus_, &mac), 0x6Fu);
  // 127 letters become 254 units, which fits the limit of 255 without a cut.
  EXPECT_EQ(MacNameFor(std::u16string(127, u'\u00E9'), plus_, &mac), 0u);
  EXPECT_EQ(mac.hfsPlus[0], 254);
}

TEST_F(WindowsNamesTest, LongNamesNeedTheTruncateOption) {
  const std::u16string given = u"Quarterly report for the sales team1.txt";
  CatalogName mac{};
  EXPECT_EQ(MacNameFor(given, hfs_, &mac), 0x6Fu);
  EXPECT_EQ(LongNameMemory.nextSlot, 0);

  g_extMap.options = kOptionTruncateLongNames;
  ASSERT_EQ(MacNameFor(given, hfs_, &mac), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(mac.hfs + 1), mac.hfs[0]), "Quarterly report for t~FOC.txt");

  // A listing shows the name as it was given, on this volume only.
  uint16_t listed[kLongNameUnits] = {};
  const std::u16string cut = u"Quarterly report for t~FOC.txt";
  std::memcpy(listed, cut.c_str(), cut.size() * 2);
  // The volume that must not match is tried first, since a successful recall overwrites listed and
  // the cut name would be gone.
  EXPECT_FALSE(RecallLongName(listed, &plus_));
  EXPECT_EQ(S(listed), cut);
  EXPECT_TRUE(RecallLongName(listed, &hfs_));
  EXPECT_EQ(S(listed), given);
}

TEST_F(WindowsNamesTest, LongNameMemoryIsARingOf25) {
  g_extMap.options = kOptionTruncateLongNames;
  std::vector<std::u16string> given, stored;
  for (int i = 0; i < 26; ++i) {
    // Each name has 39 units, over the limit of 31. The 22 units kept are exactly "Shortened name
    // number ", so the digits are cut away and only the CRC tails tell the stored names apart.
    given.push_back(Wide("Shortened name number " + std::to_string(10 + i) + " padded out.txt"));
    CatalogName mac{};
    ASSERT_EQ(MacNameFor(given.back(), hfs_, &mac), 0u);
    stored.push_back(Wide(std::string(reinterpret_cast<char*>(mac.hfs + 1), mac.hfs[0])));
  }
  // Names 0 to 24 fill the 25 slots; name 25 wraps round into slot 0 and leaves 1 as the next.
  EXPECT_EQ(LongNameMemory.nextSlot, 1);
  for (int i = 0; i < 26; ++i) {
    uint16_t listed[kLongNameUnits] = {};
    std::memcpy(listed, stored[i].c_str(), stored[i].size() * 2);
    const bool recalled = RecallLongName(listed, &hfs_);
    // Only name 0 was overwritten. Its recall must fail and leave the listed name as it was.
    EXPECT_EQ(recalled, i != 0) << i;
    EXPECT_EQ(S(listed), i == 0 ? stored[0] : given[i]) << i;
  }
}

// A given name that is too long to remember is still cut and accepted; it just takes no slot. 300
// units are past what the memory takes, while 189 are still remembered.
TEST_F(WindowsNamesTest, OverlongGivenNamesAreNotRemembered) {
  g_extMap.options = kOptionTruncateLongNames;
  CatalogName mac{};
  ASSERT_EQ(MacNameFor(std::u16string(300, u'n'), plus_, &mac), 0u);
  EXPECT_EQ(mac.hfsPlus[0], 254);
  EXPECT_EQ(LongNameMemory.nextSlot, 0);
  ASSERT_EQ(MacNameFor(std::u16string(189, u'n'), hfs_, &mac), 0u);
  EXPECT_EQ(LongNameMemory.nextSlot, 1);
}

TEST_F(WindowsNamesTest, EmptySlotsNeverBlankAName) {
  // A zeroed slot has identity 0 and CRC 0; neither may match anything.
  VolumeRecord zero{};
  // volumeHandle stays 0 here, whereas hfs_ and plus_ have nonzero handles, and no name has been
  // cut yet in this test.
  zero.kind = kVolumeKindHfs;
  zero.maxNameLength = 31;
  uint16_t listed[kLongNameUnits] = {'x', 0};
  EXPECT_FALSE(RecallLongName(listed, &zero));
  EXPECT_EQ(S(listed), u"x");
}

// The names are read by their stored lengths, so a wrong length fails here even if the units are
// right.
TEST_F(WindowsNamesTest, ReservedNamesAreSetUp) {
  EXPECT_EQ(
      std::u16string(reinterpret_cast<const char16_t*>(ReservedNames.longName), ReservedNames.longLength),
      u"Resource fork directory");
  EXPECT_EQ(
      std::u16string(reinterpret_cast<const char16_t*>(ReservedNames.shortName), ReservedNames.shortLength),
      u"RESOURCE.FRK");
}

}  // namespace
