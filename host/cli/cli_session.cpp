#include "cli/cli_session.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/cli_text.h"
#include "cli/cli_usage.h"
#include "cli/companion_path.h"
#include "cli/volume_probe.h"
#include "format/result.h"
#include "journal/transaction.h"
#include "win9x/ifs_control.h"
#include "win9x/ifs_path.h"
#include "win9x/ios.h"

namespace cli {
namespace {

bool ParseSectorSize(const std::string& text, uint32_t* size) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return false;
  // The driver reads volumes on 512- and 2048-byte sectors; other sizes attach
  // but no volume would ever be found on them.
  if (value != 512 && value != 2048) return false;
  *size = static_cast<uint32_t>(value);
  return true;
}

// The driver answers 11 for every volume it does not take, sound or not. An
// image whose header says HFS or HFS+ but which the driver refused is damaged;
// for some refusals the image shows what would have worked.
std::string MountFailureText(int32_t result, const std::string& image, const win9x::DriveOptions& drive) {
  if (result == -1) return "the driver refused the drive";
  if (result != 11) return ErrorText(result);
  VolumeProbe probe;
  std::string why;
  if (!ProbeVolume(image, drive, &probe, &why)) return ErrorText(result);
  if (probe.journal == ProbedJournal::kDamaged) return ErrorText(kErrJournalDamaged);
  // A read-only open replays the journal in memory, which holds only so much.
  if (probe.journal == ProbedJournal::kPending && drive.readOnly &&
      probe.journalBytes > uint64_t{kJournalStoreBlocks} * 512) {
    return "its journal holds an interrupted change too large to replay in memory for a read-only open; a "
           "command that writes finishes it on the disk";
  }
  switch (probe.format) {
    case ProbedFormat::kHfs:
    case ProbedFormat::kHfsPlus:
    case ProbedFormat::kHfsPlusWrapped:
      return "damaged volume";
    case ProbedFormat::kHfsx:
      return ErrorText(result) + " (it is case-sensitive HFS Plus, HFSX, which this version does not read)";
    default:
      break;
  }
  if (probe.otherMapSectorSize != 0) {
    const std::string size = std::to_string(probe.otherMapSectorSize);
    return ErrorText(result) + " (an Apple partition map with " + size + "-byte blocks: try --sector-size " +
           size + ")";
  }
  return ErrorText(result);
}

// The image's name is in the line already; the attach error repeats it.
std::string WithoutImageName(const std::string& why, const std::string& image) {
  const std::string prefix = image + ": ";
  return why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why;
}

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int /*signal*/) {
  g_interrupted = 1;
}

// Requests run to their end; the command looks at the flag between them.
void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Takes the value of a flag that has one: the rest of the argument, else the next.
bool TakeFlagValue(char flag, const std::string& arg, size_t at, int argc, char** argv, int* i,
                   CommandLine* cmd, std::string* error) {
  if (at + 1 < arg.size()) {
    cmd->values[flag] = arg.substr(at + 1);
    return true;
  }
  if (*i + 1 >= argc) {
    *error = std::string("-") + flag + " needs a value";
    return false;
  }
  cmd->values[flag] = argv[++*i];
  return true;
}

}  // namespace

bool Interrupted() {
  return g_interrupted != 0;
}

namespace {

bool TakesFlag(const std::string& command, char letter) {
  const CommandSpec* found = FindCommand(command);
  return found != nullptr && found->flags != nullptr && std::strchr(found->flags, letter) != nullptr;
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
    } else if (arg == "--wait") {
      cmd->options.wait = true;
    } else if (arg == "--force") {
      cmd->options.force = true;
    } else if (arg == "--help" || (arg == "-h" && !TakesFlag(cmd->command, 'h'))) {
      // attrib's -h clears the hidden attribute: there only --help asks for help.
      cmd->help = true;
    } else if (arg == "--version") {
      cmd->version = true;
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
        *error = "--sector-size " + value + ": supported sizes are 512 and 2048";
        return false;
      }
    } else if (arg[1] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else {
      const CommandSpec* command = FindCommand(cmd->command);
      const std::string valued =
          command != nullptr && command->valueFlags != nullptr ? command->valueFlags : "";
      for (size_t k = 1; k < arg.size(); ++k) {
        cmd->flags.insert(arg[k]);
        if (valued.find(arg[k]) != std::string::npos) {
          if (!TakeFlagValue(arg[k], arg, k, argc, argv, &i, cmd, error)) return false;
          break;
        }
      }
    }
  }
  return true;
}

Session::~Session() {
  if (volume_.mounted) win9x::IfsDisconnect(&volume_);
}

