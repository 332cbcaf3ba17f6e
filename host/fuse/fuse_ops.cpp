#include "fuse/fuse_ops.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuse/fuse_attr.h"
#include "fuse/fuse_errors.h"
#include "fuse/fuse_ioctl.h"
#include "fuse/fuse_state.h"
#include "fuse/fuse_xattr.h"
#include "win9x/ifs_path.h"

namespace qfuse {
namespace {

constexpr uint32_t kListAll = win9x::kAttrReadOnly | win9x::kAttrHidden | win9x::kAttrSystem |
                              win9x::kAttrDirectory | win9x::kAttrLongNameSearch;

MountState& State() {
  return *static_cast<MountState*>(fuse_get_context()->private_data);
}

// Split at '/' alone: a Linux name may hold a '\', which a Windows path takes as a
// separator, and such a name must be refused, never reach a folder of that name.
win9x::VolumePath PathOf(const char* path) {
  win9x::VolumePath elements;
  const std::string_view text(path);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) elements.push_back(win9x::Utf8ToUtf16(text.substr(start, end - start)));
    start = end + 1;
  }
  return elements;
}

int Fail(int32_t result) {
  return -ErrnoOf(result);
}

// A name with wildcards is taken for a search, which finds nothing; making an
// entry of that name is what was asked, and the volume cannot hold it.
int FailMaking(const win9x::VolumePath& path, int32_t result) {
  if (!path.empty() && win9x::ElementHasWildcards(path.back()) && ErrnoOf(result) == ENOENT) return -EINVAL;
  return Fail(result);
}

OpenFile* HandleOf(MountState& state, const fuse_file_info* fi) {
  return fi == nullptr ? nullptr : state.handles.Get(fi->fh);
}

// While a file is open for writing, its length lives in the open handle: the
// catalog learns it at the next commit. The kernel must never see the old one.
void ApplyOpenLength(MountState& state, const win9x::VolumePath& path, struct stat* st) {
  if (!S_ISREG(st->st_mode)) return;
  const std::shared_ptr<OpenFile> open = state.handles.WritableAt(path);
  if (open == nullptr) return;
  int32_t end = 0;
  if (win9x::IfsSeek(open->file, 2, 0, &end) == 0) {
    st->st_size = static_cast<off_t>(static_cast<uint32_t>(end));
    st->st_blocks = (st->st_size + 511) / 512;
  }
}

int GetAttr(const char* path, struct stat* st, fuse_file_info* /*fi*/) {
  MountState& state = State();
  const win9x::VolumePath p = PathOf(path);
  win9x::FindEntry entry;
  const int32_t result = win9x::IfsStat(state.vol(), p, &entry);
  if (result != 0) return Fail(result);
  // The root has no dates of its own in find data; the volume's are its.
  win9x::FindEntry label;
  if (p.empty() && win9x::IfsVolumeLabel(state.vol(), &label) == 0) {
    entry.creationTime = label.creationTime;
    entry.lastWriteTime = label.lastWriteTime;
  }
  StatOf(state, p, entry, st);
  ApplyOpenLength(state, p, st);
  return 0;
}

// A folder's entries with their attributes, read from the driver in one pass
// when the listing starts and handed out in the kernel's pieces from there, so
// each piece carries its offset and the kernel learns every entry's attributes
// with the listing (readdirplus) instead of looking each one up by name.
struct FolderListing {
  bool filled = false;
  std::vector<std::pair<std::string, struct stat>> entries;
};

int OpenDir(const char* path, fuse_file_info* fi) {
  MountState& state = State();
  win9x::FindEntry entry;
  const int32_t result = win9x::IfsStat(state.vol(), PathOf(path), &entry);
  if (result != 0) return Fail(result);
  if (!entry.isDirectory()) return -ENOTDIR;
  fi->fh = reinterpret_cast<uint64_t>(new FolderListing);
  return 0;
}

