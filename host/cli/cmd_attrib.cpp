// quillfer attrib: shows or changes the read-only and hidden attributes, as
// DOS attrib does (read-only is a file's locked flag, hidden the Finder's
// invisible flag).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_change.h"
#include "cli/cli_commands.h"
#include "cli/cli_paths.h"
#include "cli/cli_text.h"

namespace cli {
namespace {

// Attribute bits to turn on and to turn off. Once ReadChange succeeds the two masks share no bit,
// and both being zero means the command only shows attributes.
struct Change {
  uint32_t set = 0;
  uint32_t clear = 0;
};

// Every letter other than 'r' maps to hidden, so a letter has to be checked before it gets here,
// as ReadChange does for the + operands.
uint32_t FlagBit(char letter) {
  return letter == 'r' ? win9x::kAttrReadOnly : win9x::kAttrHidden;
}

// Leading "+r", "+h" (or "+rh") operands; -r and -h arrive as flags.
bool ReadChange(const CommandLine& cmd, Change* change, size_t* first) {
  for (char letter : cmd.flags) change->clear |= FlagBit(letter);
  size_t i = 0;
  // The size test makes a lone "+" end the loop, so it is taken as IMAGE. An image whose name
  // starts with '+' and has more letters is read as attributes unless a path such as ./ precedes
  // it.
  while (i < cmd.positional.size() && cmd.positional[i].size() > 1 && cmd.positional[i][0] == '+') {
    for (size_t k = 1; k < cmd.positional[i].size(); ++k) {
      const char letter = cmd.positional[i][k];
      if (letter != 'r' && letter != 'h') {
        ReportError("attrib", "unknown attribute " + cmd.positional[i] + " (+r, -r, +h, -h)");
        return false;
      }
      change->set |= FlagBit(letter);
    }
    ++i;
  }
  // Catches "+r -r", where the order of the two could not decide the outcome because they are
  // gathered in separate masks.
  if ((change->set & change->clear) != 0) {
    ReportError("attrib", "an attribute both set and cleared");
    return false;
  }
  // IMAGE and at least one PATH must remain after the + operands.
  if (cmd.positional.size() < i + 2) {
    ReportError("attrib", "usage: quillfer attrib [+r|-r] [+h|-h] IMAGE PATH...");
    return false;
  }
  *first = i;
  return true;
}

void Show(const Operand& o, uint32_t attributes) {
  std::printf("%c%c%c  %s\n", (attributes & win9x::kAttrDirectory) ? 'd' : '-',
              (attributes & win9x::kAttrReadOnly) ? 'r' : '-', (attributes & win9x::kAttrHidden) ? 'h' : '-',
              DisplayPath(o.path).c_str());
}

// Reads the current attributes first, since both showing and changing start from them. True also
// covers a change that was already in place.
bool Apply(win9x::IfsVolume& volume, const Operand& o, const Change& change, bool show) {
  const std::string shown = DisplayPath(o.path);
  uint32_t attributes = 0;
  int32_t result = win9x::IfsGetAttributes(volume, o.path, &attributes);
  if (result != 0) {
    ReportError(shown, ErrorText(result));
    return false;
  }
  if (show) {
    Show(o, attributes);
    return true;
  }
  // An empty path is the root. This comes after the show branch, so the root can still be listed.
  if (o.path.empty()) {
    ReportError(shown, "the root folder takes no attributes");
    return false;
  }
  // Only setting is refused: -r on a folder goes on to the comparison below.
  if ((change.set & win9x::kAttrReadOnly) != 0 && (attributes & win9x::kAttrDirectory) != 0) {
    ReportError(shown, "folders take no read-only attribute (a Mac folder cannot be locked)");
    return false;
  }
  // Bits not named in the change are carried over: +h -r on a read-only file drops read-only, adds
  // hidden and keeps the rest.
  const uint32_t wanted = (attributes | change.set) & ~change.clear;
  if (wanted == attributes) return true;
  result = win9x::IfsSetAttributes(volume, o.path, wanted);
  if (result != 0) {
    ReportError(shown, ChangeErrorText(result));
    return false;
  }
  return true;
}

}  // namespace

int RunAttrib(const CommandLine& cmd) {
  Change change;
  size_t first = 0;
  if (!ReadChange(cmd, &change, &first)) return kExitUsage;
  const bool show = change.set == 0 && change.clear == 0;
  Session session;
  // Showing never opens the image for writing, so it works on read-only images.
  if (!session.Open(cmd.positional[first], cmd.options, /*writable=*/!show)) return kExitFailure;
  int status = kExitOk;
  for (size_t i = first + 1; i < cmd.positional.size(); ++i) {
    std::vector<Operand> operands;
    bool pattern = false;
    // A PATH that fails marks the exit status but does not stop the ones after it.
    if (!ResolveOperand(session.volume(), cmd.positional[i], MatchAttributes(true), &operands, &pattern)) {
      status = kExitFailure;
      continue;
    }
    for (const Operand& o : operands) {
      if (!Apply(session.volume(), o, change, show)) status = kExitFailure;
    }
  }
  return show ? status : FinishChanges(session, status);
}

}  // namespace cli
