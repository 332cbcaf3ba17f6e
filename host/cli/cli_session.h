// One run of the quillfer command against one image: the command line, and the
// image attached as a drive and mounted through the host IFS manager.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "win9x/ifs_volume.h"
#include "win9x/ios.h"

namespace cli {

struct GlobalOptions {
  win9x::DriveOptions drive;  // kind, sector size, read-only
  bool resourceForks = false;
  bool truncateLongNames = false;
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
  bool Open(const std::string& image, const GlobalOptions& options, bool writable = false);
  // Flushes every change and unmounts the volume cleanly; false after
  // reporting the error line. The destructor unmounts too, without a word.
  bool Close();

  win9x::IfsVolume& volume() { return volume_; }
  const std::string& image() const { return image_; }

 private:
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
