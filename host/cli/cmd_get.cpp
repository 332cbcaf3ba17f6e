// quillfer get: copies a file, or a folder tree, out of the image. Names come
// from a hostile image: every name is checked before it becomes a host path,
// each is created relative to its parent folder's descriptor, and nothing
// inside DEST that is a symbolic link (or anything but a plain file or folder)
// is followed or written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_paths.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

constexpr uint32_t kChunk = 256u << 10;
constexpr int kMaxDepth = 256;
constexpr size_t kHostNameMax = 255;  // bytes

struct Copier {
  win9x::IfsVolume& volume;
  Progress progress;
  bool ok = true;

  void Fail(const win9x::VolumePath& path, const std::string& why) {
    progress.Clear();
    ReportError(DisplayPath(path), why);
    ok = false;
  }
};

// The host name for an entry, or empty with *why set when it cannot be one.
std::string HostName(const std::u16string& longName, std::string* why) {
  const std::string name = win9x::Utf16ToUtf8(longName);
  if (name.empty() || name == "." || name == "..") {
    *why = "unsafe name, skipped";
    return std::string();
  }
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
    *why = "name with a slash, skipped";
    return std::string();
  }
  if (name.size() > kHostNameMax) {
    *why = "name too long for the host, skipped";
    return std::string();
  }
  return name;
}

void SetTimes(int fd, const win9x::FindEntry& entry) {
  if (entry.lastWriteTime == 0) return;
  timespec times[2] = {};
  times[0].tv_sec = static_cast<time_t>(
      win9x::Win32TimeToUnix(entry.lastAccessTime ? entry.lastAccessTime : entry.lastWriteTime));
  times[1].tv_sec = static_cast<time_t>(win9x::Win32TimeToUnix(entry.lastWriteTime));
  futimens(fd, times);
}

// Opens (creating or truncating) a plain file for writing. With follow clear the
// name must not be a symbolic link; a FIFO or device there is refused rather
// than opened for writing (which could block or write to a device).
int OpenTarget(int dirfd, const std::string& name, bool follow, std::string* why) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
  if (!follow) flags |= O_NOFOLLOW;
  const int fd = openat(dirfd, name.c_str(), flags, 0644);
  if (fd < 0) {
    *why = errno == ELOOP ? "a symbolic link is in the way, not followed" : std::strerror(errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *why = "something other than a file is in the way";
    return -1;
  }
  // Only a file that has bytes is emptied: ext4 writes back on close any file
  // truncated to nothing, which for a new file is a disk write per copied file.
  if ((st.st_size != 0 && ftruncate(fd, 0) != 0) || fcntl(fd, F_SETFL, 0) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// The fork's bytes to fd; false after reporting a failure (nothing is said
// about fd itself, which the caller cleans up).
bool CopyData(Copier& copier, const win9x::VolumePath& path, const std::string& shown, int fd,
              const std::string& target) {
  win9x::IfsFile file;
  int32_t result = win9x::IfsOpen(copier.volume, path, win9x::kActionOpenExisting, win9x::kAccessRead, &file);
  if (result != 0) {
    copier.Fail(path, ErrorText(result));
    return false;
  }
  // Not zeroed: only bytes read into it are written out.
  const uint32_t chunk = std::min<uint32_t>(kChunk, std::max<uint32_t>(file.size, 1));
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk]);
  uint32_t position = 0;
  bool ok = true;
  while (position < file.size) {
    uint32_t got = 0;
    result = win9x::IfsRead(file, position, buffer.get(), std::min(chunk, file.size - position), &got);
    if (result != 0) {
      copier.Fail(path, ErrorText(result) + (target.empty() ? "" : "; copy removed"));
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(fd, buffer.get(), got)) {
      const std::string why = std::strerror(errno);
      copier.Fail(path, target.empty() ? "standard output: " + why : target + ": " + why + "; copy removed");
      ok = false;
      break;
    }
    position += got;
    copier.progress.Update(shown, position, file.size);
  }
  copier.progress.Clear();
  win9x::IfsClose(file);
  return ok;
}

// A copy is complete and carries the Mac time, or it is not there at all: a
// file cut short by a read error would look whole once it had the right time.
void CopyFile(Copier& copier, const win9x::VolumePath& path, const win9x::FindEntry& entry, int dirfd,
              const std::string& name, bool follow) {
  std::string why;
  const int fd = OpenTarget(dirfd, name, follow, &why);
  if (fd < 0) {
    copier.Fail(path, name + ": " + why);
    return;
  }
  if (CopyData(copier, path, win9x::Utf16ToUtf8(entry.longName), fd, name)) {
    SetTimes(fd, entry);
    close(fd);
    return;
  }
  close(fd);
  unlinkat(dirfd, name.c_str(), 0);
}

// Makes (or reuses) the folder `name` in dirfd and opens it; -1 on failure.
int OpenFolder(int dirfd, const std::string& name, std::string* why) {
  if (mkdirat(dirfd, name.c_str(), 0755) != 0 && errno != EEXIST) {
    *why = std::strerror(errno);
    return -1;
  }
  const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *why = (errno == ELOOP || errno == ENOTDIR) ? "something other than a folder is in the way"
                                                : std::strerror(errno);
  }
  return fd;
}

