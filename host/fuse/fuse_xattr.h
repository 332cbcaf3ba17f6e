// Mac metadata as extended attributes: user.mac.type and user.mac.creator, four
// bytes each as stored, on files (folders have none). Results are 0 or a
// negative errno, as FUSE takes them; sizes as getxattr(2) and listxattr(2).
#pragma once
#include <cstddef>

#include "fuse/fuse_state.h"

namespace qfuse {

constexpr char kTypeAttribute[] = "user.mac.type";
constexpr char kCreatorAttribute[] = "user.mac.creator";

int GetMacAttribute(MountState& state, const win9x::VolumePath& path, const char* name, char* value,
                    size_t size);
int SetMacAttribute(MountState& state, const win9x::VolumePath& path, const char* name, const char* value,
                    size_t size, int flags);
int ListMacAttributes(MountState& state, const win9x::VolumePath& path, char* list, size_t size);
int RemoveMacAttribute(MountState& state, const win9x::VolumePath& path, const char* name);

}  // namespace qfuse
