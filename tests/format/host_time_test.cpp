// The host's IFSMgr time services against the host's own clock and zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "format_test_util.h"
#include "kernel/ifsmgr.h"

namespace {

class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (hadOld_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string saved_;
  bool hadOld_ = false;
};

constexpr uint64_t k1980 = 119600064000000000ull;
constexpr uint64_t kHour = 36000000000ull;

TEST(HostTime, BiasAndWin32TimeFollowTheHostZone) {
  // Zones without daylight saving keep this independent of today's date.
  struct Case {
    const char* tz;
    int32_t bias;
  } cases[] = {{"UTC0", 0}, {"EST5", 300}, {"JST-9", -540}, {"XXX-5:30", -330}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    EXPECT_EQ(IFSMgr_GetTimeZoneBias(), c.bias);
    // Local midnight, 1980-01-01.
    const uint64_t expected = k1980 + static_cast<int64_t>(c.bias) * (kHour / 60);
    EXPECT_EQ(IFSMgr_DosToWin32Time(0x0021u << 16), expected);
  }
}

TEST(HostTime, DaylightSavingIsTakenFromTheDateConverted) {
  ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const uint32_t winter = ((20u << 9) | (1 << 5) | 15) << 16 | (12 << 11);  // 2000-01-15 12:00
  const uint32_t summer = ((20u << 9) | (7 << 5) | 15) << 16 | (12 << 11);  // 2000-07-15 12:00
  const uint64_t winterUtc = IFSMgr_DosToWin32Time(winter);
  const uint64_t summerUtc = IFSMgr_DosToWin32Time(summer);
  // 2000-01-15 11:00 UTC and 2000-07-15 10:00 UTC.
  EXPECT_EQ(winterUtc, k1980 + (7319ull * 24 + 11) * kHour);
  EXPECT_EQ(summerUtc, k1980 + (7501ull * 24 + 10) * kHour);
}

// GMT dates shown as local take the offset of their own date, whatever today's
// is, and come back unchanged; the way back to Win32 time agrees with them.
TEST(HostTime, GmtDatesTakeTheirOwnDatesOffset) {
  struct Case {
    const char* tz;
    int hourInJanuary;  // local hour of 12:00 GMT
    int hourInJuly;
  } cases[] = {{"Europe/Berlin", 13, 14}, {"America/New_York", 7, 8}, {"Australia/Sydney", 23, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ScopedTz tz(c.tz);
    for (int month : {1, 7}) {
      MacDate gmt{};
      gmt.year = 2020;
      gmt.month = static_cast<uint8_t>(month);
      gmt.day = 15;
      gmt.hour = 12;
      MacDate local = gmt;
      GmtToLocal(&local);
      EXPECT_EQ(local.hour, month == 1 ? c.hourInJanuary : c.hourInJuly) << month;
      // 2020-01-15 and 2020-07-15 12:00 GMT as Win32 times.
      const uint64_t expected = k1980 + ((month == 1 ? 14624ull : 14806ull) * 24 + 12) * kHour;
      EXPECT_EQ(MacDateToWin32Time(local), expected) << month;
      LocalToGmt(&local);
      EXPECT_EQ(MacDateToSeconds(local), MacDateToSeconds(gmt)) << month;
    }
  }
}

TEST(HostTime, TestOverridesWinAndCanBeCleared) {
  ScopedTz tz("EST5");
  {
    formattest::ScopedBias bias(-60);
    EXPECT_EQ(IFSMgr_GetTimeZoneBias(), -60);
    EXPECT_EQ(IFSMgr_DosToWin32Time(0x0021u << 16), k1980 - kHour);
  }
  EXPECT_EQ(IFSMgr_GetTimeZoneBias(), 300);
  win9x::SetDosTimeForTest(0x12345678u);
  EXPECT_EQ(IFSMgr_Get_DOSTime(), 0x12345678u);
  win9x::SetDosTimeForTest(std::nullopt);
  EXPECT_NE(IFSMgr_Get_DOSTime(), 0x12345678u);
}

TEST(HostTime, DosTimeIsTheHostsLocalNow) {
  ScopedTz tz("JST-9");
  const std::time_t before = std::time(nullptr);
  const uint32_t packed = IFSMgr_Get_DOSTime();
  const std::time_t after = std::time(nullptr);
  const MacDate d = DosToMacDate(static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed));
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  // Local JST back to UTC; DOS time drops the odd second.
  const std::time_t seen = timegm(&tm) - 9 * 3600;
  EXPECT_GE(seen, before - 1);
  EXPECT_LE(seen, after);
}

}  // namespace
