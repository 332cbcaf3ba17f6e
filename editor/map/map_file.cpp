// The editor's two map files. A bad MAC_EMAP.CFG is replaced by an empty one so
// the driver's next load finds a sound file; the bad one is kept beside it.
#include "map/map_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace editor {
namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Up to kExtMapFileSize + 1 bytes: enough to tell a file of the right size.
bool ReadImage(const std::string& path, std::vector<uint8_t>* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->assign(kExtMapFileSize + 1, 0);
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes->resize(got);
  return true;
}

// Loads without touching the disk on failure.
bool DecodeImageFile(const std::string& path, ExtMapFile* map, bool* existed) {
  ResetExtMapFile(map);
  std::vector<uint8_t> bytes;
  *existed = ReadImage(path, &bytes);
  if (!*existed) return false;
  // A longer file is read as its first 14,042 bytes, as the driver reads it.
  if (bytes.size() < kExtMapFileSize || !ExtMapFileImageValid(bytes.data(), kExtMapFileSize)) return false;
  ExtMapFile loaded;
  DecodeExtMapFile(bytes.data(), &loaded);
  // Sound checksum but an impossible count: nothing past the table may be read.
  if (loaded.count > kExtMapMaxLinks) return false;
  *map = loaded;
  return true;
}

}  // namespace

std::string ConfigFolder() {
  if (const char* windir = NonEmptyEnv("QUILLFER_WINDIR")) return WithSlash(windir);
  if (const char* xdg = NonEmptyEnv("XDG_CONFIG_HOME")) return WithSlash(std::string(xdg) + "/quillfer");
  const char* home = NonEmptyEnv("HOME");
  return WithSlash(std::string(home ? home : ".") + "/.config/quillfer");
}

std::string MapFilePath() {
  return ConfigFolder() + kExtMapFileName;
}

std::string DefaultsFilePath() {
  const std::string folder = ProgramFolder();
  const std::string beside = folder + kExtMapDefaultsFileName;
  if (Exists(beside)) return beside;
  const std::string shared = folder + "../share/quillfer/" + kExtMapDefaultsFileName;
  return Exists(shared) ? shared : beside;
}

void MapFileImage(const ExtMapFile& map, uint8_t image[kExtMapFileSize]) {
  EncodeExtMapFile(map, image);
  SealExtMapFile(image);
}

int SaveMapFile(const std::string& path, const ExtMapFile& map) {
  std::vector<uint8_t> image(kExtMapFileSize);
  MapFileImage(map, image.data());
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool whole = done == image.size() && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!whole || !closed || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return -1;
  }
  return 0;
}

int LoadMapFile(const std::string& path, ExtMapFile* map) {
  bool existed = false;
  if (DecodeImageFile(path, map, &existed)) return 0;
  if (existed) rename(path.c_str(), (path + ".bad").c_str());
  ResetExtMapFile(map);
  SaveMapFile(path, *map);
  return -1;
}

int LoadFactoryDefaults(ExtMapFile* map, const std::string& given) {
  bool existed = false;
  if (DecodeImageFile(given.empty() ? DefaultsFilePath() : given, map, &existed)) return 0;
  ResetExtMapFile(map);
  return -1;
}

}  // namespace editor
