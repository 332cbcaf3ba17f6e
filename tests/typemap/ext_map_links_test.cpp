// The editor's link list: order and replacement.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shared/ext_map_links.h"

namespace {

ExtMapFileEntry Link(const char* app, const char* ext, const char* creator, const char* type,
                     MapDirection d) {
  ExtMapFileEntry e = {};
  std::strncpy(e.appName, app, sizeof(e.appName) - 1);
  std::strncpy(e.extension, ext, sizeof(e.extension) - 1);
  std::strncpy(e.creator, creator, sizeof(e.creator) - 1);
  std::strncpy(e.type, type, sizeof(e.type) - 1);
  e.direction = static_cast<uint16_t>(d);
  return e;
}

std::unique_ptr<ExtMapFile> ListOf(const std::vector<ExtMapFileEntry>& links) {
  auto list = std::make_unique<ExtMapFile>();
  ResetExtMapFile(list.get());
  for (const ExtMapFileEntry& l : links) EXPECT_GE(InsertLink(list.get(), l), 0);
  return list;
}

// "ext/direction/app" for each link in order.
std::vector<std::string> Describe(const ExtMapFile& list) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < list.count; ++i)
    out.push_back(std::string(list.entries[i].extension) + "/" + std::to_string(list.entries[i].direction) +
                  "/" + list.entries[i].appName);
  return out;
}

constexpr MapDirection M = MapDirection::MacToPc, P = MapDirection::PcToMac, B = MapDirection::Both;

TEST(ExtMapLinksTest, OrderCases) {
  struct Case {
    ExtMapFileEntry a, b;
    int sign;
  } cases[] = {
      {Link("Z", ".A", "x", "x", B), Link("A", ".B", "x", "x", M), -1},      // extension first
      {Link("A", ".TXT", "x", "x", M), Link("A", ".txt", "x", "x", M), -1},  // case significant: 'T' < 't'
      {Link("Z", ".DOC", "x", "x", M), Link("A", ".DOC", "x", "x", P), -1},  // then direction
      {Link("A", ".DOC", "x", "x", P), Link("B", ".DOC", "x", "x", P), -1},  // then application
      {Link("A", ".DOC", "Z", "TEXT", P), Link("A", ".DOC", "A", "W8BN", P), -1},  // then type
      {Link("A", ".DOC", "A", "TEXT", P), Link("A", ".DOC", "B", "TEXT", P), -1},  // then creator
      {Link("A", ".DOC", "A", "TEXT", P), Link("A", ".DOC", "A", "TEXT", P), 0},
      {Link("A", ".\xE9", "A", "A", P), Link("A", ".z", "A", "A", P), 1},  // bytes unsigned
  };
  for (const Case& c : cases) {
    int o = LinkOrder(c.a, c.b);
    EXPECT_EQ((o > 0) - (o < 0), c.sign) << c.a.extension << " " << c.b.extension;
    int r = LinkOrder(c.b, c.a);
    EXPECT_EQ((r > 0) - (r < 0), -c.sign);
  }
}

TEST(ExtMapLinksTest, MacToPcBeforePcToMacForTheSameExtension) {
  auto list = ListOf({Link("Word", ".DOC", "MSWD", "W8BN", P), Link("Word", ".DOC", "MSWD", "WDBN", M)});
  EXPECT_EQ(Describe(*list), (std::vector<std::string>{".DOC/0/Word", ".DOC/1/Word"}));
}

