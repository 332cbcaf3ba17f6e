// What a mount keeps between kernel requests: the mounted volume, the open
// files, and what the volume is like.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>

#include "fuse/fuse_handles.h"
#include "win9x/ifs_volume.h"

namespace qfuse {

struct MountState {
  win9x::IfsVolume* volume = nullptr;  // mounted by the caller; unmounted at the end
  HandleTable handles;
  bool hfsPlus = false;   // symbolic links exist only there
  bool readOnly = false;  // the image is attached read-only
  // The volume keeps files for hard links: only then is each file asked how
  // many names it has (a lookup by name each). The mount makes no links.
  bool hardLinks = false;
  uint32_t maxNameLength = 255;
  uid_t uid = 0;  // every entry belongs to the mounting user
  gid_t gid = 0;
  // The result of the flush and disconnect at unmount (0: the volume is clean).
  int32_t unmountResult = 0;
  // Runs just before that flush (tests make the disk fail there).
  std::function<void()> beforeFlush;
  bool unmounted = false;

  win9x::IfsVolume& vol() { return *volume; }
};

}  // namespace qfuse