int32_t FillListing(MountState& state, const win9x::VolumePath& folder, FolderListing* listing) {
  listing->entries.clear();
  struct stat dir {};
  dir.st_mode = S_IFDIR | 0755;
  listing->entries.emplace_back(".", dir);
  listing->entries.emplace_back("..", dir);
  const int32_t result =
      win9x::IfsListFolder(state.vol(), folder, kListAll, [&](const win9x::FindEntry& entry) {
        win9x::VolumePath child = folder;
        child.push_back(entry.longName);
        struct stat st;
        StatOf(state, child, entry, &st);
        ApplyOpenLength(state, child, &st);
        listing->entries.emplace_back(win9x::Utf16ToUtf8(entry.longName), st);
        return true;
      });
  listing->filled = result == 0;
  return result;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags /*flags*/) {
  MountState& state = State();
  auto* listing = reinterpret_cast<FolderListing*>(fi->fh);
  if (listing == nullptr) return -EBADF;
  if (offset == 0 || !listing->filled) {
    const int32_t result = FillListing(state, PathOf(path), listing);
    if (result != 0) return Fail(result);
  }
  for (size_t i = static_cast<size_t>(std::max<off_t>(offset, 0)); i < listing->entries.size(); ++i) {
    const auto& [name, st] = listing->entries[i];
    const auto plus = i < 2 ? static_cast<fuse_fill_dir_flags>(0) : FUSE_FILL_DIR_PLUS;
    if (fill(buffer, name.c_str(), &st, static_cast<off_t>(i + 1), plus) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char* /*path*/, fuse_file_info* fi) {
  delete reinterpret_cast<FolderListing*>(fi->fh);
  fi->fh = 0;
  return 0;
}

// A new entry is never hidden or locked by its mode (a umask of 077 would hide
// everything); chmod afterwards changes both.
int MakeDir(const char* path, mode_t /*mode*/) {
  MountState& state = State();
  const win9x::VolumePath p = PathOf(path);
  const int32_t result = win9x::IfsMakeFolder(state.vol(), p);
  if (result == 5) {
    win9x::FindEntry entry;
    if (win9x::IfsStat(state.vol(), p, &entry) == 0) return -EEXIST;
  }
  return result == 0 ? 0 : FailMaking(p, result);
}

int RemoveDir(const char* path) {
  MountState& state = State();
  const win9x::VolumePath p = PathOf(path);
  const int32_t result = win9x::IfsRemoveFolder(state.vol(), p);
  if (result == 0) return 0;
  win9x::FindEntry entry;
  const bool exists = win9x::IfsStat(state.vol(), p, &entry) == 0;
  if (exists && !entry.isDirectory()) return -ENOTDIR;
  if (!exists) return -ENOENT;
  if (result == 5 && !p.empty()) {
    bool empty = true;
    (void)win9x::IfsListFolder(state.vol(), p, kListAll, [&](const win9x::FindEntry&) {
      empty = false;
      return false;
    });
    if (!empty) return -ENOTEMPTY;
  }
  if (p.empty()) return -EBUSY;
  return Fail(result);
}

int Unlink(const char* path) {
  MountState& state = State();
  const win9x::VolumePath p = PathOf(path);
  const int32_t result = win9x::IfsDelete(state.vol(), p);
  if (result == 2) {
    win9x::FindEntry entry;
    if (win9x::IfsStat(state.vol(), p, &entry) == 0 && entry.isDirectory()) return -EISDIR;
  }
  return result == 0 ? 0 : Fail(result);
}

// Both paths name one entry (a change of case on a volume that ignores case):
// a rename, never a replacement.
bool SameEntry(MountState& state, const win9x::VolumePath& from, const win9x::VolumePath& to) {
  if (from.size() != to.size()) return false;
  win9x::VolumePath a;
  win9x::VolumePath b;
  if (win9x::IfsConvertPath(state.vol(), from, false, &a) != 0) return false;
  if (win9x::IfsConvertPath(state.vol(), to, false, &b) != 0) return false;
  return a == b;
}

// POSIX rename replaces what is at the destination; the driver never does.
// Replacing is a delete (or removal of an empty folder) and then the rename:
// two requests, so not atomic — a crash between them loses the old entry.
int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags & RENAME_EXCHANGE) return -EINVAL;
  if (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) return -EINVAL;
  MountState& state = State();
  const win9x::VolumePath source = PathOf(from);
  const win9x::VolumePath target = PathOf(to);
  int32_t result = win9x::IfsRename(state.vol(), source, target);
  if (result == 0) {
    state.handles.Renamed(source, target);
    return 0;
  }
  win9x::FindEntry sourceEntry;
  win9x::FindEntry targetEntry;
  const int32_t sourceFound = win9x::IfsStat(state.vol(), source, &sourceEntry);
  if (sourceFound != 0) return Fail(sourceFound);
  if (result != 5 || win9x::IfsStat(state.vol(), target, &targetEntry) != 0 ||
      SameEntry(state, source, target)) {
    return Fail(result);
  }
  if (flags & RENAME_NOREPLACE) return -EEXIST;
  if (sourceEntry.isDirectory() != targetEntry.isDirectory()) {
    return sourceEntry.isDirectory() ? -ENOTDIR : -EISDIR;
  }
  if (targetEntry.isDirectory()) {
    result = win9x::IfsRemoveFolder(state.vol(), target);
    if (result == 5) return -ENOTEMPTY;
  } else {
    result = win9x::IfsDelete(state.vol(), target);
  }
  if (result != 0) return Fail(result);
  result = win9x::IfsRename(state.vol(), source, target);
  if (result != 0) return Fail(result);
  state.handles.Renamed(source, target);
  return 0;
}

