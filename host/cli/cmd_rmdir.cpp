// quillfer rmdir: removes empty folders.
#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

// Why the driver refused: it answers 5 for the root and the resource-fork
// folder as well as for a folder with something in it.
std::string RefusalText(win9x::IfsVolume& volume, const win9x::VolumePath& path, int32_t result) {
  if (result != 5) return ErrorText(result);
  if (path.empty()) return "is the root folder";
  bool empty = true;
  const uint32_t all = win9x::kAttrReadOnly | win9x::kAttrHidden | win9x::kAttrSystem |
                       win9x::kAttrDirectory | win9x::kAttrLongNameSearch;
  win9x::IfsListFolder(volume, path, all, [&](const win9x::FindEntry&) {
    empty = false;
    return false;
  });
  return empty ? ErrorText(result) : "folder not empty";
}

}  // namespace

int RunRmdir(const CommandLine& cmd) {
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options, true)) return kExitFailure;
  bool ok = true;
  for (size_t i = 1; i < cmd.positional.size() && !Interrupted(); ++i) {
    const win9x::VolumePath path = win9x::SplitVolumePath(cmd.positional[i]);
    const int32_t result = win9x::IfsRemoveFolder(session.volume(), path);
    if (result != 0) {
      win9x::FindEntry entry;
      const bool file = result == 3 && win9x::IfsStat(session.volume(), path, &entry) == 0;
      ReportError(DisplayPath(path), file ? "not a folder" : RefusalText(session.volume(), path, result));
      ok = false;
    }
  }
  const bool closed = session.Close();
  if (Interrupted()) ReportError(session.image(), "interrupted; the changes made so far are kept");
  return ok && closed && !Interrupted() ? kExitOk : kExitFailure;
}

}  // namespace cli
