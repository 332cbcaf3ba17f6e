// Macintosh dates: seconds since 1904-01-01 00:00:00, held in memory broken
// down as a MacDate in local time. Conversions to and from the on-disk count,
// GMT, packed DOS date and time, and Win32 file time.
#pragma once
#include <cstdint>

struct MacDate {
  uint8_t month;   // 1..12
  uint8_t day;     // 1..31
  uint16_t year;   // 1904..2040; 0 means no date
  uint8_t hour;    // 0..23
  uint8_t minute;  // 0..59
  uint8_t second;  // 0..59

  bool operator==(const MacDate&) const = default;
};

constexpr uint32_t kMacDateMaxSeconds = 0xFFFFFFFF;  // 2040-02-06 06:28:15

// Seconds 0 gives 1904-01-01 00:00:00.
MacDate SecondsToMacDate(uint32_t seconds);
// 0 for a date whose year is 0. Dates past the end of the 32-bit range give
// kMacDateMaxSeconds and dates before 1904 give 0, rather than wrapping.
uint32_t MacDateToSeconds(const MacDate& date);

// Time-zone shifts by the offset in force on the date converted, as
// IFSMgr_DosToWin32Time applies it (IFSMgr's bias outside the DOS range), so
// that a GMT date shown as local comes back to the same GMT. Arithmetic is
// modulo 2^32. A date that is 0 as seconds (either form of the empty date) is
// left as it is.
void GmtToLocal(MacDate* date);
void LocalToGmt(MacDate* date);

// Now, local time, at DOS resolution (two seconds).
MacDate CurrentLocalTime();

MacDate DosToMacDate(uint16_t dosDate, uint16_t dosTime);
// DOS dates start in 1980: earlier dates and the empty date (year 0) become
// 1980-01-01 00:00:00, and years past 2107 become 2107-12-31 23:59:58.
void MacDateToDos(const MacDate& date, uint16_t* dosDate, uint16_t* dosTime);
// Win32 file time (UTC, 100 ns units since 1601) of a local date, through
// its DOS form, so the same clamping applies.
uint64_t MacDateToWin32Time(const MacDate& date);
