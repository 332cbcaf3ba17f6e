// quillfer rm: deletes files, with -r folders and everything in them.
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_paths.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

// The folder named on the command line has depth 0, so one at depth 256 is still emptied and one
// at 257 is refused. The bound keeps a looping folder chain from exhausting the stack.
constexpr int kMaxDepth = 256;
// Hidden, system and read-only entries have to be listed as well: one left out would stay behind
// and keep its folder from being removed.
constexpr uint32_t kEverything = win9x::kAttrReadOnly | win9x::kAttrHidden | win9x::kAttrSystem |
                                 win9x::kAttrDirectory | win9x::kAttrLongNameSearch;

// Tries the delete first; the attributes in entry only choose the wording once the driver has
// answered 5.
bool RemoveFile(win9x::IfsVolume& volume, const win9x::VolumePath& path, const win9x::FindEntry& entry) {
  const int32_t result = win9x::IfsDelete(volume, path);
  if (result == 0) return true;
  std::string why = ErrorText(result);
  if (result == 5 && (entry.attributes & win9x::kAttrReadOnly) != 0) why = "locked (read-only)";
  ReportError(DisplayPath(path), why);
  return false;
}

// Works depth first, since a folder must be empty before it can go. Failures are reported where
// they occur, so callers only combine the results.
bool RemoveTree(win9x::IfsVolume& volume, const win9x::VolumePath& folder, int depth) {
  if (depth > kMaxDepth) {
    ReportError(DisplayPath(folder), "folders nested too deep (damaged volume?)");
    return false;
  }
  // Listed first: deleting under an open listing would be kept in step, but a
  // list taken at once is simpler to reason about.
  std::vector<win9x::FindEntry> entries;
  const int32_t listed = win9x::IfsListFolder(volume, folder, kEverything, [&](const win9x::FindEntry& e) {
    entries.push_back(e);
    return true;
  });
  if (listed != 0) {
    ReportError(DisplayPath(folder), ErrorText(listed));
    return false;
  }
  bool ok = true;
  for (const auto& entry : entries) {
    // Leaves without a message, as RunRm reports the interruption once for the whole run.
    if (Interrupted()) return false;
    win9x::VolumePath path = folder;
    path.push_back(entry.longName);
    // The call stands left of "&& ok" so that it runs even after an earlier entry failed; the
    // other way round, the first failure would skip the rest.
    ok = (entry.isDirectory() ? RemoveTree(volume, path, depth + 1) : RemoveFile(volume, path, entry)) && ok;
  }
  // With something left inside, removing the folder would only add a second error.
  if (!ok || folder.empty()) return ok;
  const int32_t result = win9x::IfsRemoveFolder(volume, folder);
  if (result != 0) ReportError(DisplayPath(folder), ErrorText(result));
  return result == 0;
}

}  // namespace

int RunRm(const CommandLine& cmd) {
  const bool recursive = cmd.flags.count('r') != 0;
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options, true)) return kExitFailure;
  bool ok = true;
  for (size_t i = 1; i < cmd.positional.size() && !Interrupted(); ++i) {
    std::vector<Operand> operands;
    bool pattern = false;
    if (!ResolveOperand(session.volume(), cmd.positional[i], MatchAttributes(false), &operands, &pattern)) {
      ok = false;
      continue;
    }
    for (const Operand& o : operands) {
      if (Interrupted()) break;
      if (!o.entry.isDirectory()) {
        ok = RemoveFile(session.volume(), o.path, o.entry) && ok;
      } else if (!recursive) {
        ReportError(DisplayPath(o.path), "is a folder (use rm -r)");
        ok = false;
      } else if (o.path.empty()) {
        ReportError("/", "the root folder cannot be removed");
        ok = false;
      } else {
        ok = RemoveTree(session.volume(), o.path, 0) && ok;
      }
    }
  }
  // Closed before the exit code is chosen, because a failed close counts as failure even when each
  // delete succeeded.
  const bool closed = session.Close();
  if (Interrupted()) ReportError(session.image(), "interrupted; the changes made so far are kept");
  return ok && closed && !Interrupted() ? kExitOk : kExitFailure;
}

}  // namespace cli