int ChangeMode(const char* path, mode_t mode, fuse_file_info* /*fi*/) {
  MountState& state = State();
  const win9x::VolumePath p = PathOf(path);
  if (p.empty()) return 0;
  uint32_t attributes = 0;
  int32_t result = win9x::IfsGetAttributes(state.vol(), p, &attributes);
  if (result != 0) return Fail(result);
  const uint32_t wanted = AttributesForMode(attributes, mode);
  if (wanted == (attributes & (win9x::kAttrReadOnly | win9x::kAttrHidden))) return 0;
  result = win9x::IfsSetAttributes(state.vol(), p, wanted);
  return result == 0 ? 0 : Fail(result);
}

// Everything belongs to the mounting user; giving it to someone else cannot be kept.
int ChangeOwner(const char* path, uid_t uid, gid_t gid, fuse_file_info* /*fi*/) {
  MountState& state = State();
  win9x::FindEntry entry;
  const int32_t result = win9x::IfsStat(state.vol(), PathOf(path), &entry);
  if (result != 0) return Fail(result);
  if (uid != static_cast<uid_t>(-1) && uid != state.uid) return -EPERM;
  if (gid != static_cast<gid_t>(-1) && gid != state.gid) return -EPERM;
  return 0;
}

int SetLength(win9x::IfsFile& file, off_t size) {
  if (size < 0) return -EINVAL;
  if (static_cast<uint64_t>(size) > kMaxFileBytes) return -EFBIG;
  uint32_t written = 0;
  const int32_t result = win9x::IfsWrite(file, static_cast<uint32_t>(size), nullptr, 0, &written);
  return result == 0 ? 0 : Fail(result);
}

int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  MountState& state = State();
  if (OpenFile* open = HandleOf(state, fi)) return SetLength(open->file, size);
  const win9x::VolumePath p = PathOf(path);
  // An open file is cut through its handle, which would otherwise write its
  // own length back at its next commit.
  if (const std::shared_ptr<OpenFile> open = state.handles.WritableAt(p)) return SetLength(open->file, size);
  win9x::IfsFile file;
  int32_t result = win9x::IfsOpen(state.vol(), p, win9x::kActionOpenExisting, win9x::kAccessReadWrite, &file);
  if (result == 2) {
    win9x::FindEntry entry;
    if (win9x::IfsStat(state.vol(), p, &entry) == 0 && entry.isDirectory()) return -EISDIR;
  }
  if (result != 0) return Fail(result);
  const int set = SetLength(file, size);
  result = win9x::IfsClose(file);
  if (set != 0) return set;
  return result == 0 ? 0 : Fail(result);
}

uint8_t AccessOf(int flags) {
  switch (flags & O_ACCMODE) {
    case O_WRONLY:
      return win9x::kAccessWrite;
    case O_RDWR:
      return win9x::kAccessReadWrite;
    default:
      return win9x::kAccessRead;
  }
}