TEST(ExtMapLinksTest, BothReplacesMatchingLinksOnly) {
  auto list = ListOf({
      Link("Old", ".GF", "8BIM", "GIFf", M),    // same type and creator, MacToPc: replaced
      Link("Old", ".GIF", "JVWR", "GIFf", P),   // same extension, PcToMac: replaced
      Link("Keep", ".GIF", "8BIM", "GIF2", M),  // same extension, other type, MacToPc: kept
      Link("Keep", ".JPG", "8BIM", "JPEG", B),
  });
  ASSERT_EQ(list->count, 4);
  ExtMapFileEntry gif = Link("Photoshop", ".GIF", "8BIM", "GIFf", B);
  EXPECT_EQ(FindReplacedLink(*list, gif), 0);  // the first one found: .GF, MacToPc
  int at = InsertLink(list.get(), gif);
  EXPECT_EQ(Describe(*list), (std::vector<std::string>{".GIF/0/Keep", ".GIF/2/Photoshop", ".JPG/2/Keep"}));
  EXPECT_EQ(at, 1);
  // The vacated slots are zero again, as the file wants.
  EXPECT_EQ(list->entries[3].extension[0], 0);
  EXPECT_EQ(list->entries[4].extension[0], 0);
}

TEST(ExtMapLinksTest, ReplacementRuleTable) {
  struct Case {
    ExtMapFileEntry added, existing;
    bool replaces;
  } cases[] = {
      {Link("", ".A", "CCCC", "TTTT", M), Link("", ".B", "CCCC", "TTTT", M), true},
      {Link("", ".A", "CCCC", "TTTT", M), Link("", ".B", "CCCC", "TTTT", B), true},
      {Link("", ".A", "CCCC", "TTTT", M), Link("", ".A", "CCCC", "TTTT", P), false},  // typing link stays
      {Link("", ".A", "CCCC", "TTTT", M), Link("", ".B", "CCCC", "TTT ", M), false},
      {Link("", ".A", "CCCC", "TTTT", P), Link("", ".A", "XXXX", "YYYY", P), true},
      {Link("", ".A", "CCCC", "TTTT", P), Link("", ".A", "XXXX", "YYYY", B), true},
      {Link("", ".A", "CCCC", "TTTT", P), Link("", ".A", "CCCC", "TTTT", M), false},
      {Link("", ".txt", "CCCC", "TTTT", P), Link("", ".TXT", "XXXX", "YYYY", P), false},  // case matters
      {Link("", ".txt", "CCCC", "TTTT", B), Link("", ".TXT", "XXXX", "YYYY", B), false},
      {Link("", ".A", "CCCC", "TTTT", B), Link("", ".B", "CCCC", "TTTT", P), false},
      {Link("", ".A", "CCCC", "TTTT", B), Link("", ".A", "XXXX", "YYYY", M), false},
  };
  for (const Case& c : cases) {
    auto list = ListOf({c.existing});
    EXPECT_EQ(FindReplacedLink(*list, c.added), c.replaces ? c.existing.direction : -1)
        << c.added.extension << "/" << c.added.direction << " vs " << c.existing.extension << "/"
        << c.existing.direction;
    InsertLink(list.get(), c.added);
    EXPECT_EQ(list->count, c.replaces ? 1 : 2);
  }
}

TEST(ExtMapLinksTest, RemoveAndFullList) {
  auto list = std::make_unique<ExtMapFile>();
  ResetExtMapFile(list.get());
  for (int i = 0; i < 250; ++i) {
    std::string ext = "." + std::to_string(1000 + i).substr(1);
    ASSERT_EQ(InsertLink(list.get(), Link("App", ext.c_str(), "CCCC", ext.c_str(), P)), i);
  }
  EXPECT_EQ(InsertLink(list.get(), Link("App", ".ZZZ", "CCCC", "ZZZZ", P)), -1);
  EXPECT_EQ(list->count, 250);
  // A link that replaces one fits even into a full list.
  EXPECT_EQ(InsertLink(list.get(), Link("New", ".000", "NNNN", "NNNN", P)), 0);
  RemoveLink(list.get(), 0);
  EXPECT_EQ(list->count, 249);
  EXPECT_STREQ(list->entries[0].extension, ".001");
  RemoveLink(list.get(), 249);  // past the count: nothing
  EXPECT_EQ(list->count, 249);
}

}  // namespace
