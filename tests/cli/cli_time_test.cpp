// File times through the command in real time zones with summer time, whatever
// today's offset is: a file stamped in January and one stamped in July. HFS+
// keeps GMT (the volume is made by xorriso from stamped files); HFS keeps the
// Mac's local time (hfs-dates.img: hfsutils under faketime wrote 2020-01-15
// and 2020-07-15 12:00:00 as wall-clock times, as hls -l shows them).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "cli_test_support.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::TempDir;

constexpr int64_t kJanuary = 1579089600;  // 2020-01-15 12:00:00 UTC
constexpr int64_t kJuly = 1594814400;     // 2020-07-15 12:00:00 UTC

struct ZoneCase {
  const char* name;  // for the test's name
  const char* tz;
  // HFS+: what ls -l shows for the two GMT times, in that zone.
  const char* januaryShown;
  const char* julyShown;
  // HFS: seconds from the wall-clock time read as GMT to the real GMT time.
  int64_t januaryOffset;
  int64_t julyOffset;
};

const ZoneCase kZones[] = {
    {"Utc", "UTC", "2020-01-15 12:00", "2020-07-15 12:00", 0, 0},
    {"Berlin", "Europe/Berlin", "2020-01-15 13:00", "2020-07-15 14:00", -3600, -7200},
    {"NewYork", "America/New_York", "2020-01-15 07:00", "2020-07-15 08:00", 5 * 3600, 4 * 3600},
    {"Sydney", "Australia/Sydney", "2020-01-15 23:00", "2020-07-15 22:00", -11 * 3600, -10 * 3600},
};

struct TimeCase {
  ZoneCase zone;
  bool hfsPlus;
};

void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << c.zone.tz << (c.hfsPlus ? " HFS+" : " HFS");
}

class ZoneTimeTest : public ::testing::TestWithParam<TimeCase> {};

void Stamp(const std::string& path, int64_t when) {
  testsupport::WriteFileBytes(path, {'t', 'i', 'm', 'e'});
  ASSERT_EQ(testsupport::RunCommand("touch -d @" + std::to_string(when) + " " + Quote(path)), 0);
}

int64_t ModificationTime(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_mtime);
}

// The date and time columns of an ls -l line.
std::string ShownTime(const std::string& line) {
  return line.size() > 32 ? line.substr(16, 16) : line;
}

TEST_P(ZoneTimeTest, TimesComeOutAsStored) {
  const TimeCase& c = GetParam();
  const std::string tz = c.zone.tz;
  if (testsupport::RunCommand("test -e /usr/share/zoneinfo/" + tz) != 0) GTEST_SKIP() << "no zone " << tz;
  TempDir dir;
  std::string image = dir / "zone.img";
  std::string kind;
  int64_t january = kJanuary;
  int64_t july = kJuly;
  std::string januaryShown = c.zone.januaryShown;
  std::string julyShown = c.zone.julyShown;
  if (c.hfsPlus) {
    if (!testsupport::HaveProgram("xorriso")) GTEST_SKIP() << "no xorriso";
    const std::string tree = dir / "tree";
    testsupport::RunCommand("mkdir " + Quote(tree));
    Stamp(tree + "/jan.bin", kJanuary);
    Stamp(tree + "/jul.bin", kJuly);
    ASSERT_EQ(testsupport::RunCommand("xorriso -as mkisofs -quiet -hfsplus -o " + Quote(image) + " " +
                                      Quote(tree) + " >/dev/null 2>&1"),
              0);
  } else {
    image = testsupport::Fixture("hfs-dates.img");
    kind = "--floppy ";
    january += c.zone.januaryOffset;
    july += c.zone.julyOffset;
    januaryShown = "2020-01-15 12:00";
    julyShown = "2020-07-15 12:00";
  }

  const auto got =
      RunQuillfer("get -r " + kind + Quote(image) + " / " + Quote(dir / "out"), dir.path(), 60, tz);
  ASSERT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(ModificationTime(dir / "out/jan.bin"), january);
  EXPECT_EQ(ModificationTime(dir / "out/jul.bin"), july);

  const auto jan = RunQuillfer("ls -l " + kind + Quote(image) + " /jan.bin", dir.path(), 60, tz);
  const auto jul = RunQuillfer("ls -l " + kind + Quote(image) + " /jul.bin", dir.path(), 60, tz);
  EXPECT_EQ(ShownTime(jan.out), januaryShown) << jan.out;
  EXPECT_EQ(ShownTime(jul.out), julyShown) << jul.out;
}

std::vector<TimeCase> AllCases() {
  std::vector<TimeCase> cases;
  for (const ZoneCase& z : kZones) {
    cases.push_back({z, false});
    cases.push_back({z, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneTimeTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<TimeCase>& info) {
                           return std::string(info.param.zone.name) +
                                  (info.param.hfsPlus ? "HfsPlus" : "Hfs");
                         });

}  // namespace
