// quillfer label: renames the volume.
#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {

// Opens the image for writing, sets the label, and closes the session even when the label was
// refused, so success needs both steps to work.
int RunLabel(const CommandLine& cmd) {
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options, true)) return kExitFailure;
  const int32_t result = win9x::IfsSetVolumeLabel(session.volume(), win9x::Utf8ToUtf16(cmd.positional[1]));
  if (result != 0) ReportError(cmd.positional[1], ErrorText(result));
  const bool closed = session.Close();
  return result == 0 && closed ? kExitOk : kExitFailure;
}

}  // namespace cli
