// quillfer mkdir: makes folders, with -p the missing ones on the way too.
#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

// Opens the image for writing and makes the named folders in turn, going on after a failure but
// stopping on an interrupt. MakeOne walks the prefixes of a path: with -p, a/b/c gives a, a/b and
// a/b/c, and existing folders are passed over. Without -p only the full path is tried.
bool MakeOne(win9x::IfsVolume& volume, const win9x::VolumePath& path, bool parents) {
  if (path.empty()) {
    if (parents) return true;
    ReportError("/", "exists already");
    return false;
  }
  const size_t first = parents ? 1 : path.size();
  for (size_t n = first; n <= path.size(); ++n) {
    const win9x::VolumePath part(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n));
    if (parents && win9x::IfsCheckFolder(volume, part) == 0) continue;
    const int32_t result = win9x::IfsMakeFolder(volume, part);
    if (result == 0) continue;
    win9x::FindEntry entry;
    // Result 5 alone does not say why the folder was refused, so a lookup decides whether an entry
    // is there and which kind.
    const bool exists = result == 5 && win9x::IfsStat(volume, part, &entry) == 0;
    ReportError(DisplayPath(part), exists ? (entry.isDirectory() ? "exists already" : "a file is in the way")
                                          : NameErrorText(volume, result, part.back()));
    return false;
  }
  return true;
}

}  // namespace

int RunMkdir(const CommandLine& cmd) {
  const bool parents = cmd.flags.count('p') != 0;
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options, true)) return kExitFailure;
  bool ok = true;
  for (size_t i = 1; i < cmd.positional.size() && !Interrupted(); ++i) {
    ok = MakeOne(session.volume(), win9x::SplitVolumePath(cmd.positional[i]), parents) && ok;
  }
  const bool closed = session.Close();
  if (Interrupted()) ReportError(session.image(), "interrupted; the changes made so far are kept");
  return ok && closed && !Interrupted() ? kExitOk : kExitFailure;
}

}  // namespace cli
