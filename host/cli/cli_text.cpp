#include "cli/cli_text.h"

#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "win9x/ifs_errors.h"

namespace cli {

void ReportError(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "quillfer: %s: %s\n", what.c_str(), why.c_str());
}

std::string ErrorText(int32_t code) {
  // The driver stops writing a damaged volume; the check says what is wrong.
  if (win9x::IsDamagedVolumeCode(code)) return "damaged volume (quillfer check shows what is wrong)";
  std::string text = win9x::IfsErrorText(code);
  if (text == "unexpected error") {
    char number[32];
    std::snprintf(number, sizeof number, " %d (0x%X)", code, static_cast<uint32_t>(code));
    text += number;
  }
  return text;
}

std::string FormatLocalTime(int64_t unixSeconds, bool withSeconds) {
  if (unixSeconds <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "-";
  char text[32];
  std::strftime(text, sizeof text, withSeconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &tm);
  return text;
}

std::string FormatTypeCode(const uint8_t code[4]) {
  bool printable = true;
  for (int i = 0; i < 4; ++i) printable = printable && code[i] >= 0x20 && code[i] <= 0x7E;
  if (printable) return std::string(reinterpret_cast<const char*>(code), 4);
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X%02X%02X%02X", code[0], code[1], code[2], code[3]);
  return text;
}

std::string HumanSize(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

constexpr uint64_t kProgressMinimum = 4u << 20;

Progress::Progress() : enabled_(isatty(STDERR_FILENO) != 0) {}

void Progress::Update(const std::string& name, uint64_t done, uint64_t total) {
  if (!enabled_ || total < kProgressMinimum) return;
  std::fprintf(stderr, "\r\033[K%s  %3d%%  %s of %s", name.c_str(), static_cast<int>(done * 100 / total),
               HumanSize(done).c_str(), HumanSize(total).c_str());
  shown_ = true;
}

void Progress::Clear() {
  if (shown_) std::fprintf(stderr, "\r\033[K");
  shown_ = false;
}

}  // namespace cli
