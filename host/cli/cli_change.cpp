/*
 * Flushes a command's changes before it exits and words the errors for refused ones.
 */
#include "cli/cli_change.h"

#include "cli/cli_commands.h"
#include "cli/cli_text.h"

namespace cli {

// A failed flush replaces even a successful status, since the changes may not be on the image.
int FinishChanges(Session& session, int status) {
  const int32_t result = win9x::IfsFlush(session.volume());
  if (result != 0) {
    ReportError(session.image(), "writing the changes: " + ErrorText(result));
    return kExitFailure;
  }
  return status;
}

std::string ChangeErrorText(int32_t code) {
  if (code == 19) return "the image or its volume is write-protected";
  return ErrorText(code);
}

}  // namespace cli
