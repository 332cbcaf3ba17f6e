// The HFS+ folding table against the published folding every HFS+ volume is sorted
// by (a copy kept in tests/data), unit by unit.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "names/name_order.h"

namespace {

// Checks FoldUnit in two ways: a sweep over all 65536 UTF-16 units against a text table parsed at
// run time, and a short list of fixed rows that needs no file. The parsed map holds just the units
// the table lists, so the sweep supplies "folds to itself" for the rest.
const std::string kFoldingFile = std::string(QUILLFER_SOURCE_DIR) + "/tests/data/hfsplus-case-folding.txt";

std::map<uint32_t, uint32_t> PublishedFolding() {
  std::map<uint32_t, uint32_t> folding;
  std::ifstream in(kFoldingFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string code, folded;
    fields >> code >> folded;
    folding[std::stoul(code, nullptr, 16)] = std::stoul(folded, nullptr, 16);
  }
  return folding;
}

TEST(UnicodeLowerTable, EveryUnitFoldsAsPublished) {
  const auto folding = PublishedFolding();
  // A file that cannot be opened gives an empty map, and the sweep would then expect each unit to
  // fold to itself. This floor stops the test first and names the path.
  ASSERT_GT(folding.size(), 300u) << kFoldingFile;
  int differing = 0;
  // The counter is wider than a unit because a uint16_t would wrap from 0xFFFF to 0 and never end
  // the loop.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const auto it = folding.find(u);
    const uint32_t want = it == folding.end() ? u : it->second;
    if (FoldUnit(static_cast<uint16_t>(u)) != want) ++differing;
    EXPECT_EQ(FoldUnit(static_cast<uint16_t>(u)), want) << std::hex << "U+" << u;
    if (differing > 20) FAIL() << "giving up after 20 differing units";
  }
}

// The units where Unicode's own lower case and the order of real volumes part.
TEST(UnicodeLowerTable, TellingRows) {
  struct Case {
    uint16_t in, out;
  };
  const Case cases[] = {
      {0x0041, 0x0061}, {0x00C6, 0x00E6}, {0x00C4, 0x00C4},  // stored decomposed: never folded
      {0x00DD, 0x00DD}, {0x1E00, 0x1E00}, {0x0419, 0x0419}, {0x0401, 0x0401}, {0x0386, 0x0386},
      {0x018E, 0x01DD}, {0x0258, 0x0258}, {0x01DD, 0x01DD}, {0x24B6, 0x24B6}, {0x04D4, 0x04D4},
      {0x04D8, 0x04D8}, {0x04E0, 0x04E0}, {0x04E8, 0x04E8}, {0x0410, 0x0430}, {0x0418, 0x0438},
      {0x10A0, 0x10D0}, {0x212A, 0x212A}, {0x2160, 0x2170}, {0xFF21, 0xFF41}, {0x200C, 0x0000},
      {0x200F, 0x0000}, {0x202A, 0x0000}, {0x202E, 0x0000}, {0x206A, 0x0000}, {0x206F, 0x0000},
      {0xFEFF, 0x0000}, {0x2010, 0x2010}, {0x4E00, 0x4E00}, {0xD800, 0xD800}, {0xFFFF, 0xFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldUnit(c.in), c.out) << std::hex << c.in;
  // Ignorable characters such as U+200C fold to 0, so unit 0 itself must fold to something else to
  // stay distinct from them.
  EXPECT_EQ(FoldUnit(0), 0xFFFF);
}

}  // namespace
