// The operation table of the mount (libfuse's high-level, path-based API: the
// driver's requests take paths too, so no inode table of our own is needed).
// Every kernel request becomes one or a few IFS requests on the MountState that
// fuse_new was given as private data. Requests arrive on several threads; the
// caller side serialises them on the host's CPU lock.
#pragma once
#define FUSE_USE_VERSION 312
#include <fuse3/fuse.h>

namespace qfuse {

const fuse_operations& MountOperations();

}  // namespace qfuse
