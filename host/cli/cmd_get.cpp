// quillfer get: copies a file, or a folder tree, out of the image. Names come
// from a hostile image: every name is checked before it becomes a host path,
// each is created relative to its parent folder's descriptor, and nothing
// inside DEST that is a symbolic link (or anything but a plain file or folder)
// is followed or written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

constexpr uint32_t kChunk = 1u << 20;
constexpr uint64_t kProgressMinimum = 4u << 20;
constexpr int kMaxDepth = 256;
constexpr size_t kHostNameMax = 255;  // bytes

class Progress {
 public:
  Progress() : enabled_(isatty(STDERR_FILENO) != 0) {}
  void Update(const std::string& name, uint64_t done, uint64_t total) {
    if (!enabled_ || total < kProgressMinimum) return;
    std::fprintf(stderr, "\r\033[K%s  %3d%%  %s of %s", name.c_str(), static_cast<int>(done * 100 / total),
                 HumanSize(done).c_str(), HumanSize(total).c_str());
    shown_ = true;
  }
  void Clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
};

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
  if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0) {
    *why = std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

void CopyFile(Copier& copier, const win9x::VolumePath& path, const win9x::FindEntry& entry, int dirfd,
              const std::string& name, bool follow) {
  win9x::IfsFile file;
  int32_t result = win9x::IfsOpen(copier.volume, path, win9x::kActionOpenExisting, win9x::kAccessRead, &file);
  if (result != 0) {
    copier.Fail(path, ErrorText(result));
    return;
  }
  std::string why;
  const int fd = OpenTarget(dirfd, name, follow, &why);
  if (fd < 0) {
    win9x::IfsClose(file);
    copier.Fail(path, name + ": " + why);
    return;
  }
  std::vector<uint8_t> buffer(kChunk);
  uint32_t position = 0;
  const std::string shown = win9x::Utf16ToUtf8(entry.longName);
  while (position < file.size) {
    uint32_t got = 0;
    result = win9x::IfsRead(file, position, buffer.data(), kChunk, &got);
    if (result != 0) {
      copier.Fail(path, ErrorText(result));
      break;
    }
    if (got == 0) break;
    if (!WriteAll(fd, buffer.data(), got)) {
      copier.Fail(path, name + ": " + std::strerror(errno));
      break;
    }
    position += got;
    copier.progress.Update(shown, position, file.size);
  }
  copier.progress.Clear();
  SetTimes(fd, entry);
  close(fd);
  win9x::IfsClose(file);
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

}  // namespace

int RunGet(const CommandLine& cmd) {
  for (char flag : cmd.flags) {
    if (flag != 'r') {
      ReportError("get", std::string("unknown flag -") + flag);
      return kExitUsage;
    }
  }
  if (cmd.positional.size() != 3) {
    ReportError("get", "expects IMAGE PATH DEST");
    return kExitUsage;
  }
  const bool recursive = cmd.flags.count('r') != 0;
  const std::string& dest = cmd.positional[2];

  Session session;
  if (!session.Open(cmd.positional[0], cmd.options)) return kExitFailure;
  const win9x::VolumePath path = win9x::SplitVolumePath(cmd.positional[1]);
  win9x::FindEntry entry;
  const int32_t result = win9x::IfsStat(session.volume(), path, &entry);
  if (result != 0) {
    ReportError(DisplayPath(path), ErrorText(result));
    return kExitFailure;
  }
  Copier copier{session.volume(), Progress()};
  std::string why;

  if (!entry.isDirectory()) {
    if (!IsFolder(dest)) {
      CopyFile(copier, path, entry, AT_FDCWD, dest, true);
      return copier.ok ? kExitOk : kExitFailure;
    }
    const std::string name = HostName(entry.longName, &why);
    if (name.empty()) {
      ReportError(DisplayPath(path), why);
      return kExitFailure;
    }
    const int dirfd = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
      ReportError(dest, std::strerror(errno));
      return kExitFailure;
    }
    CopyFile(copier, path, entry, dirfd, name, false);
    close(dirfd);
    return copier.ok ? kExitOk : kExitFailure;
  }

  if (!recursive) {
    ReportError(DisplayPath(path), "is a folder (use get -r)");
    return kExitFailure;
  }
  // Into an existing folder the tree goes under its own name (the root's
  // contents go straight in); otherwise DEST becomes the copy.
  int target = -1;
  bool setTimes = true;
  if (IsFolder(dest)) {
    const int parent = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
      ReportError(dest, std::strerror(errno));
      return kExitFailure;
    }
    if (path.empty()) {
      target = parent;
      setTimes = false;
    } else {
      const std::string name = HostName(entry.longName, &why);
      target = name.empty() ? -1 : OpenFolder(parent, name, &why);
      close(parent);
      if (target < 0) {
        ReportError(DisplayPath(path), why);
        return kExitFailure;
      }
    }
  } else {
    if (mkdir(dest.c_str(), 0755) != 0 ||
        (target = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0) {
      ReportError(dest, std::strerror(errno));
      return kExitFailure;
    }
  }
  CopyTree(copier, path, target, 0);
  if (setTimes && !path.empty()) SetTimes(target, entry);
  close(target);
  return copier.ok ? kExitOk : kExitFailure;
}

}  // namespace cli
