// quillfer settype: gives files a Mac type and creator.
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_change.h"
#include "cli/cli_commands.h"
#include "cli/cli_paths.h"
#include "cli/cli_text.h"

namespace cli {
namespace {

// Four printable ASCII characters, or "0x" and eight hex digits (as ls -l
// shows codes that are not printable).
bool ParseCode(const std::string& text, uint8_t code[4]) {
  // Length alone picks the form: "0x41" has four characters, so it is taken as those characters
  // and not as hex.
  if (text.size() == 4) {
    for (int i = 0; i < 4; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c > 0x7E) return false;
      code[i] = c;
    }
    return true;
  }
  if (text.size() != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  for (int i = 0; i < 4; ++i) {
    // The pairs start at 2, 4, 6 and 8: "0x54455854" gives 54, 45, 58, 54, the same bytes as
    // "TEXT".
    const std::string pair = text.substr(2 + 2 * i, 2);
    char* end = nullptr;
    const long value = std::strtol(pair.c_str(), &end, 16);
    // The end test refuses a pair such as "5g", where strtol stops after one digit. The sign and
    // space tests are needed because strtol accepts those in front: "+5" would be used up whole
    // and pass as 5.
    if (end != pair.c_str() + 2 || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') return false;
    code[i] = static_cast<uint8_t>(value);
  }
  return true;
}

}  // namespace

// Both codes are parsed before the image is opened for writing, so a mistyped one ends as a usage
// error with the image untouched.
int RunSettype(const CommandLine& cmd) {
  uint8_t type[4];
  uint8_t creator[4];
  if (!ParseCode(cmd.positional[1], type)) {
    ReportError(cmd.positional[1], "TYPE must be four characters (or 0x and eight hex digits)");
    return kExitUsage;
  }
  if (!ParseCode(cmd.positional[2], creator)) {
    ReportError(cmd.positional[2], "CREATOR must be four characters (or 0x and eight hex digits)");
    return kExitUsage;
  }
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options, /*writable=*/true)) return kExitFailure;
  int status = kExitOk;
  // Positions 0 to 2 are the image, type and creator; files start at 3. A failure is kept in
  // status while the remaining files are still handled.
  for (size_t i = 3; i < cmd.positional.size(); ++i) {
    std::vector<Operand> operands;
    bool pattern = false;
    if (!ResolveOperand(session.volume(), cmd.positional[i], MatchAttributes(false), &operands, &pattern)) {
      status = kExitFailure;
      continue;
    }
    for (const Operand& o : operands) {
      if (o.entry.isDirectory()) {
        // A pattern's folders are passed over; a folder named outright is an error.
        if (!pattern) {
          ReportError(DisplayPath(o.path), "is a folder (only files have a type and creator)");
          status = kExitFailure;
        }
        continue;
      }
      const int32_t result = win9x::IfsSetTypeCreator(session.volume(), o.path, type, creator);
      if (result != 0) {
        ReportError(DisplayPath(o.path), ChangeErrorText(result));
        status = kExitFailure;
      }
    }
  }
  // The status so far goes in with the session, and what comes back is the exit code.
  return FinishChanges(session, status);
}

}  // namespace cli
