/*
 * Turns the driver's find entries into stat buffers, and a chmod back into driver attributes.
 * StatOf settles the kind of entry first, asking the driver by path only where a link or several
 * names are possible. AttributesForMode reads back the same mode bits that StatOf derives from
 * read-only and hidden, so the two have to change together.
 */
#include "fuse/fuse_attr.h"

#include <cstring>

namespace qfuse {
namespace {

timespec TimeOf(uint64_t fileTime) {
  timespec t{};
  if (fileTime == 0) return t;
  t.tv_sec = static_cast<time_t>(win9x::Win32TimeToUnix(fileTime));
  // File times count units of 100 ns, 10000000 to the second: a remainder of 5000003 gives
  // 500000300 ns.
  t.tv_nsec = static_cast<long>((fileTime % 10000000) * 100);
  return t;
}

}  // namespace

bool IsSymbolicLink(MountState& state, const win9x::VolumePath& path, const win9x::FindEntry& entry) {
  if (!state.hfsPlus || entry.isDirectory() || path.empty()) return false;
  // A link's data is its target, a path: never empty, never long. Asking the
  // driver costs a lookup by name, so the other files are not asked about.
  if (entry.size == 0 || entry.size > kMaxLinkTarget) return false;
  uint8_t type[4];
  uint8_t creator[4];
  // A failed query makes the entry an ordinary file rather than failing the whole stat.
  if (win9x::IfsGetTypeCreator(state.vol(), path, type, creator) != 0) return false;
  return std::memcmp(type, kLinkType, 4) == 0 && std::memcmp(creator, kLinkCreator, 4) == 0;
}

nlink_t LinkCount(MountState& state, const win9x::VolumePath& path) {
  if (!state.hardLinks || path.empty()) return 1;
  uint32_t count = 1;
  if (win9x::IfsGetLinkCount(state.vol(), path, &count) != 0 || count == 0) return 1;
  return static_cast<nlink_t>(count);
}

void StatOf(MountState& state, const win9x::VolumePath& path, const win9x::FindEntry& entry,
            struct stat* st) {
  std::memset(st, 0, sizeof *st);
  if (entry.isDirectory()) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (IsSymbolicLink(state, path, entry)) {
    st->st_mode = S_IFLNK | 0777;
    st->st_nlink = 1;
  } else {
    st->st_mode = S_IFREG | ((entry.attributes & win9x::kAttrReadOnly) ? 0444 : 0644);
    st->st_nlink = LinkCount(state, path);
  }
  // 0644 becomes 0640 and 0755 becomes 0750. Symbolic links keep 0777.
  if ((entry.attributes & win9x::kAttrHidden) && !S_ISLNK(st->st_mode))
    st->st_mode &= ~mode_t{S_IROTH | S_IXOTH};
  st->st_uid = state.uid;
  st->st_gid = state.gid;
  st->st_size = static_cast<off_t>(entry.size);
  st->st_blksize = 4096;
  // Rounded up to 512-byte units: 513 bytes give 2, an empty file 0.
  st->st_blocks = static_cast<blkcnt_t>((entry.size + 511) / 512);
  st->st_mtim = TimeOf(entry.lastWriteTime);
  st->st_ctim = st->st_mtim;
  st->st_atim = entry.lastAccessTime != 0 ? TimeOf(entry.lastAccessTime) : st->st_mtim;
}

uint32_t AttributesForMode(uint32_t attributes, mode_t mode) {
  // Only these two bits are carried over, and a folder keeps its read-only bit whatever the mode
  // says. Mode 0440 on a file gives read-only and hidden.
  uint32_t result = attributes & (win9x::kAttrReadOnly | win9x::kAttrHidden);
  if (!(attributes & win9x::kAttrDirectory)) {
    if (mode & S_IWUSR) {
      result &= ~win9x::kAttrReadOnly;
    } else {
      result |= win9x::kAttrReadOnly;
    }
  }
  if (mode & S_IROTH) {
    result &= ~win9x::kAttrHidden;
  } else {
    result |= win9x::kAttrHidden;
  }
  return result;
}

}  // namespace qfuse