void CopyTree(Copier& copier, const win9x::VolumePath& folder, int dirfd, int depth) {
  if (depth > kMaxDepth) {
    copier.Fail(folder, "folders nested too deep (damaged volume?)");
    return;
  }
  std::vector<win9x::FindEntry> entries;
  const uint32_t attributes = win9x::kAttrReadOnly | win9x::kAttrHidden | win9x::kAttrSystem |
                              win9x::kAttrDirectory | win9x::kAttrLongNameSearch;
  const int32_t result =
      win9x::IfsListFolder(copier.volume, folder, attributes, [&](const win9x::FindEntry& e) {
        entries.push_back(e);
        return true;
      });
  if (result != 0) {
    copier.Fail(folder, ErrorText(result));
    return;
  }
  std::set<std::string> taken;
  for (const auto& entry : entries) {
    win9x::VolumePath path = folder;
    path.push_back(entry.longName);
    std::string why;
    const std::string name = HostName(entry.longName, &why);
    if (name.empty()) {
      copier.Fail(path, why);
      continue;
    }
    if (!taken.insert(name).second) {
      copier.Fail(path, "same name as an earlier entry, skipped");
      continue;
    }
    if (!entry.isDirectory()) {
      CopyFile(copier, path, entry, dirfd, name, false);
      continue;
    }
    const int child = OpenFolder(dirfd, name, &why);
    if (child < 0) {
      copier.Fail(path, name + ": " + why);
      continue;
    }
    CopyTree(copier, path, child, depth + 1);
    SetTimes(child, entry);
    close(child);
  }
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One entry into the existing folder dirfd under its own name.
void CopyInto(Copier& copier, const Operand& o, int dirfd, bool recursive) {
  std::string why;
  if (!o.entry.isDirectory()) {
    const std::string name = HostName(o.entry.longName, &why);
    if (name.empty()) {
      copier.Fail(o.path, why);
      return;
    }
    CopyFile(copier, o.path, o.entry, dirfd, name, false);
    return;
  }
  if (!recursive) {
    copier.Fail(o.path, "is a folder (use get -r)");
    return;
  }
  if (o.path.empty()) {  // the root's contents go straight in
    CopyTree(copier, o.path, dirfd, 0);
    return;
  }
  const std::string name = HostName(o.entry.longName, &why);
  const int target = name.empty() ? -1 : OpenFolder(dirfd, name, &why);
  if (target < 0) {
    copier.Fail(o.path, name.empty() ? why : name + ": " + why);
    return;
  }
  CopyTree(copier, o.path, target, 0);
  SetTimes(target, o.entry);
  close(target);
}

// The one named PATH to DEST that is not an existing folder: DEST becomes the copy.
void CopyAs(Copier& copier, const Operand& o, const std::string& dest, bool recursive) {
  if (!o.entry.isDirectory()) {
    CopyFile(copier, o.path, o.entry, AT_FDCWD, dest, true);
    return;
  }
  if (!recursive) {
    copier.Fail(o.path, "is a folder (use get -r)");
    return;
  }
  int target = -1;
  if (mkdir(dest.c_str(), 0755) != 0 ||
      (target = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
    copier.progress.Clear();
    ReportError(dest, std::strerror(errno));
    copier.ok = false;
    return;
  }
  CopyTree(copier, o.path, target, 0);
  if (!o.path.empty()) SetTimes(target, o.entry);
  close(target);
}

}  // namespace

int RunGet(const CommandLine& cmd) {
  const bool recursive = cmd.flags.count('r') != 0;
  const std::string& dest = cmd.positional.back();
  const bool toStdout = dest == "-";

  Session session;
  if (!session.Open(cmd.positional[0], cmd.options)) return kExitFailure;
  Copier copier{session.volume(), Progress()};
  const size_t paths = cmd.positional.size() - 2;

  // Resolve every operand first, so that DEST is judged against all of them.
  std::vector<Operand> operands;
  bool many = paths > 1;
  for (size_t i = 1; i + 1 < cmd.positional.size(); ++i) {
    std::vector<Operand> found;
    bool pattern = false;
    if (!ResolveOperand(session.volume(), cmd.positional[i], MatchAttributes(false), &found, &pattern)) {
      copier.ok = false;
      continue;
    }
    many = many || pattern;
    for (auto& o : found) operands.push_back(std::move(o));
  }

  if (toStdout) {
    for (const Operand& o : operands) {
      if (o.entry.isDirectory()) {
        copier.Fail(o.path, "is a folder (a folder cannot go to standard output)");
        continue;
      }
      CopyData(copier, o.path, win9x::Utf16ToUtf8(o.entry.longName), STDOUT_FILENO, std::string());
    }
    return copier.ok ? kExitOk : kExitFailure;
  }

  if (!IsFolder(dest)) {
    if (many) {
      ReportError(dest, "not a folder (several entries are copied into an existing folder)");
      return kExitFailure;
    }
    if (!operands.empty()) CopyAs(copier, operands[0], dest, recursive);
    return copier.ok ? kExitOk : kExitFailure;
  }
  const int dirfd = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    ReportError(dest, std::strerror(errno));
    return kExitFailure;
  }
  for (const Operand& o : operands) CopyInto(copier, o, dirfd, recursive);
  close(dirfd);
  return copier.ok ? kExitOk : kExitFailure;
}

}  // namespace cli