namespace {

// A volume some system still has, or had when it stopped, in use: writing to
// it could build on half-written structures.
// A volume whose every change went through a journal is whole again once the
// journal is replayed, whatever its clean mark says: the volume's own journal,
// or ours beside it (which exists only while a change of ours may be open).
bool LeftInUse(const std::string& image, const win9x::DriveOptions& drive) {
  VolumeProbe probe;
  std::string why;
  if (!ProbeVolume(image, drive, &probe, &why)) return false;
  const bool hfs = probe.format == ProbedFormat::kHfs || probe.format == ProbedFormat::kHfsPlus ||
                   probe.format == ProbedFormat::kHfsPlusWrapped;
  if (!hfs || probe.cleanlyUnmounted) return false;
  // A damaged journal refuses the mount, which says so.
  if (probe.journal == ProbedJournal::kEmpty || probe.journal == ProbedJournal::kPending ||
      probe.journal == ProbedJournal::kDamaged) {
    return false;
  }
  struct stat st;
  return drive.companionPath.empty() || lstat(drive.companionPath.c_str(), &st) != 0;
}

// One line when the next open finishes (or, read-only, replays in memory) a
// change a crash or a killed process interrupted.
void ReportRecovery(const std::string& image, const win9x::DriveOptions& drive, bool writable) {
  VolumeProbe probe;
  std::string why;
  const bool own = ProbeVolume(image, drive, &probe, &why) && probe.journal == ProbedJournal::kPending;
  if (!own && !CompanionHoldsChange(drive.companionPath)) return;
  std::fprintf(stderr, "quillfer: %s: %s\n", image.c_str(),
               writable ? "finishing an interrupted change from the journal"
                        : "replaying an interrupted change from the journal in memory (the image is left as "
                          "it is until it is next written)");
}

constexpr char kLeftInUse[] =
    "the volume was not cleanly unmounted (in use elsewhere, or left by a crash or a killed mount)";

}  // namespace

namespace {

// QUILLFER_TEST_FAIL_DRIVE_FLUSHES=N (for tests): the drive's first N flushes
// succeed, every later one fails, so that a test can reach the flush at the
// end of a change (the first change flushes the drive once too).
void FailDriveFlushesForTests(int drive) {
  const char* text = std::getenv("QUILLFER_TEST_FAIL_DRIVE_FLUSHES");
  if (text == nullptr) return;
  const unsigned long allowed = std::strtoul(text, nullptr, 10);
  if (allowed == 0) {
    win9x::IosFailRequests(drive, IOR_FLUSH_DRIVE, IORS_DEVICE_ERROR, 0);
    return;
  }
  // The gate runs before each transfer that got past the failures.
  auto seen = std::make_shared<std::atomic<unsigned long>>(0);
  win9x::IosSetTransferGate([drive, allowed, seen](int d, const win9x::IosRequestRecord& request) {
    if (d != drive || request.func != IOR_FLUSH_DRIVE || seen->fetch_add(1) + 1 != allowed) return;
    win9x::IosFailRequests(drive, IOR_FLUSH_DRIVE, IORS_DEVICE_ERROR, 0);
  });
}

}  // namespace

bool Session::Open(const std::string& image, const GlobalOptions& options, Access access) {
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
  // Opening a FIFO would wait for a writer, and a character device is no disk.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    ReportError(image, "not an image file or disk device");
    return false;
  }
  if (!win9x::EnsureDriverLoaded()) {
    ReportError(image, "the driver did not start");
    return false;
  }

  // Nothing is written before the lock is held; a wait for it can still be
  // interrupted outright.
  bool writable = access != Access::kRead && !options.drive.readOnly;
  if (!lock_.Take(image, writable ? LockMode::kExclusive : LockMode::kShared, options.wait)) return false;
  win9x::DriveOptions drive = options.drive;
  if (drive.companionPath.empty()) drive.companionPath = CompanionPathFor(image);
  if (writable && !options.force && LeftInUse(image, drive)) {
    if (access == Access::kWrite) {
      ReportError(image,
                  std::string(kLeftInUse) + "; run quillfer check --repair, or give --force to write anyway");
      return false;
    }
    ReportError(image, std::string(kLeftInUse) +
                           "; mounted read-only (run quillfer check --repair, or mount with --force)");
    writable = false;
    // Readers may share a read-only mount.
    if (!lock_.Downgrade(image)) return false;
  }
  writable_ = writable;
  if (access == Access::kWrite) CatchInterrupts();
  drive.readOnly = drive.readOnly || !writable;
  ReportRecovery(image, drive, writable);
  std::string why;
  const int number = win9x::AttachImage(image, drive, &why);
  if (number < 0) {
    ReportError(image, why.empty() ? "cannot attach the image" : WithoutImageName(why, image));
    return false;
  }

  FailDriveFlushesForTests(number);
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

bool Session::Close() {
  if (!volume_.mounted) return true;
  const int32_t flushed = win9x::IfsFlush(volume_);
  const int32_t result = win9x::IfsDisconnect(&volume_);
  if (flushed != 0 || result != 0) {
    ReportError(image_, "could not finish writing the volume: " + ErrorText(flushed != 0 ? flushed : result));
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
