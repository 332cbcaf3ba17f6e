#include "cli/cli_session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/cli_text.h"
#include "cli/volume_probe.h"
#include "win9x/ifs_control.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

bool ParseSectorSize(const std::string& text, uint32_t* size) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return false;
  if (value != 512 && value != 1024 && value != 2048 && value != 4096) return false;
  *size = static_cast<uint32_t>(value);
  return true;
}

// The driver answers 11 for every volume it does not take, sound or not. An
// image whose header says HFS or HFS+ but which the driver refused is damaged.
std::string MountFailureText(int32_t result, const std::string& image, const win9x::DriveOptions& drive) {
  if (result == -1) return "the driver refused the drive";
  if (result != 11) return ErrorText(result);
  VolumeProbe probe;
  std::string why;
  if (ProbeVolume(image, drive, &probe, &why)) {
    switch (probe.format) {
      case ProbedFormat::kHfs:
      case ProbedFormat::kHfsPlus:
      case ProbedFormat::kHfsPlusWrapped:
        return "damaged volume";
      default:
        break;
    }
  }
  return ErrorText(result);
}

}  // namespace

bool ParseCommandLine(int argc, char** argv, CommandLine* cmd, std::string* error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (cmd->command.empty()) {
        cmd->command = arg;
      } else {
        cmd->positional.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--floppy") {
      cmd->options.drive.kind = win9x::DriveKind::kFloppy;
    } else if (arg == "--cdrom") {
      cmd->options.drive.kind = win9x::DriveKind::kCdRom;
    } else if (arg == "--read-only") {
      cmd->options.drive.readOnly = true;
    } else if (arg == "--resource-forks") {
      cmd->options.resourceForks = true;
    } else if (arg == "--truncate-long-names") {
      cmd->options.truncateLongNames = true;
    } else if (arg == "--help" || arg == "-h") {
      cmd->flags.insert('h');
    } else if (arg == "--sector-size" || arg.rfind("--sector-size=", 0) == 0) {
      std::string value;
      if (arg == "--sector-size") {
        if (i + 1 >= argc) {
          *error = "--sector-size needs a value";
          return false;
        }
        value = argv[++i];
      } else {
        value = arg.substr(std::strlen("--sector-size="));
      }
      if (!ParseSectorSize(value, &cmd->options.drive.sectorSize)) {
        *error = "sector size must be 512, 1024, 2048 or 4096";
        return false;
      }
    } else if (arg[1] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      for (size_t k = 1; k < arg.size(); ++k) cmd->flags.insert(arg[k]);
    }
  }
  // A sector size names a hard disk unless the kind says otherwise.
  return true;
}

Session::~Session() {
  if (volume_.mounted) win9x::IfsDisconnect(&volume_);
}

bool Session::Open(const std::string& image, const GlobalOptions& options) {
  image_ = image;
  struct stat st {};
  if (stat(image.c_str(), &st) != 0) {
    ReportError(image, errno == ENOENT ? "no such image" : std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ReportError(image, "is a folder, not an image");
    return false;
  }
  if (!win9x::EnsureDriverLoaded()) {
    ReportError(image, "the driver did not start");
    return false;
  }

  win9x::DriveOptions drive = options.drive;
  std::string why;
  int number = win9x::AttachImage(image, drive, &why);
  if (number < 0 && !drive.readOnly) {
    // An image we may only read is still worth reading.
    drive.readOnly = true;
    std::string again;
    number = win9x::AttachImage(image, drive, &again);
  }
  if (number < 0) {
    ReportError(image, why.empty() ? "cannot attach the image" : why);
    return false;
  }
  readOnly_ = drive.readOnly || drive.kind == win9x::DriveKind::kCdRom;

  const int32_t result = win9x::IfsMount(number, &volume_);
  if (result != 0) {
    ReportError(image, MountFailureText(result, image, drive));
    return false;
  }

  // The first mount loaded MAC_EMAP.CFG; the options asked for now go on top.
  ExtMapOptions extra = 0;
  if (options.resourceForks) extra |= kOptionShowResourceForks;
  if (options.truncateLongNames) extra |= kOptionTruncateLongNames;
  if (extra != 0 && !win9x::AddDriverOptions(extra)) {
    ReportError(image, "the driver refused the options");
    return false;
  }
  return true;
}

std::string DisplayPath(const win9x::VolumePath& path) {
  if (path.empty()) return "/";
  std::string text;
  for (const auto& element : path) {
    text += '/';
    text += win9x::Utf16ToUtf8(element);
  }
  return text;
}

}  // namespace cli
