// How the quillfer command prints things: names, times, sizes, type codes, and
// its one-line error messages.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace win9x {
struct IfsVolume;
}

namespace cli {

// "quillfer: <what>: <why>" on standard error.
void ReportError(const std::string& what, const std::string& why);

// The text for an IFS answer; unknown codes get their number.
std::string ErrorText(int32_t code);

// The text for a create or rename of name (the last element given) that failed
// with code on volume: which character the volume cannot store, when the name
// holds one; else ErrorText(code).
std::string NameErrorText(win9x::IfsVolume& volume, int32_t code, std::u16string_view name);

// Local time as "YYYY-MM-DD HH:MM" (withSeconds adds ":SS"); "-" for no time.
std::string FormatLocalTime(int64_t unixSeconds, bool withSeconds = false);

// A four-byte type or creator: the characters when all are printable ASCII,
// else "0x" and eight hex digits.
std::string FormatTypeCode(const uint8_t code[4]);

// "1.5 MB" style, powers of 1024.
std::string HumanSize(uint64_t bytes);

// A progress line on standard error for copies of 4 MB and more, shown only when
// standard error is a terminal; Clear wipes it before an error line.
class Progress {
 public:
  Progress();
  void Update(const std::string& name, uint64_t done, uint64_t total);
  void Clear();

 private:
  bool enabled_;
  bool shown_ = false;
};

}  // namespace cli
