// Serving a mounted volume at a mount point until it is unmounted: the FUSE
// session, going to the background, the request loop on several threads, and
// the clean unmount of the volume at the end.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "fuse/fuse_state.h"

namespace qfuse {

struct ServeOptions {
  std::string mountPoint;  // an existing folder
  std::string source;      // shown as the mount's source (the image's path)
  bool foreground = false;
  bool readOnly = false;
  std::vector<std::string> extraOptions;  // passed to FUSE as -o options
};

// Mounts, then (unless foreground) detaches from the terminal once the mount
// stands, and serves requests until the mount point is unmounted; the destroy
// step flushes the volume and disconnects it. started runs once the mount
// stands, before detaching, and may still fail with a message (the place to
// bind a socket); running runs after detaching, before the first request (the
// place to start threads: they would not survive the fork of detaching).
// Errors before the mount stands go to *error and give false; afterwards the
// result is state.unmountResult == 0.
bool Serve(MountState& state, const ServeOptions& options, const std::function<bool(std::string*)>& started,
           const std::function<void()>& running, std::string* error);

}  // namespace qfuse