int OpenWith(const char* path, uint8_t action, fuse_file_info* fi) {
  MountState& state = State();
  const win9x::VolumePath p = PathOf(path);
  const bool forWriting = AccessOf(fi->flags) != win9x::kAccessRead;
  uint64_t fh = 0;
  // Shared by every open of the path, so it is opened for writing whenever it
  // can be; a locked file (or a read-only volume) is opened for reading.
  int32_t result =
      state.handles.Open(p, forWriting, action == win9x::kActionCreateNew, &fh, [&](OpenFile* open) {
        uint8_t access = state.readOnly ? win9x::kAccessRead : win9x::kAccessReadWrite;
        int32_t opened = win9x::IfsOpen(state.vol(), p, action, access, &open->file);
        if (opened == 5 && access != win9x::kAccessRead && !forWriting &&
            action == win9x::kActionOpenExisting) {
          access = win9x::kAccessRead;
          opened = win9x::IfsOpen(state.vol(), p, action, access, &open->file);
        }
        open->writable = opened == 0 && access != win9x::kAccessRead;
        return opened;
      });
  if (result == 2 || result == 5) {
    win9x::FindEntry entry;
    if (win9x::IfsStat(state.vol(), p, &entry) == 0 && entry.isDirectory()) return -EISDIR;
  }
  if (result != 0) return action == win9x::kActionOpenExisting ? Fail(result) : FailMaking(p, result);
  fi->fh = fh;
  // O_TRUNC arrives with the open (libfuse asks for atomic truncation), and a
  // replacing create may find the file open already: empty it through the
  // shared handle.
  if (action == win9x::kActionCreateAlways || (forWriting && (fi->flags & O_TRUNC))) {
    const int cut = SetLength(state.handles.Get(fh)->file, 0);
    if (cut != 0) {
      (void)state.handles.Release(fh);
      return cut;
    }
  }
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  return OpenWith(path, win9x::kActionOpenExisting, fi);
}

int Create(const char* path, mode_t /*mode*/, fuse_file_info* fi) {
  uint8_t action = win9x::kActionOpenAlways;
  if (fi->flags & O_EXCL) {
    action = win9x::kActionCreateNew;
  } else if (fi->flags & O_TRUNC) {
    action = win9x::kActionCreateAlways;
  }
  return OpenWith(path, action, fi);
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  MountState& state = State();
  OpenFile* open = HandleOf(state, fi);
  if (open == nullptr) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (static_cast<uint64_t>(offset) >= kMaxFileBytes) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, kMaxFileBytes - static_cast<uint64_t>(offset)));
  size_t done = 0;
  while (done < size) {
    uint32_t got = 0;
    const int32_t result = win9x::IfsRead(open->file, static_cast<uint32_t>(offset + done), buffer + done,
                                          static_cast<uint32_t>(size - done), &got);
    if (result != 0) return done > 0 ? static_cast<int>(done) : Fail(result);
    if (got == 0) break;
    done += got;
  }
  return static_cast<int>(done);
}

int Write(const char* /*path*/, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  MountState& state = State();
  OpenFile* open = HandleOf(state, fi);
  if (open == nullptr) return -EBADF;
  if (offset < 0) return -EINVAL;
  if (size == 0) return 0;
  if (static_cast<uint64_t>(offset) + size > kMaxFileBytes) return -EFBIG;
  uint32_t written = 0;
  const int32_t result = win9x::IfsWrite(open->file, static_cast<uint32_t>(offset), buffer,
                                         static_cast<uint32_t>(size), &written);
  if (result != 0 && written == 0) return Fail(result);
  return static_cast<int>(written);
}

int StatFs(const char* /*path*/, struct statvfs* st) {
  MountState& state = State();
  win9x::IfsDiskInfo info;
  const int32_t result = win9x::IfsGetDiskInfo(state.vol(), &info);
  if (result != 0) return Fail(result);
  std::memset(st, 0, sizeof *st);
  st->f_bsize = static_cast<unsigned long>(info.clusterBytes());
  st->f_frsize = st->f_bsize;
  st->f_blocks = info.totalClusters;
  st->f_bfree = info.freeClusters;
  st->f_bavail = info.freeClusters;
  st->f_namemax = state.maxNameLength;
  return 0;
}

