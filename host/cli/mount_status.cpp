/*
 * Passes one line of text between processes through a file whose name both sides derive from the
 * same source string. The writer replaces the file by a rename, so a reader finds the old line or
 * the new one, not half of one. An unusable folder gives an empty path, which reading and writing
 * both answer with false.
 */
#include "cli/mount_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "win9x/control_client.h"

namespace cli {
namespace {

// 64-bit FNV-1a, wrapping modulo 2^64. The hash names the file, so writer and reader must compute
// it alike.
uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The control device's folder, made 0700 if it is missing; refused unless it
// is this user's, so nobody else can plant or read a status.
bool UsableFolder(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in the folder's place is refused.
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

std::string MountStatusPath(const std::string& source) {
  const std::string device = win9x::ControlDevicePath();
  const size_t slash = device.rfind('/');
  if (slash == std::string::npos || slash == 0) return "";
  const std::string dir = device.substr(0, slash);
  if (!UsableFolder(dir)) return "";
  char name[40];
  std::snprintf(name, sizeof name, "/mount-%016llx", static_cast<unsigned long long>(Fnv1a(source)));
  return dir + name;
}

bool WriteMountStatus(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  const std::string aside = path + ".new";
  const int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string line = text + "\n";
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close can report a delayed write error, so it must succeed before the rename.
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(aside.c_str(), path.c_str()) != 0) {
    unlink(aside.c_str());
    return false;
  }
  return true;
}

bool ReadMountStatus(const std::string& path, std::string* text) {
  if (path.empty()) return false;
  std::ifstream in(path);
  return in && std::getline(in, *text);
}

}  // namespace cli
