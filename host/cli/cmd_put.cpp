// quillfer put: copies host files, or folder trees, into the image. Each file
// is created (or emptied) through the driver, written in chunks, given the
// host file's modification time and closed; a copy that fails part-way is
// deleted again, so nothing half-written is left looking whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

constexpr uint32_t kChunk = 256u << 10;
constexpr int kMaxDepth = 256;
// Larger files would not fit a fork the driver can change.
constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

struct Putter {
  win9x::IfsVolume& volume;
  Progress progress;
  bool ok = true;
  // The entries this run stored (folder as given, long name as listed) and their sources.
  std::map<std::u16string, std::string> made{};

  void Fail(const std::string& what, const std::string& why) {
    progress.Clear();
    ReportError(what, why);
    ok = false;
  }
};

// The last part of a host path ("dir/" gives "dir").
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A host name as given: the driver refuses what the volume cannot store as it is,
// rather than a copy landing under a name no one asked for.
std::u16string VolumeName(const std::string& hostName) {
  return win9x::Utf8ToUtf16(hostName);
}

std::string Shown(const win9x::VolumePath& path) {
  return DisplayPath(path);
}

// Writes the host file's bytes to the open file; false after reporting.
bool WriteData(Putter& putter, int fd, win9x::IfsFile& file, uint64_t size, const win9x::VolumePath& path) {
  const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(kChunk, std::max<uint64_t>(size, 1)));
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[chunk]);
  uint32_t position = 0;
  const std::string name = win9x::Utf16ToUtf8(path.back());
  for (;;) {
    if (Interrupted()) {
      putter.Fail(Shown(path), "interrupted; copy removed");
      return false;
    }
    const ssize_t got = read(fd, buffer.get(), chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      putter.Fail(Shown(path), std::string("reading the source: ") + std::strerror(errno) + "; copy removed");
      return false;
    }
    if (got == 0) return true;
    if (position + static_cast<uint64_t>(got) > kMaxFileBytes) {
      putter.Fail(Shown(path), "too large for the volume (4 GB or more); copy removed");
      return false;
    }
    uint32_t written = 0;
    const int32_t result =
        win9x::IfsWrite(file, position, buffer.get(), static_cast<uint32_t>(got), &written);
    if (result != 0 || written != static_cast<uint32_t>(got)) {
      putter.Fail(Shown(path), (result != 0 ? ErrorText(result) : "short write") + "; copy removed");
      return false;
    }
    position += written;
    putter.progress.Update(name, position, size);
  }
}

// One host file stored as path (created, or replacing the file there).
void PutFile(Putter& putter, const std::string& source, const win9x::VolumePath& path) {
  const int fd = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    putter.Fail(source, std::strerror(errno));
    if (fd >= 0) close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    putter.Fail(source, "not a plain file, skipped");
    close(fd);
    return;
  }
  (void)fcntl(fd, F_SETFL, 0);
  win9x::IfsFile file;
  int32_t result =
      win9x::IfsOpen(putter.volume, path, win9x::kActionCreateAlways, win9x::kAccessReadWrite, &file);
  if (result != 0) {
    win9x::FindEntry entry;
    const bool folder = win9x::IfsStat(putter.volume, path, &entry) == 0 && entry.isDirectory();
    putter.Fail(Shown(path),
                folder ? "a folder is in the way" : NameErrorText(putter.volume, result, path.back()));
    close(fd);
    return;
  }
  bool ok = WriteData(putter, fd, file, static_cast<uint64_t>(st.st_size), path);
  close(fd);
  putter.progress.Clear();
  if (ok) {
    result = win9x::IfsSetFileTime(file, win9x::kSetModificationTime, win9x::UnixToDosTime(st.st_mtime));
    if (result != 0) putter.Fail(Shown(path), "setting the time: " + ErrorText(result) + "; copy removed");
    ok = result == 0;
  }
  result = win9x::IfsClose(file);
  if (ok && result != 0) {
    putter.Fail(Shown(path), ErrorText(result) + "; copy removed");
    ok = false;
  }
  if (!ok) (void)win9x::IfsDelete(putter.volume, path);
}

void PutTree(Putter& putter, const std::string& source, const win9x::VolumePath& folder, int depth);

// The entry path reaches, as the folder of path and the entry's listed long name;
// empty when there is none.
std::u16string EntryKey(Putter& putter, const win9x::VolumePath& path) {
  win9x::FindEntry entry;
  if (path.empty() || win9x::IfsStat(putter.volume, path, &entry) != 0) return {};
  std::u16string key;
  for (size_t i = 0; i + 1 < path.size(); ++i) key += path[i] + u'/';
  return key + entry.longName;
}

// Two sources of one run whose names the volume takes for one (Index.html and
// index.html): the second would replace or merge into the first, so it is
// reported and left out.
bool Collides(Putter& putter, const std::string& source, const win9x::VolumePath& path) {
  const auto earlier = putter.made.find(EntryKey(putter, path));
  if (earlier == putter.made.end()) return false;
  putter.Fail(source, "has the same name on this volume as " + earlier->second + " (" + Shown(path) +
                          "), copied before it; not copied");
  return true;
}

void Remember(Putter& putter, const std::string& source, const win9x::VolumePath& path) {
  const std::u16string key = EntryKey(putter, path);
  if (!key.empty()) putter.made.emplace(key, source);
}