int Commit(MountState& state, const fuse_file_info* fi) {
  OpenFile* open = HandleOf(state, fi);
  if (open == nullptr) return -EBADF;
  if (!state.handles.ForWriting(fi->fh)) return 0;
  const int32_t result = win9x::IfsCommit(open->file);
  return result == 0 ? 0 : Fail(result);
}

int Flush(const char* /*path*/, fuse_file_info* fi) {
  return Commit(State(), fi);
}

// The whole volume is flushed: the file's catalog record and the trees its
// data hangs on must be on the disk for good as well. A failure there is EIO,
// as a disk's own would be.
int SyncVolume(MountState& state) {
  return win9x::IfsFlush(state.vol()) == 0 ? 0 : -EIO;
}

int FileSync(const char* /*path*/, int /*dataOnly*/, fuse_file_info* fi) {
  MountState& state = State();
  const int committed = Commit(state, fi);
  if (committed != 0) return committed;
  return SyncVolume(state);
}

int DirSync(const char* /*path*/, int /*dataOnly*/, fuse_file_info* /*fi*/) {
  return SyncVolume(State());
}

// The driver handle closes with its last user; nobody hears a release's
// answer, and the flush before it reported any failure.
int Release(const char* /*path*/, fuse_file_info* fi) {
  return State().handles.Release(fi->fh) ? 0 : -EBADF;
}

int SetTimes(const char* path, const timespec tv[2], fuse_file_info* /*fi*/) {
  MountState& state = State();
  const win9x::VolumePath p = PathOf(path);
  if (tv[1].tv_nsec == UTIME_OMIT) return 0;
  const int64_t seconds =
      tv[1].tv_nsec == UTIME_NOW ? static_cast<int64_t>(std::time(nullptr)) : tv[1].tv_sec;
  const uint32_t dos = win9x::UnixToDosTime(seconds);
  if (p.empty()) return 0;  // the root keeps the volume's dates
  // An open handle would date the file again when it closes; tell it too.
  if (const std::shared_ptr<OpenFile> open = state.handles.WritableAt(p)) {
    (void)win9x::IfsSetFileTime(open->file, win9x::kSetModificationTime, dos);
  }
  const int32_t result = win9x::IfsSetPathTime(state.vol(), p, win9x::PathTime::kModification, dos);
  if (result != 0) return Fail(result);
  // Linux cannot set a creation date; a copy that keeps an old modification
  // date (cp -a, tar) would otherwise look created after it was last changed,
  // so the creation date moves back to the modification date then.
  uint32_t created = 0;
  if (win9x::IfsGetPathTime(state.vol(), p, win9x::PathTime::kCreation, &created) == 0 &&
      win9x::DosTimeToUnix(created) > win9x::DosTimeToUnix(dos)) {
    (void)win9x::IfsSetPathTime(state.vol(), p, win9x::PathTime::kCreation, dos);
  }
  return 0;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  MountState& state = State();
  if (size == 0) return -EINVAL;
  win9x::IfsFile file;
  const int32_t result =
      win9x::IfsOpen(state.vol(), PathOf(path), win9x::kActionOpenExisting, win9x::kAccessRead, &file);
  if (result != 0) return Fail(result);
  uint32_t got = 0;
  const int32_t read = win9x::IfsRead(file, 0, buffer, static_cast<uint32_t>(size - 1), &got);
  (void)win9x::IfsClose(file);
  if (read != 0) return Fail(read);
  buffer[got] = '\0';
  return 0;
}

// A symbolic link as Mac OS X keeps one on HFS Plus: a file of type "slnk" and
// creator "rhap" whose data fork is the target.
int SymLink(const char* target, const char* linkPath) {
  MountState& state = State();
  if (!state.hfsPlus) return -EPERM;
  const win9x::VolumePath p = PathOf(linkPath);
  const size_t length = std::strlen(target);
  if (length == 0 || length > kMaxLinkTarget) return -ENAMETOOLONG;
  win9x::IfsFile file;
  int32_t result = win9x::IfsOpen(state.vol(), p, win9x::kActionCreateNew, win9x::kAccessReadWrite, &file);
  if (result != 0) return FailMaking(p, result);
  uint32_t written = 0;
  result = win9x::IfsWrite(file, 0, target, static_cast<uint32_t>(length), &written);
  if (result == 0 && written != length) result = 39;
  const int32_t closed = win9x::IfsClose(file);
  if (result == 0) result = closed;
  if (result == 0) result = win9x::IfsSetTypeCreator(state.vol(), p, kLinkType, kLinkCreator);
  if (result != 0) {
    (void)win9x::IfsDelete(state.vol(), p);
    return Fail(result);
  }
  return 0;
}

