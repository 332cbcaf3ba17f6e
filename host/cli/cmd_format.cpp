// quillfer format: a new empty volume in an image file. It writes the image
// itself (host/mkvol), so it takes options of its own rather than the drive
// options of the commands that go through the driver.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "cli/cli_usage.h"
#include "cli/image_lock.h"
#include "cli/volume_probe.h"
#include "mkvol/format_volume.h"

namespace cli {
namespace {

// "800K", "20M", "2T", "1474560": bytes, or false.
bool ParseSize(const std::string& text, uint64_t* bytes) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno != 0) return false;
  const std::string suffix = end;
  unsigned shift = 0;
  if (suffix == "K" || suffix == "k") {
    shift = 10;
  } else if (suffix == "M" || suffix == "m") {
    shift = 20;
  } else if (suffix == "G" || suffix == "g") {
    shift = 30;
  } else if (suffix == "T" || suffix == "t") {
    shift = 40;
  } else if (!suffix.empty()) {
    return false;
  }
  // Checking before the shift keeps it from overflowing. For "T" the limit is (2^64-1 >> 40) >> 4
  // = 1048575, so 1048575T passes and 1048576T, exactly 2^60 bytes, is refused.
  if (value == 0 || value > (~0ull >> shift) >> 4) return false;  // beyond 2^60 is nonsense
  *bytes = value << shift;
  return true;
}

constexpr char kShortUsage[] = "usage: quillfer format [OPTIONS] IMAGE (see quillfer help format)";

// Returns the exit status so that a caller can report and leave in one statement.
int Usage(const std::string& why) {
  ReportError("format", why);
  return kExitUsage;
}

}  // namespace

// Options and IMAGE may come in any order, so choices that depend on several of them (size, kind,
// journal) wait until the loop is done. argv[0] is already the first argument, not a command name.
int RunFormat(int argc, char** argv) {
  mkvol::FormatRequest request;
  request.name = "Untitled";
  std::string image;
  std::string sizeText;
  bool kindGiven = false;
  int journalGiven = 0;  // --journaled and --no-journal seen
  bool force = false;
  bool wait = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument whatever it looks like and moves i past it, so "--name --force"
    // names the volume "--force" and does not force anything.
    const auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      PrintCommandHelp("format");
      return kExitOk;
    } else if (arg == "--hfs" || arg == "--hfsplus" || arg == "--hfsx") {
      // Even the same kind given twice is refused, unlike the journal options below, where a
      // repeat is harmless.
      if (kindGiven) return Usage("give one of --hfs, --hfsplus and --hfsx");
      kindGiven = true;
      request.kind = arg == "--hfs"       ? mkvol::VolumeKind::kHfs
                     : arg == "--hfsplus" ? mkvol::VolumeKind::kHfsPlus
                                          : mkvol::VolumeKind::kHfsx;
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--wait") {
      wait = true;
    } else if (arg == "--journaled" || arg == "--no-journal") {
      // The count is zero at the first such option, so the default in request.journaled is not
      // compared with it; from the second on, only a contradiction is an error.
      if (journalGiven++ > 0 && request.journaled != (arg == "--journaled"))
        return Usage("give one of --journaled and --no-journal");
      request.journaled = arg == "--journaled";
    } else if (arg == "--partition-map") {
      request.partitionMap = true;
    } else if (arg == "--size") {
      if (!value(&sizeText)) return Usage("--size needs a size (such as 800K, 20M, 2T)");
    } else if (arg == "--name") {
      if (!value(&request.name)) return Usage("--name needs a name");
    } else if (arg == "--block-size") {
      if (!value(&text)) return Usage("--block-size needs a number of bytes");
      char* end = nullptr;
      errno = 0;
      const unsigned long n = std::strtoul(text.c_str(), &end, 10);
      // Whole bytes only: "4K" stops at the K and is refused, though --size would take it. The
      // upper bound of 2^31 makes the cast to 32 bits lossless.
      if (text.empty() || *end != '\0' || errno != 0 || n == 0 || n > 0x80000000ul)
        return Usage("bad block size: " + text);
      request.blockSize = static_cast<uint32_t>(n);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A lone "-" gets past this test and is taken as the image name.
      return Usage("unknown option " + arg + " (see quillfer help format)");
    } else if (image.empty()) {
      image = arg;
    } else {
      return Usage(kShortUsage);
    }
  }
  if (image.empty()) return Usage(kShortUsage);
  if (!sizeText.empty()) {
    if (!ParseSize(sizeText, &request.imageBytes)) return Usage("bad size: " + sizeText);
  } else {
    // Without --size the existing file's length becomes the volume size, so the file must exist
    // and be a regular one.
    struct stat st;
    if (::stat(image.c_str(), &st) != 0) return Usage(image + ": no such image; give --size to make one");
    if (!S_ISREG(st.st_mode)) return Usage(image + ": not a regular file");
    request.imageBytes = static_cast<uint64_t>(st.st_size);
  }
  // Floppy sizes get HFS unless a kind was asked for, as Mac OS formats them.
  if (!kindGiven && (request.imageBytes == 800 * 1024 || request.imageBytes == 1440 * 1024)) {
    request.kind = mkvol::VolumeKind::kHfs;
  }
  // Journaled unless told otherwise, as Mac OS makes HFS Plus; HFS has none.
  if (journalGiven == 0) request.journaled = request.kind != mkvol::VolumeKind::kHfs;
  std::string error;
  // Comes before the lock, which may create the image, so a refused request ends without reaching
  // that step.
  if (!mkvol::CheckRequest(&request, &error)) return Usage(error);
  // Exclusive, as any writer: a mount or another command keeps its volume.
  ImageLock lock;
  if (!lock.Take(image, LockMode::kExclusive, wait, /*create=*/true)) return kExitFailure;
  // Looked at only once the lock is held, so that another command honouring the lock cannot fill
  // the image between this look and the formatting. With --force the look is skipped.
  const std::string existing = force ? std::string() : ExistingContent(image);
  if (!existing.empty()) {
    ReportError(image, "holds " + existing + "; give --force to replace it");
    return kExitFailure;
  }
  if (!mkvol::FormatImage(image, request, &error)) {
    ReportError(image, error);
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace cli
