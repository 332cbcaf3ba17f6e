// IFSMgr's time services over the host clock and local time zone.
#include <array>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "kernel/ifsmgr.h"
#include "win9x/time_control.h"

namespace win9x {
namespace {

std::atomic<bool> g_biasOverridden{false};
std::atomic<int32_t> g_biasOverride{0};
std::atomic<bool> g_dosTimeOverridden{false};
std::atomic<uint32_t> g_dosTimeOverride{0};

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kWin32EpochOffset = 11644473600;
constexpr int64_t kWin32TicksPerSecond = 10000000;

uint32_t PackDosTime(const std::tm& tm) {
  int year = tm.tm_year + 1900;
  // DOS cannot express dates outside 1980-2107.
  if (year < 1980) return (((1 << 5) | 1) << 16);
  if (year > 2107) year = 2107;
  const uint32_t date = (static_cast<uint32_t>(year - 1980) << 9) |
                        (static_cast<uint32_t>(tm.tm_mon + 1) << 5) | static_cast<uint32_t>(tm.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(tm.tm_hour) << 11) | (static_cast<uint32_t>(tm.tm_min) << 5) |
                        static_cast<uint32_t>(tm.tm_sec / 2);
  return (date << 16) | time;
}

// Local DOS time to seconds since 1970 in the host's zone, with the offset in
// force at that local time; found without mktime, which re-reads the zone file
// on every call and made listings of big folders crawl.
int64_t LocalToUnix(std::tm tm) {
  const std::time_t asUtc = timegm(&tm);
  std::tm probe{};
  localtime_r(&asUtc, &probe);
  std::time_t guess = asUtc - probe.tm_gmtoff;
  localtime_r(&guess, &probe);
  guess = asUtc - probe.tm_gmtoff;
  return static_cast<int64_t>(guess);
}

// The driver converts the same few dates over and over (every folder walk
// re-reads its entries' dates, and each GMT date is shown through the offset of
// its own date): remember recent answers, per thread, for the zone they were
// found in.
struct RecentConversions {
  struct Entry {
    uint32_t dosDateTime = 0;
    int64_t utc = 0;
    bool valid = false;
  };
  bool haveTz = false;
  std::string tz;
  std::array<Entry, 256> entries{};
  // Today's bias, as found in the second biasAt (every date decoded asks for it).
  std::time_t biasAt = 0;
  int32_t bias = 0;
  bool biasValid = false;

  // Forgets everything when TZ has changed since the last call.
  void CheckZone() {
    const char* now = std::getenv("TZ");
    if ((now != nullptr) == haveTz && (now == nullptr || tz == now)) return;
    haveTz = now != nullptr;
    tz = now != nullptr ? now : "";
    entries.fill(Entry{});
    biasValid = false;
  }
  Entry& Slot(uint32_t dosDateTime) { return entries[(dosDateTime ^ (dosDateTime >> 16)) & 0xFF]; }
};

thread_local RecentConversions t_recent;

}  // namespace

void SetTimeZoneBiasForTest(std::optional<int32_t> biasMinutes) {
  g_biasOverride = biasMinutes.value_or(0);
  g_biasOverridden = biasMinutes.has_value();
}

void SetDosTimeForTest(std::optional<uint32_t> dosDateTime) {
  g_dosTimeOverride = dosDateTime.value_or(0);
  g_dosTimeOverridden = dosDateTime.has_value();
}

}  // namespace win9x

uint32_t IFSMgr_Get_DOSTime() {
  using namespace win9x;
  if (g_dosTimeOverridden) return g_dosTimeOverride;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return PackDosTime(local);
}

int32_t IFSMgr_GetTimeZoneBias() {
  using namespace win9x;
  if (g_biasOverridden) return g_biasOverride;
  const std::time_t now = std::time(nullptr);
  t_recent.CheckZone();
  if (t_recent.biasValid && t_recent.biasAt == now) return t_recent.bias;
  std::tm local{};
  localtime_r(&now, &local);
  // tm_gmtoff is seconds east of GMT; the bias goes the other way.
  t_recent.bias = static_cast<int32_t>(-local.tm_gmtoff / 60);
  t_recent.biasAt = now;
  t_recent.biasValid = true;
  return t_recent.bias;
}

uint64_t IFSMgr_DosToWin32Time(uint32_t dosDateTime) {
  using namespace win9x;
  const uint32_t date = dosDateTime >> 16;
  const uint32_t time = dosDateTime & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
  tm.tm_mon = static_cast<int>(((date >> 5) & 0x0F)) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  int64_t utc;
  if (g_biasOverridden) {
    utc = static_cast<int64_t>(timegm(&tm)) + static_cast<int64_t>(g_biasOverride) * 60;
  } else {
    t_recent.CheckZone();
    RecentConversions::Entry& slot = t_recent.Slot(dosDateTime);
    if (!slot.valid || slot.dosDateTime != dosDateTime) slot = {dosDateTime, LocalToUnix(tm), true};
    utc = slot.utc;
  }
  const int64_t ticks = (utc + kWin32EpochOffset) * kWin32TicksPerSecond;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}
