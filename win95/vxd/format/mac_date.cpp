#include "format/mac_date.h"

#include "kernel/ifsmgr.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;

// Shifts a nonzero date by a number of seconds. The arithmetic is modulo 2^32
// so that a shift one way and back always restores the on-disk value.
void ShiftDate(MacDate* date, int32_t deltaSeconds) {
  const uint32_t s = MacDateToSeconds(*date);
  if (s == 0) return;
  *date = SecondsToMacDate(s + static_cast<uint32_t>(deltaSeconds));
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
  ShiftDate(date, -IFSMgr_GetTimeZoneBias() * 60);
}

void LocalToGmt(MacDate* date) {
  ShiftDate(date, IFSMgr_GetTimeZoneBias() * 60);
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
