// quillfer mount: the volume in an image as a folder, through FUSE. The image
// is attached and mounted as for the other commands, then served at the mount
// point until it is unmounted (quillfer unmount or fusermount3 -u), when it is
// flushed and marked clean; SIGINT and SIGTERM unmount it the same way. The
// image stays locked (flock) while it is served,
// exclusively (shared with -o ro), so a second writer is refused and unmount
// can wait for the flush. A volume not cleanly unmounted is served read-only
// unless --force.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "cli/mount_status.h"
#include "fuse/fuse_serve.h"
#include "fuse/fuse_state.h"
#include "win9x/control_device.h"
#include "win9x/ios.h"

namespace cli {
namespace {

std::string AbsolutePath(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// -o takes a comma list: ro and rw are ours, the rest goes to FUSE.
bool SplitMountOptions(const std::string& list, bool* readOnly, std::vector<std::string>* extra,
                       std::string* error) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string option = list.substr(start, end - start);
    if (option == "ro") {
      *readOnly = true;
    } else if (option == "rw") {
      *readOnly = false;
    } else if (option == "allow_other" || option == "allow_root" || option == "auto_unmount" ||
               option == "debug") {
      extra->push_back(option);
    } else if (!option.empty()) {
      *error = "-o " + option + ": supported are ro, rw, allow_other, allow_root, auto_unmount and debug";
      return false;
    }
    start = end + 1;
  }
  return true;
}

// A write or drive flush of the unmount that the disk refused (statuses from
// 0x10 up are errors).
bool UnmountWriteFailed(int drive) {
  for (const win9x::IosRequestRecord& request : win9x::IosRequestLog(drive)) {
    if (request.func != IOR_WRITE && request.func != IOR_FLUSH_DRIVE) continue;
    if (request.status >= 0x10 && request.status != 0xFFFF) return true;
  }
  return false;
}

}  // namespace

int RunMount(const CommandLine& cmd) {
  const std::string image = cmd.positional[0];
  const std::string mountPoint = cmd.positional[1];
  bool readOnly = cmd.options.drive.readOnly;
  std::vector<std::string> extra;
  std::string error;
  if (cmd.values.count('o') != 0 && !SplitMountOptions(cmd.values.at('o'), &readOnly, &extra, &error)) {
    ReportError("mount", error);
    return kExitUsage;
  }
  struct stat st {};
  if (stat(mountPoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    ReportError(mountPoint, "not a folder to mount on");
    return kExitFailure;
  }

  // The session's lock on the image is held for the life of the mount: the
  // daemon inherits it, and it is let go only after the final flush.
  Session session;
  if (!session.Open(image, cmd.options, readOnly ? Access::kRead : Access::kMount)) return kExitFailure;
  readOnly = !session.writable();
  qfuse::MountState state;
  state.volume = &session.volume();
  state.readOnly = readOnly;
  state.uid = getuid();
  state.gid = getgid();
  win9x::IfsQueryInfo query;
  if (win9x::IfsQuery(session.volume(), &query) == 0) {
    state.hfsPlus = query.fileSystemName != "HFS";
    if (query.maxNameLength != 0) state.maxNameLength = query.maxNameLength;
  }
  uint32_t linkTargets = 0;
  state.hardLinks =
      state.hfsPlus && win9x::IfsGetLinkCount(session.volume(), {}, &linkTargets) == 0 && linkTargets != 0;

  qfuse::ServeOptions serve;
  serve.mountPoint = AbsolutePath(mountPoint);
  serve.source = AbsolutePath(image);
  serve.foreground = cmd.flags.count('f') != 0;
  serve.readOnly = readOnly;
  serve.extraOptions = extra;
  // The control device lives on a thread, and threads do not survive the fork
  // into the background: it starts once the daemon runs. A mount that cannot
  // serve it (another process serves the device) still serves the volume.
  // The disk's own record of the unmount's writes names what went wrong more
  // plainly than the driver's answer. QUILLFER_TEST_FAIL_UNMOUNT_WRITES (for
  // tests) makes every write from there on fail.
  const int drive = session.volume().drive;
  const bool failWrites = std::getenv("QUILLFER_TEST_FAIL_UNMOUNT_WRITES") != nullptr;
  state.beforeFlush = [drive, failWrites] {
    win9x::IosClearRequestLog(drive);
    if (failWrites) win9x::IosFailRequests(drive, IOR_WRITE, IORS_MEDIA_ERROR, 0);
  };
  const std::string statusPath = MountStatusPath(serve.source);
  const auto started = [](std::string* /*why*/) { return true; };
  const auto running = [&statusPath] {
    (void)WriteMountStatus(statusPath, "serving " + std::to_string(getpid()));
    std::string why;
    if (!win9x::StartControlDevice(&why))
      ReportError("control device", why + " (map changes reach this mount at its next start)");
  };
  const bool served = qfuse::Serve(state, serve, started, running, &error);
  win9x::StopControlDevice();
  if (!served) {
    ReportError(mountPoint, error);
    session.Close();
    return kExitFailure;
  }
  // Without any request the destroy step may not have run; finish here then.
  // Either way quillfer unmount learns the outcome from the status file.
  if (!state.unmounted) {
    const bool closed = session.Close();
    (void)WriteMountStatus(statusPath, closed ? "ok" : "failed: could not finish writing the volume");
    return closed ? kExitOk : kExitFailure;
  }
  const bool diskRefused = UnmountWriteFailed(drive);
  if (state.unmountResult != 0 || diskRefused) {
    const std::string why =
        "could not finish writing the volume: " +
        (diskRefused ? std::string("a disk write failed") : ErrorText(state.unmountResult));
    ReportError(image, why);
    (void)WriteMountStatus(statusPath, "failed: " + why);
    return kExitFailure;
  }
  (void)WriteMountStatus(statusPath, "ok");
  return kExitOk;
}

}  // namespace cli
