// quillfer touch: sets files' modification times, creating missing files empty.
#include <cstdio>
#include <ctime>
#include <string>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

// Empty text is refused, so a bare "@" or a stamp that starts with its dot does not reach the
// number conversions.
bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Local time of tm fields, checked by normalising: 31 February is refused.
bool MakeLocal(std::tm tm, int64_t* seconds) {
  // mktime rewrites its argument in place, so the fields asked for are kept for the comparison
  // below.
  const std::tm wanted = tm;
  // A negative value lets mktime work out whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  // 31 February 2023 comes back as 3 March, so day and month differ and it is refused. Hours,
  // minutes and seconds are not compared; callers check their upper limits first.
  if (t == static_cast<time_t>(-1) || tm.tm_mday != wanted.tm_mday || tm.tm_mon != wanted.tm_mon)
    return false;
  *seconds = static_cast<int64_t>(t);
  return true;
}

// -d: "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (or with a "T"), "@SECONDS".
bool ParseDate(const std::string& text, int64_t* seconds) {
  // A count of seconds since the epoch is used as it stands, with no local time conversion.
  if (!text.empty() && text[0] == '@') {
    if (!AllDigits(text.substr(1))) return false;
    *seconds = std::stoll(text.substr(1));
    return true;
  }
  std::tm tm{};
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  char sep = 0;
  int used = 0;
  // Each %n stores how many characters have been read so far and is not counted in n. "2024-05-06"
  // gives n 3 and used 10, "2024-05-06 07:08" gives 6 and 16, and with ":09" added 7 and 19.
  const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &y, &mo, &d, &used, &sep, &h, &mi,
                            &used, &s, &used);
  // Comparing used with the length refuses trailing text: "2024-05-06x" stops at 10 of 11
  // characters.
  if (n < 3 || static_cast<size_t>(used) != text.size()) return false;
  if (n > 3 && (sep != ' ' && sep != 'T')) return false;
  if (n == 4) return false;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Needed before MakeLocal, which would let 10:75 through as 11:15 on the same day. The day
  // itself is left to MakeLocal, as its limit depends on the month.
  if (mo < 1 || mo > 12 || h > 23 || mi > 59 || s > 59) return false;
  return MakeLocal(tm, seconds);
}

// -t: [[CC]YY]MMDDhhmm[.ss], as touch takes it.
bool ParseStamp(const std::string& text, int64_t* seconds) {
  std::string main = text;
  int sec = 0;
  const size_t dot = text.find('.');
  if (dot != std::string::npos) {
    const std::string ss = text.substr(dot + 1);
    if (ss.size() != 2 || !AllDigits(ss)) return false;
    sec = std::stoi(ss);
    main = text.substr(0, dot);
  }
  // The length tells which form was given: 8 digits have no year, 10 a two-digit year and 12 a
  // full one.
  if (!AllDigits(main) || (main.size() != 8 && main.size() != 10 && main.size() != 12)) return false;
  std::time_t now = std::time(nullptr);
  std::tm current{};
  localtime_r(&now, &current);
  // Without a year in the stamp, the current local year is used.
  int year = current.tm_year + 1900;
  size_t at = 0;
  if (main.size() == 12) {
    year = std::stoi(main.substr(0, 4));
    at = 4;
  } else if (main.size() == 10) {
    const int yy = std::stoi(main.substr(0, 2));
    // 69 to 99 mean 1969 to 1999, and 00 to 68 mean 2000 to 2068.
    year = yy < 69 ? 2000 + yy : 1900 + yy;
    at = 2;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  // From here at points to the month, whichever form was given. "2402291230.15" has at 2 and
  // becomes 29 February 2024, 12:30:15; with 23 in front, MakeLocal refuses the day.
  tm.tm_mon = std::stoi(main.substr(at, 2)) - 1;
  tm.tm_mday = std::stoi(main.substr(at + 2, 2));
  tm.tm_hour = std::stoi(main.substr(at + 4, 2));
  tm.tm_min = std::stoi(main.substr(at + 6, 2));
  tm.tm_sec = sec;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_hour > 23 || tm.tm_min > 59 || sec > 59) return false;
  return MakeLocal(tm, seconds);
}

// Opening creates the file if it is missing. The path is looked up only after a failed open, to
// tell a folder from other errors.
bool TouchOne(win9x::IfsVolume& volume, const win9x::VolumePath& path, uint32_t dosTime) {
  win9x::IfsFile file;
  int32_t result = win9x::IfsOpen(volume, path, win9x::kActionOpenAlways, win9x::kAccessReadWrite, &file);
  if (result != 0) {
    win9x::FindEntry entry;
    const bool folder = win9x::IfsStat(volume, path, &entry) == 0 && entry.isDirectory();
    ReportError(DisplayPath(path), folder ? "is a folder (only files' times are set)"
                                          : NameErrorText(volume, result, path.empty() ? u"" : path.back()));
    return false;
  }
  result = win9x::IfsSetFileTime(file, win9x::kSetModificationTime, dosTime);
  // The file is closed even when setting the time failed, and the earlier error is the one
  // reported.
  const int32_t closed = win9x::IfsClose(file);
  if (result == 0) result = closed;
  if (result != 0) ReportError(DisplayPath(path), ErrorText(result));
  return result == 0;
}

}  // namespace

int RunTouch(const CommandLine& cmd) {
  int64_t when = static_cast<int64_t>(std::time(nullptr));
  const auto date = cmd.values.find('d');
  const auto stamp = cmd.values.find('t');
  if (date != cmd.values.end() && stamp != cmd.values.end()) {
    ReportError("touch", "-d and -t cannot be given together");
    return kExitUsage;
  }
  if (date != cmd.values.end() && !ParseDate(date->second, &when)) {
    ReportError("touch", "-d " + date->second + ": not a date (YYYY-MM-DD[ HH:MM[:SS]] or @SECONDS)");
    return kExitUsage;
  }
  if (stamp != cmd.values.end() && !ParseStamp(stamp->second, &when)) {
    ReportError("touch", "-t " + stamp->second + ": not a time stamp ([[CC]YY]MMDDhhmm[.ss])");
    return kExitUsage;
  }
  // Converted once, so that all files of one run get the same time.
  const uint32_t dosTime = win9x::UnixToDosTime(when);

  Session session;
  if (!session.Open(cmd.positional[0], cmd.options, true)) return kExitFailure;
  bool ok = true;
  for (size_t i = 1; i < cmd.positional.size() && !Interrupted(); ++i) {
    const win9x::VolumePath path = win9x::SplitVolumePath(cmd.positional[i]);
    // An empty path is the root, which has no name to open or create.
    if (path.empty()) {
      ReportError("/", "is a folder (only files' times are set)");
      ok = false;
      continue;
    }
    ok = TouchOne(session.volume(), path, dosTime) && ok;
  }
  // A failed close makes the command fail even if each file was touched.
  const bool closed = session.Close();
  if (Interrupted()) ReportError(session.image(), "interrupted; the changes made so far are kept");
  return ok && closed && !Interrupted() ? kExitOk : kExitFailure;
}

}  // namespace cli
