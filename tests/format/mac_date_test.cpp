/*
 * Checks the conversions between MacDate and three other forms of a date: seconds since 1904, the
 * packed DOS date and time words, and Win32's 100 ns count. Expected values are mostly constants,
 * with std::chrono's calendar as an independent reference for the seconds. Conversions between
 * local time and GMT depend on a bias that the tests set through ScopedBias before converting. The
 * current time comes from a DOS time value that its test sets and then clears, so that it does not
 * reach later tests.
 */
#include "format/mac_date.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "format_test_util.h"

using formattest::MakeDate;
using formattest::ScopedBias;

namespace {

// Seconds since 1904 by the standard library's calendar, not ours.
uint32_t CalendarSeconds(const MacDate& d) {
  using namespace std::chrono;
  // std::chrono::day is spelled out because the variable being declared is itself called day and
  // hides the type within its own initializer.
  const sys_days day{year{d.year} / month{d.month} / std::chrono::day{d.day}};
  const sys_days epoch{year{1904} / January / 1};
  // Good only for dates from 1904 to the last 32-bit second in 2040; beyond that the cast would
  // wrap.
  return static_cast<uint32_t>((day - epoch).count() * 86400ll + d.hour * 3600 + d.minute * 60 + d.second);
}

struct SecondsCase {
  const char* what;
  uint32_t seconds;
  MacDate date;
};

// Noon on 1904-02-29 is 59 full days and 12 hours: 59 * 86400 + 43200 = 5140800. The largest count
// is 49710 days and 23295 seconds, hence 06:28:15. The pair from 1905 makes sure that a year
// without a leap day goes straight from February 28 to March 1.
const SecondsCase kSecondsCases[] = {
    {"epoch", 0, MakeDate(1904, 1, 1)},
    {"odd second", 1, MakeDate(1904, 1, 1, 0, 0, 1)},
    {"largest count", 4294967295u, MakeDate(2040, 2, 6, 6, 28, 15)},
    {"leap day 1904", 5140800, MakeDate(1904, 2, 29, 12)},
    {"leap day 2000", 3034627200u, MakeDate(2000, 2, 29)},
    {"1905-02-28", CalendarSeconds(MakeDate(1905, 2, 28)), MakeDate(1905, 2, 28)},
    {"1905-03-01 is the next day", CalendarSeconds(MakeDate(1905, 2, 28)) + 86400, MakeDate(1905, 3, 1)},
    {"last second of a year", CalendarSeconds(MakeDate(1999, 12, 31, 23, 59, 59)),
     MakeDate(1999, 12, 31, 23, 59, 59)},
};

TEST(MacDate, SecondsAndDatesConvertBothWays) {
  for (const SecondsCase& c : kSecondsCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SecondsToMacDate(c.seconds), c.date);
    EXPECT_EQ(MacDateToSeconds(c.date), c.seconds);
  }
}

TEST(MacDate, EveryDayOfTheRangeMatchesTheCalendar) {
  using namespace std::chrono;
  const sys_days epoch{year{1904} / January / 1};
  for (uint32_t days = 0; days <= 0xFFFFFFFFu / 86400; ++days) {
    const year_month_day ymd{epoch + std::chrono::days{days}};
    // A varying time of day also exercises the seconds-of-day split.
    const uint64_t wanted = days * 86400ull + (days * 7919ull) % 86400;
    // Only 23296 seconds of the last day fit in 32 bits, so the sum is formed in 64 bits and
    // capped before it is narrowed.
    const uint32_t seconds = static_cast<uint32_t>(std::min<uint64_t>(wanted, 0xFFFFFFFFu));
    const MacDate date = SecondsToMacDate(seconds);
    ASSERT_EQ(date.year, static_cast<int>(ymd.year())) << days;
    ASSERT_EQ(date.month, static_cast<unsigned>(ymd.month())) << days;
    ASSERT_EQ(date.day, static_cast<unsigned>(ymd.day())) << days;
    ASSERT_EQ(MacDateToSeconds(date), seconds) << days;
  }
}

TEST(MacDate, OutOfRangeDatesClampInsteadOfWrapping) {
  // Without the clamp, 06:28:16 on the last day would be 2^32 seconds and wrap round to 0, turning
  // a date in 2040 into 1904.
  struct Case {
    MacDate date;
    uint32_t seconds;
  } cases[] = {
      {MakeDate(0, 0, 0), 0},                             // the empty date
      {MakeDate(0, 5, 17, 12, 30, 0), 0},                 // year 0 wins over the rest
      {MakeDate(2040, 2, 6, 6, 28, 16), 4294967295u},     // one past the end
      {MakeDate(2107, 12, 31, 23, 59, 58), 4294967295u},  // last DOS date
      {MakeDate(1903, 12, 31, 23, 59, 59), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MacDateToSeconds(c.date), c.seconds) << formattest::ToString(c.date);
}

TEST(MacDate, GmtAndLocalShiftByTheBias) {
  const MacDate local = MakeDate(2000, 6, 15, 12, 0, 0);
  struct Case {
    // Minutes to add to local time to get GMT. From noon, 300 gives 17:00, and -780 goes back 13
    // hours to 23:00 the day before.
    int32_t bias;
    MacDate gmt;
  } cases[] = {
      {0, MakeDate(2000, 6, 15, 12)},    {-60, MakeDate(2000, 6, 15, 11)},  // CET: GMT is an hour behind
      {300, MakeDate(2000, 6, 15, 17)},                                     // EST
      {-780, MakeDate(2000, 6, 14, 23)},                                    // across midnight backwards
      {720, MakeDate(2000, 6, 16, 0)},                                      // across midnight forwards
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bias);
    ScopedBias bias(c.bias);
    MacDate d = local;
    LocalToGmt(&d);
    EXPECT_EQ(d, c.gmt);
    GmtToLocal(&d);
    EXPECT_EQ(d, local);
  }
}

