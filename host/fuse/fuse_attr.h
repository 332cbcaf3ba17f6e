// How driver entries look to Linux: stat buffers from find data, and the Mac
// metadata that shows as mode bits. A file is 0644, a folder 0755; a locked
// file loses its write bits (0444); an entry the Finder hides loses its "other"
// read (and search) bits, so chmod o-r hides it and o+r shows it again. Files of
// type "slnk" and creator "rhap" on HFS Plus are symbolic links; a hard-linked
// file reports its link count.
#pragma once
#include <sys/stat.h>

#include <cstdint>

#include "fuse/fuse_state.h"
#include "win9x/ifs_volume.h"

namespace qfuse {

constexpr uint8_t kLinkType[4] = {'s', 'l', 'n', 'k'};
constexpr uint8_t kLinkCreator[4] = {'r', 'h', 'a', 'p'};

// The longest target a symbolic link made here or by Mac OS X has.
constexpr uint64_t kMaxLinkTarget = 1024;

// Largest position the driver's 32-bit file positions reach.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

// True when the file at path is a symbolic link (HFS Plus, files only).
bool IsSymbolicLink(MountState& state, const win9x::VolumePath& path, const win9x::FindEntry& entry);

// How many names the file at path has: the driver's link count on a volume
// with hard links, else 1.
nlink_t LinkCount(MountState& state, const win9x::VolumePath& path);

// Fills st for an entry; path is only looked at for the link checks.
void StatOf(MountState& state, const win9x::VolumePath& path, const win9x::FindEntry& entry, struct stat* st);

// The DOS attributes for a new mode, starting from the current ones: the owner
// write bit clears or sets read-only (files only), the other-read bit hidden.
uint32_t AttributesForMode(uint32_t attributes, mode_t mode);

}  // namespace qfuse