int IoControl(const char* /*path*/, unsigned int cmd, void* /*arg*/, fuse_file_info* fi, unsigned int flags,
              void* data) {
  MountState& state = State();
  if (cmd != kTypeQueryIoctl || (flags & FUSE_IOCTL_DIR)) return -ENOTTY;
  OpenFile* open = HandleOf(state, fi);
  if (open == nullptr) return -EBADF;
  // The buffer goes to the driver's read handler as the editor hands it over.
  uint32_t got = 0;
  const int32_t result = win9x::IfsRead(open->file, 0, data, kTypeQuerySize, &got);
  if (result != 0) return Fail(result);
  if (got < kTypeQuerySize) std::memset(static_cast<uint8_t*>(data) + got, 0, kTypeQuerySize - got);
  return 0;
}

int SetXattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  return SetMacAttribute(State(), PathOf(path), name, value, size, flags);
}

int GetXattr(const char* path, const char* name, char* value, size_t size) {
  return GetMacAttribute(State(), PathOf(path), name, value, size);
}

int ListXattr(const char* path, char* list, size_t size) {
  return ListMacAttributes(State(), PathOf(path), list, size);
}

int RemoveXattr(const char* path, const char* name) {
  return RemoveMacAttribute(State(), PathOf(path), name);
}

void* Init(fuse_conn_info* conn, fuse_config* config) {
  // Listings always carry the attributes: a lookup by name costs the driver
  // far more than the listing's own pass through the folder.
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  conn->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  config->use_ino = 0;
  // Every change reaches the volume through this mount, and the kernel drops
  // what it cached for an entry this mount changes; a listing of a large folder
  // can take seconds, and its entries should still be known to the stat calls
  // that follow (ls -l).
  config->entry_timeout = 10.0;
  config->attr_timeout = 10.0;
  config->negative_timeout = 0.0;
  // Files deleted while open are renamed aside until their last close: the
  // driver refuses to delete an open file.
  config->hard_remove = 0;
  // A file opened again keeps what the kernel cached of it when its size and
  // modification time are unchanged: a second read of a large file then comes
  // from memory instead of through here. Writes through this mount reach the
  // cache themselves; a name that came to stand for another file (a new entry
  // took it) shows other dates or size and is read afresh.
  config->auto_cache = 1;
  return fuse_get_context()->private_data;
}

void Destroy(void* data) {
  MountState& state = *static_cast<MountState*>(data);
  state.handles.TakeAll();  // closes every driver handle still open
  if (state.volume == nullptr || !state.volume->mounted) return;
  if (state.beforeFlush) state.beforeFlush();
  const int32_t flushed = win9x::IfsFlush(state.vol());
  const int32_t disconnected = win9x::IfsDisconnect(state.volume);
  state.unmountResult = flushed != 0 ? flushed : disconnected;
  state.unmounted = true;
}

fuse_operations MakeOperations() {
  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.symlink = SymLink;
  ops.rename = Rename;
  ops.chmod = ChangeMode;
  ops.chown = ChangeOwner;
  ops.truncate = Truncate;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.statfs = StatFs;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = FileSync;
  ops.setxattr = SetXattr;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;
  ops.removexattr = RemoveXattr;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.fsyncdir = DirSync;
  ops.init = Init;
  ops.destroy = Destroy;
  ops.create = Create;
  ops.utimens = SetTimes;
  ops.ioctl = IoControl;
  return ops;
}

}  // namespace

const fuse_operations& MountOperations() {
  static const fuse_operations ops = MakeOperations();
  return ops;
}

}  // namespace qfuse
