// quillfer check: our own read-only consistency check (host/volcheck), which
// reads the image itself rather than through the driver it is there to check;
// with --repair it mends what can be mended.
#include <unistd.h>

#include <cstdio>

#include "cli/cli_commands.h"
#include "cli/cli_session.h"
#include "cli/cli_text.h"
#include "cli/companion_path.h"
#include "cli/image_lock.h"
#include "cli/volume_probe.h"
#include "volcheck/volume_check.h"
#include "volcheck/volume_repair.h"

namespace cli {
namespace {

void PrintMore(uint64_t count, size_t shown) {
  if (count > shown) {
    std::printf("(%llu more problems not shown)\n", static_cast<unsigned long long>(count - shown));
  }
}

// The repair takes the image's lock exclusive itself, on the descriptor it writes through.
int RunRepair(const std::string& image, const DeviceShape& shape, bool wait) {
  const volcheck::RepairResult result = volcheck::RepairVolume(image, shape, wait);
  if (result.verdict == volcheck::Verdict::kUnreadable) {
    ReportError("check", result.summary);
    return kExitUsage;
  }
  for (const std::string& line : result.repairs) std::printf("repaired %s\n", line.c_str());
  for (const std::string& line : result.problems) std::printf("%s\n", line.c_str());
  PrintMore(result.problemCount, result.problems.size());
  std::printf("%s\n", result.summary.c_str());
  return result.verdict == volcheck::Verdict::kClean ? kExitOk : kExitFailure;
}

// A repair works on the volume as the disk holds it: an interrupted change
// in a journal is finished first (by opening the volume to write, as any
// writing command does), or the repair would mend what the replay then undoes.
bool FinishJournal(const std::string& image, const GlobalOptions& options) {
  VolumeProbe probe;
  std::string why;
  const bool own =
      ProbeVolume(image, options.drive, &probe, &why) && probe.journal == ProbedJournal::kPending;
  if (!own && !CompanionHoldsChange(CompanionPathFor(image))) return true;
  Session session;
  if (!session.Open(image, options, Access::kWrite)) return false;
  return session.Close();
}

}  // namespace

int RunCheck(const CommandLine& cmd, bool repair) {
  const std::string& image = cmd.positional[0];
  const win9x::DriveOptions& drive = cmd.options.drive;
  const bool cdrom = drive.kind == win9x::DriveKind::kCdRom;
  const DeviceShape shape{drive.kind == win9x::DriveKind::kFloppy, cdrom,
                          drive.sectorSize != 0 ? drive.sectorSize : (cdrom ? 2048u : 512u)};
  if (repair) {
    if (!FinishJournal(image, cmd.options)) return kExitFailure;
    return RunRepair(image, shape, cmd.options.wait);
  }
  // Shared: nothing may change the volume while it is read. An image that
  // cannot be read is the check's own to report (status 2).
  ImageLock lock;
  if (access(image.c_str(), R_OK) == 0 && !lock.Take(image, LockMode::kShared, cmd.options.wait)) {
    return kExitFailure;
  }
  const volcheck::CheckResult result = volcheck::CheckVolume(image, shape);
  if (result.verdict == volcheck::Verdict::kUnreadable && result.problems.empty()) {
    ReportError("check", result.summary);
    return kExitUsage;
  }
  for (const std::string& line : result.notes) std::printf("%s\n", line.c_str());
  for (const std::string& line : result.problems) std::printf("%s\n", line.c_str());
  PrintMore(result.problemCount, result.problems.size());
  std::printf("%s\n", result.summary.c_str());
  return result.verdict == volcheck::Verdict::kClean ? kExitOk : kExitFailure;
}

}  // namespace cli
