// quillfer mv: renames and moves entries inside an image, as mv does, except
// that an existing file at the destination is never replaced.
#include <string>
#include <vector>

#include "cli/cli_change.h"
#include "cli/cli_commands.h"
#include "cli/cli_paths.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

bool IsInside(const win9x::VolumePath& inner, const win9x::VolumePath& outer) {
  if (inner.size() < outer.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

char16_t FoldAscii(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The same path up to ASCII letter case, as the driver matches names.
bool SameIgnoringCase(const win9x::VolumePath& a, const win9x::VolumePath& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t k = 0; k < a[i].size(); ++k) {
      if (FoldAscii(a[i][k]) != FoldAscii(b[i][k])) return false;
    }
  }
  return true;
}

// One rename; false after reporting why it was refused.
bool MoveOne(win9x::IfsVolume& volume, const Operand& source, const win9x::VolumePath& target) {
  if (source.path.empty()) {
    ReportError(DisplayPath(source.path), "the root folder cannot be moved or renamed");
    return false;
  }
  const int32_t result = win9x::IfsRename(volume, source.path, target);
  if (result == 0) return true;
  std::string why = ChangeErrorText(result);
  // The driver answers 1 for any new name it cannot make, as Windows expects.
  const std::string named = target.empty() ? why : NameErrorText(volume, result, target.back());
  if (result != 5 && named != ErrorText(result)) {
    why = named;
  } else if (result == 1) {
    why = "the new name cannot be stored on this volume (longer than it allows, or invalid)";
  }
  if (result == 5) {
    win9x::FindEntry existing;
    if (win9x::IfsStat(volume, target, &existing) == 0) {
      why = "already exists (mv never replaces an entry)";
    } else if (source.entry.isDirectory() && IsInside(target, source.path)) {
      why = "cannot move a folder into itself";
    }
  }
  ReportError(DisplayPath(source.path) + " -> " + DisplayPath(target), why);
  return false;
}

}  // namespace

int RunMv(const CommandLine& cmd) {
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options, /*writable=*/true)) return kExitFailure;
  win9x::IfsVolume& volume = session.volume();

  const win9x::VolumePath dest = win9x::SplitVolumePath(cmd.positional.back());
  win9x::FindEntry destEntry;
  const bool destIsFolder = win9x::IfsStat(volume, dest, &destEntry) == 0 && destEntry.isDirectory();

  std::vector<Operand> sources;
  int status = kExitOk;
  bool anyPattern = false;
  for (size_t i = 1; i + 1 < cmd.positional.size(); ++i) {
    std::vector<Operand> found;
    bool pattern = false;
    if (!ResolveOperand(volume, cmd.positional[i], MatchAttributes(false), &found, &pattern)) {
      status = kExitFailure;
      continue;
    }
    anyPattern = anyPattern || pattern;
    sources.insert(sources.end(), found.begin(), found.end());
  }
  if (!destIsFolder && (cmd.positional.size() > 3 || anyPattern)) {
    ReportError(DisplayPath(dest), "not an existing folder (needed for several sources or a wildcard)");
    return FinishChanges(session, kExitFailure);
  }
  for (const Operand& source : sources) {
    win9x::VolumePath target = dest;
    // Into an existing folder, under the name the source is listed with; a
    // folder named again in other letter case is renamed.
    if (destIsFolder && !SameIgnoringCase(source.path, dest)) target.push_back(source.entry.longName);
    if (!MoveOne(volume, source, target)) status = kExitFailure;
  }
  return FinishChanges(session, status);
}

}  // namespace cli
