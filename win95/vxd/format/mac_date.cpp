#include "format/mac_date.h"

#include "kernel/ifsmgr.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;

// Seconds from 1601-01-01 (Win32 time) to 1904-01-01 (Mac time).
constexpr int64_t kWin32ToMacEpoch = 9561628800;
constexpr int64_t kWin32TicksPerSecond = 10000000;

// Seconds to add to a local date (Mac seconds) to get GMT, as in force on that
// date. Asked of IFSMgr_DosToWin32Time, the service that turns our local dates
// back into GMT, so the two directions agree: the bias alone is today's and is
// an hour off for dates on the other side of a summer-time change. Outside the
// DOS range the bias is all there is.
int64_t OffsetAt(uint32_t localSeconds) {
  const MacDate date = SecondsToMacDate(localSeconds & ~1u);
  if (date.year < 1980 || date.year > 2107) return int64_t{IFSMgr_GetTimeZoneBias()} * 60;
  uint16_t dosDate;
  uint16_t dosTime;
  MacDateToDos(date, &dosDate, &dosTime);
  const uint64_t win32 = IFSMgr_DosToWin32Time((static_cast<uint32_t>(dosDate) << 16) | dosTime);
  if (win32 == 0) return int64_t{IFSMgr_GetTimeZoneBias()} * 60;
  const int64_t gmt = static_cast<int64_t>(win32 / kWin32TicksPerSecond) - kWin32ToMacEpoch;
  return gmt - static_cast<int64_t>(localSeconds & ~1u);
}

}  // namespace

MacDate SecondsToMacDate(uint32_t seconds) {
  const uint32_t days = seconds / kSecondsPerDay;
  const uint32_t secondsOfDay = seconds % kSecondsPerDay;
  // Every fourth year from 1904 is a leap year, exact up to 2040.
  const uint32_t year = (days * 4) / 1461 + 1904;
  const uint32_t dayOfYear = ((days * 4) % 1461) / 4;
  const uint32_t marchStart = (year % 4 == 0) ? 60 : 59;
  uint32_t d;
  uint32_t monthBase;
  if (dayOfYear < marchStart) {
    d = dayOfYear;
    monthBase = 1;
  } else {
    d = dayOfYear - marchStart;
    monthBase = 3;
  }
  const uint32_t t = d * 128 + 71;
  MacDate date;
  date.month = static_cast<uint8_t>(t / 3919 + monthBase);
  date.day = static_cast<uint8_t>((t % 3919) / 128 + 1);
  date.year = static_cast<uint16_t>(year);
  date.hour = static_cast<uint8_t>(secondsOfDay / 3600);
  date.minute = static_cast<uint8_t>((secondsOfDay % 3600) / 60);
  date.second = static_cast<uint8_t>(secondsOfDay % 60);
  return date;
}

uint32_t MacDateToSeconds(const MacDate& date) {
  if (date.year < 1904) return 0;  // includes the empty date
  // Signed 64-bit so that dates out of range (from DOS, up to 2107) clamp
  // instead of wrapping round to the early 1900s.
  const int64_t year = date.year;
  int64_t days = (year * 1461 - 2781741) / 4 + date.day - 1;
  int64_t m = static_cast<int64_t>(date.month) - 1;
  if (m > 1) {
    days += (year % 4 == 0) ? 60 : 59;
    m = static_cast<int64_t>(date.month) - 3;
  }
  days += (m * 3917 + 52) / 128;
  const int64_t result = ((days * 24 + date.hour) * 60 + date.minute) * 60 + date.second;
  if (result < 0) return 0;
  if (result > static_cast<int64_t>(kMacDateMaxSeconds)) return kMacDateMaxSeconds;
  return static_cast<uint32_t>(result);
}

void GmtToLocal(MacDate* date) {
  const uint32_t gmt = MacDateToSeconds(*date);
  if (gmt == 0) return;
  // The offset depends on the local date being found: start from today's bias
  // and take the offset in force there; only when that differs (the other side
  // of a summer-time change) look again from the corrected date.
  const int64_t bias = int64_t{IFSMgr_GetTimeZoneBias()} * 60;
  int64_t offset = OffsetAt(gmt - static_cast<uint32_t>(bias));
  if (offset != bias) {
    const int64_t second = OffsetAt(gmt - static_cast<uint32_t>(offset));
    if (second != offset && OffsetAt(gmt - static_cast<uint32_t>(second)) == second) offset = second;
  }
  *date = SecondsToMacDate(gmt - static_cast<uint32_t>(offset));
}

void LocalToGmt(MacDate* date) {
  const uint32_t local = MacDateToSeconds(*date);
  if (local == 0) return;
  *date = SecondsToMacDate(local + static_cast<uint32_t>(OffsetAt(local)));
}

MacDate CurrentLocalTime() {
  const uint32_t packed = IFSMgr_Get_DOSTime();
  return DosToMacDate(static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed));
}

MacDate DosToMacDate(uint16_t dosDate, uint16_t dosTime) {
  MacDate date;
  date.day = static_cast<uint8_t>(dosDate & 0x1F);
  date.month = static_cast<uint8_t>((dosDate >> 5) & 0x0F);
  date.year = static_cast<uint16_t>((dosDate >> 9) + 1980);
  date.hour = static_cast<uint8_t>((dosTime >> 11) & 0x1F);
  date.minute = static_cast<uint8_t>((dosTime >> 5) & 0x3F);
  date.second = static_cast<uint8_t>((dosTime & 0x1F) * 2);
  return date;
}

void MacDateToDos(const MacDate& date, uint16_t* dosDate, uint16_t* dosTime) {
  // Seven bits of year would turn 1904-1979 into 2032-2107; clamp instead.
  if (date.year < 1980) {
    *dosDate = (1 << 5) | 1;
    *dosTime = 0;
    return;
  }
  if (date.year > 1980 + 127) {
    *dosDate = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    *dosTime = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  *dosDate =
      static_cast<uint16_t>(((date.year - 1980) << 9) | ((date.month & 0x0F) << 5) | (date.day & 0x1F));
  *dosTime = static_cast<uint16_t>(((date.hour & 0x1F) << 11) | ((date.minute & 0x3F) << 5) |
                                   ((date.second / 2) & 0x1F));
}

uint64_t MacDateToWin32Time(const MacDate& date) {
  uint16_t dosDate;
  uint16_t dosTime;
  MacDateToDos(date, &dosDate, &dosTime);
  return IFSMgr_DosToWin32Time((static_cast<uint32_t>(dosDate) << 16) | dosTime);
}
