// How a mount that went to the background tells `quillfer unmount` whether it
// finished writing the volume: a small status file per image (named by a hash
// of the image's absolute path, as the mount table shows it) in the folder of
// the control device. It reads "serving PID" while the volume is served and
// "ok" or "failed: WHY" once the serving process has flushed and let go.
#pragma once
#include <sys/types.h>

#include <string>

namespace cli {

// The status file of the image served from source (an absolute path); "" when
// its folder is not usable (missing, or not this user's).
std::string MountStatusPath(const std::string& source);

// Replaces the file's content in one step (written aside, then renamed).
bool WriteMountStatus(const std::string& path, const std::string& text);

// The file's first line; false when there is none.
bool ReadMountStatus(const std::string& path, std::string* text);

}  // namespace cli
