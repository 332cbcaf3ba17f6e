// Look-ups in the driver's extension map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "typemap/ext_map.h"

namespace {

// Exercises both look-ups of the extension map: from a Mac type and creator to an extension, and
// from a Windows extension to a creator and type. The tests share one global table, g_extMap.
// SetMap clears it and writes new links, ExtensionFor and TypingFor run one look-up and turn its
// raw output into a string to compare, and the fixture clears the table after each test. The order
// of links matters, since the first one that matches and whose direction fits is expected to
// answer.
struct Link {
  const char* extension;
  const char* creator;  // four characters
  const char* type;     // four characters
  MapDirection direction;
};

// Stores links the way the driver writes them: spaces first, then the fields.
void SetMap(const std::vector<Link>& links) {
  ResetExtMap();
  for (size_t i = 0; i < links.size(); ++i) {
    ExtMapEntry& e = g_extMap.entries[i];
    // Spaces fill what the fields below leave over, so ".C" is stored as '.', 'C', NUL and three
    // spaces. A look-up that ran past the NUL would pick those spaces up.
    std::memset(&e, ' ', sizeof(e));
    e.direction = static_cast<uint16_t>(links[i].direction);
    // The extra byte is the NUL. The field has six bytes, so an extension given here can have at
    // most five characters.
    std::memcpy(e.extension, links[i].extension, std::strlen(links[i].extension) + 1);
    std::memcpy(e.creator, links[i].creator, 4);
    std::memcpy(e.type, links[i].type, 4);
  }
  g_extMap.count = static_cast<uint16_t>(links.size());
}

// Widens char by char, so it suits ASCII only: where char is signed, a byte above 0x7F would turn
// into 0xFFxx. NonAsciiUnitsMustMatchExactly builds its units by hand for that reason.
std::u16string Wide(const char* s) {
  return std::u16string(s, s + std::strlen(s));
}

std::string ExtensionFor(const char* type, const char* creator) {
  uint16_t out[kMappedExtensionUnits];
  // Nonzero filler, so that the NUL checked below must have been written by the call and not left
  // over on the stack.
  std::memset(out, 0xAA, sizeof(out));
  uint32_t n = ExtensionForMacFile(reinterpret_cast<const uint8_t*>(type),
                                   reinterpret_cast<const uint8_t*>(creator), out);
  EXPECT_EQ(out[n], 0) << "result must be NUL-terminated";
  return std::string(out, out + n);
}

// "creator/type" for a Windows extension (null when the name has none).
std::string TypingFor(const char* extension) {
  std::u16string wide = extension ? Wide(extension) : u"";
  // Neither array is initialised: the look-up has to write all eight bytes even when no link
  // matches.
  uint8_t creator[4], type[4];
  TypeCreatorForExtension(extension ? reinterpret_cast<const uint16_t*>(wide.c_str()) : nullptr, creator,
                          type);
  return std::string(creator, creator + 4) + "/" + std::string(type, type + 4);
}

class ExtMapTest : public ::testing::Test {
 protected:
  // The table outlives a test, so links left in it would be seen by the next one in the same
  // process.
  void TearDown() override { ResetExtMap(); }
};

TEST_F(ExtMapTest, ResetEmptiesEverything) {
  SetMap({{".TXT", "ttxt", "TEXT", MapDirection::Both}});
  g_extMap.options = 3;
  g_extMap.fileLoadTried = true;
  ResetExtMap();
  EXPECT_EQ(g_extMap.count, 0);
  EXPECT_EQ(g_extMap.options, 0u);
  EXPECT_FALSE(g_extMap.fileLoadTried);
  // Goes over raw bytes so that the padding spaces written by SetMap are covered as well as the
  // fields.
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(g_extMap.entries);
  for (size_t i = 0; i < sizeof(g_extMap.entries); ++i) ASSERT_EQ(raw[i], 0) << i;
}

TEST_F(ExtMapTest, ExtensionForMacFileCases) {
  SetMap({
      {".TXT", "ttxt", "TEXT", MapDirection::Both},
      {".DOC", "MSWD", "W8BN", MapDirection::PcToMac},
      {".GIF", "8BIM", "GIFf", MapDirection::MacToPc},
      {".GF2", "8BIM", "GIFf", MapDirection::MacToPc},  // later duplicate: never chosen
      {".C", "CWIE", "TEXT", MapDirection::MacToPc},
      {".X", "XXXX", "XXXX", static_cast<MapDirection>(7)},  // unknown direction serves nothing
  });
  // Type comes before creator here, the reverse of the order in Link.
  struct Case {
    const char* type;
    const char* creator;
    const char* expected;
  } cases[] = {
      {"TEXT", "ttxt", ".TXT"},                        // Both serves naming
      {"W8BN", "MSWD", ""},                            // PcToMac only: no extension
      {"GIFf", "8BIM", ".GIF"},                        // first match wins
      {"TEXT", "CWIE", ".C"},   {"text", "ttxt", ""},  // type compared with case
      {"TEXT", "TTXT", ""},                            // creator compared with case
      {"ttxt", "TEXT", ""},                            // type and creator are not interchangeable
      {"XXXX", "XXXX", ""},     {"TEXT", "ttx ", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtensionFor(c.type, c.creator), c.expected) << c.type << "/" << c.creator;
}

TEST_F(ExtMapTest, ExtensionForMacFileMissingCodesOrCount) {
  SetMap({{".TXT", "ttxt", "TEXT", MapDirection::Both}});
  // Starts as ones, so the zero expected in out[0] shows that the empty result is written even
  // when a code is null.
  uint16_t out[kMappedExtensionUnits] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(ExtensionForMacFile(nullptr, reinterpret_cast<const uint8_t*>("ttxt"), out), 0u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(ExtensionForMacFile(reinterpret_cast<const uint8_t*>("TEXT"), nullptr, out), 0u);
  // Links past the count are not consulted.
  g_extMap.count = 0;
  EXPECT_EQ(ExtensionFor("TEXT", "ttxt"), "");
}

TEST_F(ExtMapTest, ExtensionWidensBytesWithoutSignExtension) {
  // The escape stops at 't' because that is not a hex digit; a letter from a to f in its place
  // would be read as part of it.
  SetMap({{".\xE9t", "ABCD", "EFGH", MapDirection::MacToPc}});
  uint16_t out[kMappedExtensionUnits];
  ASSERT_EQ(ExtensionForMacFile(reinterpret_cast<const uint8_t*>("EFGH"),
                                reinterpret_cast<const uint8_t*>("ABCD"), out),
            3u);
  // As a signed char 0xE9 is -23, and widening that directly would give 0xFFE9.
  EXPECT_EQ(out[1], 0x00E9);
}

TEST_F(ExtMapTest, ZeroedEntriesInsideTheCountStayBounded) {
  // A pushed count with no entries yet: zeroed links, direction MacToPc, empty extension.
  ResetExtMap();
  g_extMap.count = 250;
  const uint8_t zero[4] = {0, 0, 0, 0};
  uint16_t out[kMappedExtensionUnits];
  EXPECT_EQ(ExtensionForMacFile(zero, zero, out), 0u);
  // QFPC/TEXT is the answer when no link serves the extension.
  EXPECT_EQ(TypingFor(".TXT"), "QFPC/TEXT");
  // An extension field without a NUL is read no further than its six bytes.
  std::memset(g_extMap.entries[0].extension, 'A', 6);
  std::memcpy(g_extMap.entries[0].creator, "CCCC", 4);
  std::memcpy(g_extMap.entries[0].type, "TTTT", 4);
  std::memset(out, 0xAA, sizeof(out));
  // The six A's come back as five units with the NUL at out[5], so the result is cut one short of
  // the field.
  EXPECT_EQ(ExtensionForMacFile(reinterpret_cast<const uint8_t*>("TTTT"),
                                reinterpret_cast<const uint8_t*>("CCCC"), out),
            5u);
  EXPECT_EQ(out[5], 0);
}

TEST_F(ExtMapTest, TypeCreatorForExtensionCases) {
  SetMap({
      {".TXT", "ttxt", "TEXT", MapDirection::Both},
      {".DOC", "MSWD", "W8BN", MapDirection::PcToMac},
      {".GIF", "8BIM", "GIFf", MapDirection::MacToPc},
      {".txt", "R*ch", "TEXT", MapDirection::PcToMac},  // after .TXT: never chosen
      {".H", "CWIE", "TEXT", MapDirection::PcToMac},
  });
  struct Case {
    const char* extension;  // null: the name has none
    const char* expected;
  } cases[] = {
      {".TXT", "ttxt/TEXT"},  {".txt", "ttxt/TEXT"}, {".tXt", "ttxt/TEXT"},  // case ignored, first link wins
      {".doc", "MSWD/W8BN"},                                                 // PcToMac serves typing
      {".GIF", "QFPC/TEXT"},                                                 // MacToPc does not
      {".h", "CWIE/TEXT"},    {".ZIP", "QFPC/TEXT"},                         // unknown extension
      {nullptr, "QFPC/TEXT"},                                                // no extension
      {".TEXT", "QFPC/TEXT"},                                                // more than 4 units
      {".TXTS", "QFPC/TEXT"}, {"TXT", "QFPC/TEXT"},                          // no dot
      {"", "QFPC/TEXT"},      {".", "QFPC/TEXT"},    {".TX", "QFPC/TEXT"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TypingFor(c.extension), c.expected) << (c.extension ? c.extension : "(none)");
}

// The first link matches by name but not by direction. The search has to go on to the second
// instead of settling for the default.
TEST_F(ExtMapTest, TypingSkipsEarlierMacToPcLink) {
  SetMap({{".TXT", "AAAA", "BBBB", MapDirection::MacToPc}, {".txt", "CCCC", "DDDD", MapDirection::Both}});
  EXPECT_EQ(TypingFor(".TXT"), "CCCC/DDDD");
}

// 0x00E9 and 0x00C9 are the small and capital form of one letter. Case is ignored for ASCII
// letters, as in .txt and .TXT, but not for these, so the capital gets the default.
TEST_F(ExtMapTest, NonAsciiUnitsMustMatchExactly) {
  SetMap({{".\xE9", "ABCD", "EFGH", MapDirection::PcToMac}});
  const uint16_t lower[] = {'.', 0x00E9, 0};
  const uint16_t upper[] = {'.', 0x00C9, 0};
  uint8_t creator[4], type[4];
  TypeCreatorForExtension(lower, creator, type);
  EXPECT_EQ(std::memcmp(creator, "ABCD", 4), 0);
  TypeCreatorForExtension(upper, creator, type);
  EXPECT_EQ(std::memcmp(creator, "QFPC", 4), 0);
}

// The stored extension is three characters long, so ".C" does not equal it. Naming compares only
// type and creator, and hands the extension back with its space.
TEST_F(ExtMapTest, OneLetterExtensionPaddedWithSpaceMatchesNothing) {
  SetMap({{".C ", "CWIE", "TEXT", MapDirection::Both}});
  EXPECT_EQ(TypingFor(".C"), "QFPC/TEXT");
  EXPECT_EQ(ExtensionFor("TEXT", "CWIE"), ".C ");
}

TEST_F(ExtMapTest, OptionBits) {
  ResetExtMap();
  EXPECT_FALSE(ExtMapOptionSet(kOptionShowResourceForks));
  // With only the other bit set, the first option must still read as clear: any nonzero value is
  // not enough.
  g_extMap.options = kOptionTruncateLongNames;
  EXPECT_FALSE(ExtMapOptionSet(kOptionShowResourceForks));
  EXPECT_TRUE(ExtMapOptionSet(kOptionTruncateLongNames));
}

}  // namespace