TEST(MacDate, EmptyDatesAreNotShifted) {
  for (int32_t b : {0, -60, 300, -720}) {
    ScopedBias bias(b);
    // Both stand for "no date": zero seconds, and a MacDate with nothing set. Shifting the first
    // by 300 minutes would make it 05:00 on 1904-01-01, which no longer reads as empty.
    for (MacDate empty : {MakeDate(1904, 1, 1), MacDate{}}) {
      MacDate d = empty;
      GmtToLocal(&d);
      EXPECT_EQ(d, empty);
      LocalToGmt(&d);
      EXPECT_EQ(d, empty);
    }
  }
}

TEST(MacDate, DosFormsConvertBothWays) {
  // The date word holds years since 1980 from bit 9, the month from bit 5 and the day below; the
  // time word holds hours from bit 11, minutes from bit 5 and half the seconds. A stored 15 is
  // therefore 30 seconds, and only even seconds can survive both directions.
  struct Case {
    uint16_t dosDate;
    uint16_t dosTime;
    MacDate date;
  } cases[] = {
      {0x0021, 0x0000, MakeDate(1980, 1, 1)},
      {static_cast<uint16_t>((20 << 9) | (2 << 5) | 29), static_cast<uint16_t>((13 << 11) | (45 << 5) | 15),
       MakeDate(2000, 2, 29, 13, 45, 30)},
      {static_cast<uint16_t>((60 << 9) | (2 << 5) | 6), static_cast<uint16_t>((6 << 11) | (28 << 5) | 7),
       MakeDate(2040, 2, 6, 6, 28, 14)},
      {static_cast<uint16_t>((127 << 9) | (12 << 5) | 31), static_cast<uint16_t>((23 << 11) | (59 << 5) | 29),
       MakeDate(2107, 12, 31, 23, 59, 58)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(formattest::ToString(c.date));
    EXPECT_EQ(DosToMacDate(c.dosDate, c.dosTime), c.date);
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;
    MacDateToDos(c.date, &dosDate, &dosTime);
    EXPECT_EQ(dosDate, c.dosDate);
    EXPECT_EQ(dosTime, c.dosTime);
  }
}

TEST(MacDate, DosKeepsTwoSecondUnits) {
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  MacDateToDos(MakeDate(1999, 7, 4, 10, 20, 59), &dosDate, &dosTime);
  // 59 / 2 rounds down to 29, which reads back as 58.
  EXPECT_EQ(dosTime & 0x1F, 29);
  for (uint16_t field = 0; field < 32; ++field) EXPECT_EQ(DosToMacDate(0x0021, field).second % 2, 0);
}

TEST(MacDate, DatesBeforeDosTimeBecomeItsFirstMoment) {
  for (const MacDate& early : {MacDate{}, MakeDate(1904, 1, 1), MakeDate(1904, 1, 1, 0, 0, 1),
                               MakeDate(1932, 7, 15, 8, 30, 0), MakeDate(1979, 12, 31, 23, 59, 59)}) {
    // Preset to a value that is not expected, so an output left unwritten would show.
    uint16_t dosDate = 0xFFFF;
    uint16_t dosTime = 0xFFFF;
    MacDateToDos(early, &dosDate, &dosTime);
    EXPECT_EQ(dosDate, 0x0021) << formattest::ToString(early);
    EXPECT_EQ(dosTime, 0) << formattest::ToString(early);
    EXPECT_EQ(DosToMacDate(dosDate, dosTime), MakeDate(1980, 1, 1));
  }
}

TEST(MacDate, CurrentLocalTimeUnpacksIfsMgrDosTime) {
  // The date word is the upper half and the time word the lower: year 44 is 2024, and 21 is 42
  // seconds.
  const uint32_t packed =
      (static_cast<uint32_t>((44 << 9) | (3 << 5) | 9) << 16) | ((17 << 11) | (5 << 5) | 21);
  win9x::SetDosTimeForTest(packed);
  const MacDate now = CurrentLocalTime();
  // Cleared before the comparison, so the fixed time is gone however it turns out.
  win9x::SetDosTimeForTest(std::nullopt);
  EXPECT_EQ(now, MakeDate(2024, 3, 9, 17, 5, 42));
}

TEST(MacDate, Win32TimeGoesThroughDosFormAndBias) {
  // 1980-01-01 00:00:00 UTC in 100 ns units since 1601.
  constexpr uint64_t k1980 = 119600064000000000ull;
  constexpr uint64_t kHour = 36000000000ull;
  // The bias is added after the date has taken its DOS form. Local midnight with a bias of 300
  // becomes 05:00 UTC, and a date before 1980 first becomes the start of 1980.
  struct Case {
    int32_t bias;
    MacDate date;
    uint64_t win32;
  } cases[] = {
      {0, MakeDate(1980, 1, 1), k1980},
      {0, MakeDate(1980, 1, 1, 1, 0, 1), k1980 + kHour},  // odd second dropped by DOS
      {-60, MakeDate(1980, 1, 1, 1), k1980},
      {300, MakeDate(1980, 1, 1), k1980 + 5 * kHour},
      {0, MakeDate(1904, 1, 1), k1980},  // clamped like its DOS form
  };
  for (const Case& c : cases) {
    ScopedBias bias(c.bias);
    EXPECT_EQ(MacDateToWin32Time(c.date), c.win32) << c.bias << " " << formattest::ToString(c.date);
  }
}

}  // namespace
