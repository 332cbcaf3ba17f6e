// quillfer check: our own read-only consistency check (host/volcheck), which
// reads the image itself rather than through the driver it is there to check.
#include <unistd.h>

#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "cli/image_lock.h"
#include "volcheck/volume_check.h"

namespace cli {

int RunCheck(const CommandLine& cmd) {
  // Shared: nothing may change the volume while it is read. An image that
  // cannot be read is the check's own to report (status 2).
  const std::string& image = cmd.positional[0];
  ImageLock lock;
  if (access(image.c_str(), R_OK) == 0 && !lock.Take(image, LockMode::kShared, cmd.options.wait)) {
    return kExitFailure;
  }
  const win9x::DriveOptions& drive = cmd.options.drive;
  const bool cdrom = drive.kind == win9x::DriveKind::kCdRom;
  const DeviceShape shape{drive.kind == win9x::DriveKind::kFloppy, cdrom,
                          drive.sectorSize != 0 ? drive.sectorSize : (cdrom ? 2048u : 512u)};
  const volcheck::CheckResult result = volcheck::CheckVolume(image, shape);
  if (result.verdict == volcheck::Verdict::kUnreadable && result.problems.empty()) {
    ReportError("check", result.summary);
    return kExitUsage;
  }
  for (const std::string& line : result.notes) std::printf("%s\n", line.c_str());
  for (const std::string& line : result.problems) std::printf("%s\n", line.c_str());
  if (result.problemCount > result.problems.size()) {
    std::printf("(%llu more problems not shown)\n",
                static_cast<unsigned long long>(result.problemCount - result.problems.size()));
  }
  std::printf("%s\n", result.summary.c_str());
  return result.verdict == volcheck::Verdict::kClean ? kExitOk : kExitFailure;
}

}  // namespace cli
