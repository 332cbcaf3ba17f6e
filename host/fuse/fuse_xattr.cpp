/*
 * Exposes a file's type and creator codes as two extended attributes. Get and set first turn the
 * name into a Which, then fetch both codes through ReadCodes, which stats the path first so that
 * folders are sorted out before the codes are asked for. The volume takes the two codes as a pair,
 * so setting one is a read, a change and a write. Driver results leave here as negative errno
 * values through ErrnoOf.
 */
#include "fuse/fuse_xattr.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

#include "fuse/fuse_errors.h"

namespace qfuse {
namespace {

enum class Which { kNone, kType, kCreator };

Which WhichAttribute(const char* name) {
  if (std::strcmp(name, kTypeAttribute) == 0) return Which::kType;
  if (std::strcmp(name, kCreatorAttribute) == 0) return Which::kCreator;
  return Which::kNone;
}

// The codes of a file; ENODATA for folders (the driver answers 5 for them).
int ReadCodes(MountState& state, const win9x::VolumePath& path, uint8_t type[4], uint8_t creator[4]) {
  win9x::FindEntry entry;
  const int32_t found = win9x::IfsStat(state.vol(), path, &entry);
  if (found != 0) return -ErrnoOf(found);
  if (entry.isDirectory()) return -ENODATA;
  const int32_t result = win9x::IfsGetTypeCreator(state.vol(), path, type, creator);
  return result == 0 ? 0 : -ErrnoOf(result);
}

}  // namespace

int GetMacAttribute(MountState& state, const win9x::VolumePath& path, const char* name, char* value,
                    size_t size) {
  const Which which = WhichAttribute(name);
  if (which == Which::kNone) return -ENODATA;
  uint8_t type[4];
  uint8_t creator[4];
  const int read = ReadCodes(state, path, type, creator);
  if (read != 0) return read;
  // A size of 0 only asks for the length, so value is not touched. Otherwise exactly four bytes
  // are copied, with no terminating NUL.
  if (size == 0) return 4;
  if (size < 4) return -ERANGE;
  std::memcpy(value, which == Which::kType ? type : creator, 4);
  return 4;
}

int SetMacAttribute(MountState& state, const win9x::VolumePath& path, const char* name, const char* value,
                    size_t size, int flags) {
  const Which which = WhichAttribute(name);
  if (which == Which::kNone) return -ENOTSUP;
  // Both codes always exist, so a set that insists on creating finds one.
  if (flags & XATTR_CREATE) return -EEXIST;
  if (size != 4) return -EINVAL;
  uint8_t type[4];
  uint8_t creator[4];
  const int read = ReadCodes(state, path, type, creator);
  // A folder reads as having no such attribute, but setting one there is reported as unsupported.
  if (read == -ENODATA) return -ENOTSUP;
  if (read != 0) return read;
  // Only the named code changes; the other keeps what was just read, because the call below writes
  // both.
  std::memcpy(which == Which::kType ? type : creator, value, 4);
  const int32_t result = win9x::IfsSetTypeCreator(state.vol(), path, type, creator);
  return result == 0 ? 0 : -ErrnoOf(result);
}

int ListMacAttributes(MountState& state, const win9x::VolumePath& path, char* list, size_t size) {
  win9x::FindEntry entry;
  const int32_t found = win9x::IfsStat(state.vol(), path, &entry);
  if (found != 0) return -ErrnoOf(found);
  if (entry.isDirectory()) return 0;
  // sizeof counts each name's terminating NUL, which the list format needs as separator: 14 + 17 =
  // 31 bytes.
  constexpr size_t kNeeded = sizeof kTypeAttribute + sizeof kCreatorAttribute;
  if (size == 0) return static_cast<int>(kNeeded);
  if (size < kNeeded) return -ERANGE;
  std::memcpy(list, kTypeAttribute, sizeof kTypeAttribute);
  std::memcpy(list + sizeof kTypeAttribute, kCreatorAttribute, sizeof kCreatorAttribute);
  return static_cast<int>(kNeeded);
}

int RemoveMacAttribute(MountState& state, const win9x::VolumePath& path, const char* name) {
  (void)state;
  (void)path;
  // A file always has both codes; there is nothing to take away.
  return WhichAttribute(name) == Which::kNone ? -ENODATA : -EPERM;
}

}  // namespace qfuse
