/*
 * Chooses where the journal belonging to a disk image is kept, and tells whether a journal holds a
 * recorded change. An existing journal wins over a new place, first beside the image and then in
 * the user's state folder, so it is found again even if folder permissions have changed since. An
 * empty path means there is no usable place, and the check for a change answers false for it.
 */
#include "cli/companion_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "format/journal_codec.h"

namespace cli {

namespace {

// lstat makes a symbolic link count as existing even if its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Relative values are passed over, since the result would then depend on the working directory.
std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/quillfer/journals";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return {};
  return std::string(home) + "/.local/state/quillfer/journals";
}

// For "/a/b" this makes "/a" and then "/a/b"; folders already there are accepted.
bool MakeFolders(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::string CompanionPathFor(const std::string& image) {
  char resolved[PATH_MAX];
  const std::string full = realpath(image.c_str(), resolved) != nullptr ? std::string(resolved) : image;
  const std::string beside = full + "-journal";
  std::string state;
  const std::string folder = StateFolder();
  if (!folder.empty()) {
    std::string flat = full;
    for (char& c : flat) {
      // The whole path becomes one file name, "/d/x.img" giving "%d%x.img-journal", so images of
      // the same name in different folders stay apart.
      if (c == '/') c = '%';
    }
    state = folder + "/" + flat + "-journal";
  }
  if (Exists(beside)) return beside;
  if (!state.empty() && Exists(state)) return state;
  struct stat st;
  const bool device = stat(full.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  const size_t slash = full.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : full.substr(0, slash));
  // A block device does not get a new journal beside it, even where its folder is writable.
  if (!device && access(dir.c_str(), W_OK) == 0) return beside;
  if (state.empty() || !MakeFolders(folder)) return {};
  return state;
}

bool CompanionHoldsChange(const std::string& companion) {
  if (companion.empty()) return false;
  const int fd = open(companion.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t header[512] = {};
  const ssize_t n = pread(fd, header, sizeof(header), 0);
  close(fd);
  JournalHeaderFields fields;
  // A short read counts as no change, and so do equal start and end positions.
  return n == static_cast<ssize_t>(sizeof(header)) && DecodeJournalHeaderFields(header, &fields) &&
         fields.start != fields.end;
}

}  // namespace cli
