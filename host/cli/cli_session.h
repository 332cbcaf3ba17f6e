// One run of the quillfer command against one image: the command line, and the
// image attached as a drive and mounted through the host IFS manager.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/image_lock.h"
#include "win9x/ifs_volume.h"
#include "win9x/ios.h"

namespace cli {

struct GlobalOptions {
  win9x::DriveOptions drive;  // kind, sector size, read-only
  bool resourceForks = false;
  bool truncateLongNames = false;
  bool wait = false;   // --wait: wait for the image's lock instead of failing
  bool force = false;  // --force: write a volume that was not cleanly unmounted
};

struct CommandLine {
  std::string command;
  GlobalOptions options;
  std::set<char> flags;                 // single-letter flags of the subcommand
  std::map<char, std::string> values;   // flags that take a value ("-d DATE")
  std::vector<std::string> positional;  // IMAGE and the rest
  bool help = false;                    // -h or --help
  bool version = false;                 // --version
};

// Splits argv: "--" options for every command anywhere, bundled single-letter
// flags ("-la"), "--" ending the options. False with *error on a bad option.
bool ParseCommandLine(int argc, char** argv, CommandLine* cmd, std::string* error);

// How a session uses the volume. kMount writes unless the volume was not
// cleanly unmounted (then it is read-only, said on standard error) and leaves
// SIGINT and SIGTERM to the mount's own loop.
enum class Access : uint8_t { kRead, kWrite, kMount };

class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Attaches and mounts the image and applies the run's driver options. The
  // reading commands attach it read-only, so the image file is opened for
  // reading only and can never change. A writable session also catches SIGINT
  // and SIGTERM (see Interrupted). On failure reports the one error line
  // itself and returns false.
  // The image is locked first (image_lock.h: shared for reading, exclusive for
  // writing) and stays locked until the session ends. A writable session
  // refuses a volume not marked cleanly unmounted unless --force.
  bool Open(const std::string& image, const GlobalOptions& options, Access access);
  bool Open(const std::string& image, const GlobalOptions& options, bool writable = false) {
    return Open(image, options, writable ? Access::kWrite : Access::kRead);
  }
  // Flushes every change and unmounts the volume cleanly; false after
  // reporting the error line. The destructor unmounts too, without a word.
  bool Close();

  win9x::IfsVolume& volume() { return volume_; }
  const std::string& image() const { return image_; }
  // Whether the volume was attached for writing (a mount may have fallen back).
  bool writable() const { return writable_; }

 private:
  // Declared first so that it is let go last, after the volume is unmounted.
  ImageLock lock_;
  bool writable_ = false;
  win9x::IfsVolume volume_;
  std::string image_;
};

// True once SIGINT or SIGTERM arrived while a writable session was open: the
// writing commands finish the request under way, stop, and exit with 1 after
// Close, so the volume stays consistent.
bool Interrupted();

// Joins a volume path for messages: "/" for the root.
std::string DisplayPath(const win9x::VolumePath& path);

}  // namespace cli
