/*
 * Turns driver codes, code points, times, type codes and byte counts into the short strings the
 * command prints, and writes error and progress lines to standard error. NameErrorText first looks
 * for a character the volume cannot store and falls back to ErrorText when the name holds none.
 * The formatting functions keep no state; Progress remembers whether its line is on screen, so a
 * caller has to call Clear before another message goes to the same line.
 */
#include "cli/cli_text.h"

#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "format/result.h"
#include "shared/mac_names.h"
#include "win9x/ifs_errors.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"

namespace cli {

void ReportError(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "quillfer: %s: %s\n", what.c_str(), why.c_str());
}

std::string ErrorText(int32_t code) {
  // The driver stops writing a damaged volume; the check says what is wrong.
  if (win9x::IsDamagedVolumeCode(code)) return "damaged volume (quillfer check shows what is wrong)";
  if (code == kErrJournalDamaged) return "the volume's journal is damaged; nothing was replayed or changed";
  std::string text = win9x::IfsErrorText(code);
  // Matched by exact wording: if IfsErrorText worded its fallback differently, the number would be
  // lost here. A code of -5 appends " -5 (0xFFFFFFFB)".
  if (text == "unexpected error") {
    char number[32];
    std::snprintf(number, sizeof number, " %d (0x%X)", code, static_cast<uint32_t>(code));
    text += number;
  }
  return text;
}

namespace {

std::string CodePoint(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", code);
  return text;
}

// "'M' (U+041C)", or the code point alone for a control character.
std::string Shown(uint32_t code) {
  // A lone surrogate has no UTF-8 form, so it too is shown by its number alone.
  if (code < 0x20 || (code >= 0xD800 && code <= 0xDFFF)) return CodePoint(code);
  std::u16string unit;
  // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
  if (code >= 0x10000) {
    unit += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    unit += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  } else {
    unit += static_cast<char16_t>(code);
  }
  return "'" + win9x::Utf16ToUtf8(unit) + "' (" + CodePoint(code) + ")";
}

std::string ProblemText(const NameProblem& problem) {
  switch (problem.fault) {
    case NameFault::kControl:
      return CodePoint(problem.code) + " is a control character";
    case NameFault::kWindowsCharacter:
      return Shown(problem.code) + " is not allowed in names";
    case NameFault::kTrailing:
      return "a name cannot end in " + Shown(problem.code);
    case NameFault::kNoMacRoman:
      return Shown(problem.code) + " has no Mac Roman form";
    case NameFault::kBrokenPair:
      return CodePoint(problem.code) + " is half a surrogate pair";
    case NameFault::kNone:
      break;
  }
  return "";
}

}  // namespace

std::string NameErrorText(win9x::IfsVolume& volume, int32_t code, std::u16string_view name) {
  // A name with wildcards never reaches a create ("no such file"): it is as
  // unstorable as one the driver refused.
  if (code == 0) return ErrorText(code);
  win9x::IfsQueryInfo query;
  // If the query fails, hfs is false and the name is checked without the HFS rules.
  const bool hfs = win9x::IfsQuery(volume, &query) == 0 && query.fileSystemName == "HFS";
  const NameProblem problem = FindNameProblem(reinterpret_cast<const uint16_t*>(name.data()),
                                              static_cast<uint32_t>(name.size()), hfs);
  if (problem.fault == NameFault::kNone) return ErrorText(code);
  return "the name cannot be stored on this volume: " + ProblemText(problem);
}

std::string FormatLocalTime(int64_t unixSeconds, bool withSeconds) {
  // Zero and below count as no time, so a date before 1970 prints as "-" too.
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
  // The four bytes carry no terminator, hence the explicit length.
  if (printable) return std::string(reinterpret_cast<const char*>(code), 4);
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X%02X%02X%02X", code[0], code[1], code[2], code[3]);
  return text;
}

std::string HumanSize(uint64_t bytes) {
  static const char* const kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  // Stops at TB, so larger values keep growing in that unit; 1572864 is divided twice and prints
  // as "1.5 MB".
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
  // The minimum also keeps total above zero for the division below.
  if (!enabled_ || total < kProgressMinimum) return;
  std::fprintf(stderr, "\r\033[K%s  %3d%%  %s of %s", name.c_str(), static_cast<int>(done * 100 / total),
               HumanSize(done).c_str(), HumanSize(total).c_str());
  shown_ = true;
}

void Progress::Clear() {
  // Nothing is written unless a line was shown, so redirected standard error gets no escape codes.
  if (shown_) std::fprintf(stderr, "\r\033[K");
  shown_ = false;
}

}  // namespace cli