// One host entry stored as path: a file, or with -r a folder and what it holds.
void PutEntry(Putter& putter, const std::string& source, const win9x::VolumePath& path, bool recursive,
              int depth) {
  struct stat st {};
  if (lstat(source.c_str(), &st) != 0) {
    putter.Fail(source, std::strerror(errno));
    return;
  }
  if (Collides(putter, source, path)) return;
  if (!S_ISDIR(st.st_mode)) {
    if (S_ISLNK(st.st_mode) && depth > 0) {
      putter.Fail(source, "symbolic link, skipped");
      return;
    }
    PutFile(putter, source, path);
    Remember(putter, source, path);
    return;
  }
  if (!recursive) {
    putter.Fail(source, "is a folder (use put -r)");
    return;
  }
  const int32_t made = win9x::IfsMakeFolder(putter.volume, path);
  if (made != 0 && win9x::IfsCheckFolder(putter.volume, path) != 0) {
    putter.Fail(Shown(path), NameErrorText(putter.volume, made, path.back()));
    return;
  }
  Remember(putter, source, path);
  PutTree(putter, source, path, depth + 1);
}

void PutTree(Putter& putter, const std::string& source, const win9x::VolumePath& folder, int depth) {
  if (depth > kMaxDepth) {
    putter.Fail(source, "folders nested too deep");
    return;
  }
  DIR* dir = opendir(source.c_str());
  if (dir == nullptr) {
    putter.Fail(source, std::strerror(errno));
    return;
  }
  std::vector<std::string> names;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (Interrupted()) return;
    win9x::VolumePath path = folder;
    path.push_back(VolumeName(name));
    PutEntry(putter, source + "/" + name, path, true, depth);
  }
}

// What the sources will take on the volume, counted before anything is
// written: a copy that cannot fit is refused at once rather than after
// writing gigabytes.
struct Needs {
  uint64_t blocks = 0;   // the data, each file rounded up to allocation blocks
  uint64_t entries = 0;  // files and folders to be made
  std::string tooLarge;  // the first file of 4 GB or more
};

void CountNeeds(const std::string& source, bool recursive, int depth, uint64_t blockBytes, Needs* needs) {
  struct stat st {};
  if (lstat(source.c_str(), &st) != 0) return;  // the copy reports it
  // A link named on the command line is followed, as put copies it; links
  // further down are skipped.
  if (S_ISLNK(st.st_mode) && (depth > 0 || stat(source.c_str(), &st) != 0)) return;
  ++needs->entries;
  if (S_ISREG(st.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxFileBytes && needs->tooLarge.empty()) needs->tooLarge = source;
    needs->blocks += (size + blockBytes - 1) / blockBytes;
    return;
  }
  if (!S_ISDIR(st.st_mode) || !recursive || depth >= kMaxDepth) return;
  DIR* dir = opendir(source.c_str());
  if (dir == nullptr) return;
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name != "." && name != "..") CountNeeds(source + "/" + name, true, depth + 1, blockBytes, needs);
  }
  closedir(dir);
}

// False after reporting when the copy cannot fit. Besides the data, each new
// entry is given one allocation block: its catalog record and thread take
// about 600 bytes of a catalog node, and the catalog grows a node (at least a
// block) at a time. A file replaced is counted as if new.
bool CheckRoom(Session& session, const CommandLine& cmd, bool recursive) {
  win9x::IfsDiskInfo disk;
  const int32_t result = win9x::IfsGetDiskInfo(session.volume(), &disk);
  if (result != 0) {
    ReportError(session.image(), ErrorText(result));
    return false;
  }
  const uint64_t blockBytes = std::max<uint64_t>(disk.clusterBytes(), 512);
  Needs needs;
  for (size_t i = 1; i + 1 < cmd.positional.size(); ++i) {
    CountNeeds(cmd.positional[i], recursive, 0, blockBytes, &needs);
  }
  if (!needs.tooLarge.empty()) {
    ReportError(needs.tooLarge,
                "too large for the volume (files of 4 GB or more cannot be stored); nothing copied");
    return false;
  }
  const uint64_t wanted = needs.blocks + needs.entries;
  if (wanted > disk.freeClusters) {
    ReportError(session.image(), "not enough free space: the copy needs " + HumanSize(wanted * blockBytes) +
                                     ", the volume has " +
                                     HumanSize(uint64_t{disk.freeClusters} * blockBytes) +
                                     " free; nothing copied");
    return false;
  }
  return true;
}

}  // namespace

int RunPut(const CommandLine& cmd) {
  const bool recursive = cmd.flags.count('r') != 0;
  const win9x::VolumePath target = win9x::SplitVolumePath(cmd.positional.back());
  const size_t sources = cmd.positional.size() - 2;

  Session session;
  if (!session.Open(cmd.positional[0], cmd.options, true)) return kExitFailure;
  if (!CheckRoom(session, cmd, recursive)) {
    (void)session.Close();
    return kExitFailure;
  }
  Putter putter{session.volume(), Progress()};

  const bool intoFolder = win9x::IfsCheckFolder(session.volume(), target) == 0;
  if (!intoFolder && sources > 1) {
    ReportError(DisplayPath(target), "not a folder (several sources go into an existing folder)");
    session.Close();
    return kExitFailure;
  }
  for (size_t i = 1; i + 1 < cmd.positional.size() && !Interrupted(); ++i) {
    const std::string& source = cmd.positional[i];
    win9x::VolumePath path = target;
    if (intoFolder) path.push_back(VolumeName(BaseName(source)));
    if (path.empty()) {
      putter.Fail(source, "cannot replace the root folder");
      continue;
    }
    PutEntry(putter, source, path, recursive, 0);
  }
  const bool closed = session.Close();
  if (Interrupted()) ReportError(session.image(), "interrupted; the changes made so far are kept");
  return putter.ok && closed && !Interrupted() ? kExitOk : kExitFailure;
}

}  // namespace cli
