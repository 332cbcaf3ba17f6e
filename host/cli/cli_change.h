// Shared pieces of the commands that change an image: the end of a run that
// must reach the disk, and the messages for refused changes.
#pragma once
#include <cstdint>
#include <string>

#include "cli/cli_session.h"

namespace cli {

// Flushes the volume so that every change is on the image before the command
// exits; reports a failure itself. The status to exit with: status, or failure.
int FinishChanges(Session& session, int status);

// The text for a refused change: "read-only image" for 19, else ErrorText.
std::string ChangeErrorText(int32_t code);

}  // namespace cli
