// Every entry of the HFS+ folding table against the Unicode simple lower-case
// mappings read from the system's UnicodeData.txt, with the HFS+ exceptions.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "names/name_order.h"

namespace {

const char* kUnicodeData = "/usr/share/unicode/UnicodeData.txt";
const uint16_t kBlocks[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x1E, 0x1F, 0x21, 0x24, 0xFF};

std::map<uint32_t, uint32_t> SimpleLower() {
  std::map<uint32_t, uint32_t> lower;
  std::ifstream in(kUnicodeData);
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string field;
    std::string fields[15];
    int n = 0;
    while (n < 15 && std::getline(ss, field, ';')) fields[n++] = field;
    if (n > 13 && !fields[13].empty())
      lower[std::stoul(fields[0], nullptr, 16)] = std::stoul(fields[13], nullptr, 16);
  }
  return lower;
}

std::set<uint32_t> Unchanged() {
  std::set<uint32_t> s = {0x01A6, 0x01F6, 0x01F7, 0x01F8, 0x023A, 0x023B, 0x023D, 0x023E, 0x0241, 0x0248,
                          0x024A, 0x024C, 0x024E, 0x0370, 0x0372, 0x0376, 0x037F, 0x03CF, 0x03D8, 0x03DA,
                          0x03DC, 0x03DE, 0x03E0, 0x03F4, 0x03F7, 0x03F9, 0x03FA, 0x040D, 0x048A, 0x048C,
                          0x048E, 0x04C0, 0x04C5, 0x04C9, 0x04CD, 0x04EC, 0x04F6, 0x10C7, 0x10CD, 0x1E9E,
                          0x1EFA, 0x1EFC, 0x1EFE, 0x2126, 0x212A, 0x212B, 0x2132, 0x2183};
  for (uint32_t u = 0x0218; u <= 0x0232; u += 2) s.insert(u);
  for (uint32_t u = 0x0243; u <= 0x0246; ++u) s.insert(u);
  for (uint32_t u = 0x03FD; u <= 0x0400; ++u) s.insert(u);
  for (uint32_t u = 0x04FA; u <= 0x052E; u += 2) s.insert(u);
  return s;
}

TEST(UnicodeLowerTable, EveryEntryFollowsTheRule) {
  if (!std::ifstream(kUnicodeData)) GTEST_SKIP() << kUnicodeData << " not installed (package unicode-data)";
  const auto lower = SimpleLower();
  ASSERT_GT(lower.size(), 1000u);
  const auto unchanged = Unchanged();
  EXPECT_EQ(unchanged.size(), 97u);
  std::map<uint32_t, uint32_t> different = {{0x018E, 0x0258}};
  for (uint32_t u = 0x10A0; u <= 0x10C5; ++u) different[u] = u + 0x30;
  EXPECT_EQ(different.size(), 39u);

  std::set<uint16_t> covered(std::begin(kBlocks), std::end(kBlocks));
  for (uint32_t hi = 0; hi < 256; ++hi) {
    if (!covered.count(hi)) {
      EXPECT_EQ(UnicodeLowerTable[0][hi], 0xFFFF) << "block " << hi;
    }
  }
  int folded = 0;
  for (size_t n = 0; n < std::size(kBlocks); ++n) {
    ASSERT_EQ(UnicodeLowerTable[0][kBlocks[n]], n + 1) << "index of block " << kBlocks[n];
    for (uint32_t lo = 0; lo < 256; ++lo) {
      const uint32_t u = (uint32_t(kBlocks[n]) << 8) | lo;
      uint32_t want = 0xFFFF;
      if (different.count(u)) {
        want = different[u];
      } else if (!unchanged.count(u) && lower.count(u)) {
        want = lower.at(u);
      }
      if (want != 0xFFFF) ++folded;
      EXPECT_EQ(UnicodeLowerTable[n + 1][lo], want) << std::hex << "U+" << u;
    }
  }
  EXPECT_EQ(folded, 705);
  // Every exception really is one: Unicode folds each of them.
  for (uint32_t u : unchanged) EXPECT_TRUE(lower.count(u)) << std::hex << u;
}

TEST(UnicodeLowerTable, TellingRows) {
  struct Case {
    uint16_t in, out;
  };
  const Case cases[] = {{0x0041, 0x0061}, {0x00D7, 0x00D7}, {0x00DE, 0x00FE}, {0x0130, 0x0069},
                        {0x0178, 0x00FF}, {0x0386, 0x03AC}, {0x0410, 0x0430}, {0x0531, 0x0561},
                        {0x1F08, 0x1F00}, {0x2160, 0x2170}, {0x24B6, 0x24D0}, {0xFF21, 0xFF41},
                        {0x00C4, 0x00E4}, {0x212A, 0x212A}, {0x10A0, 0x10D0}, {0x018E, 0x0258},
                        {0x0061, 0x0061}, {0x4E00, 0x4E00}, {0xD800, 0xD800}, {0xFFFF, 0xFFFF}};
  for (const auto& c : cases) EXPECT_EQ(FoldUnit(c.in), c.out) << std::hex << c.in;
  EXPECT_EQ(FoldUnit(0), 0xFFFF);
}

}  // namespace
