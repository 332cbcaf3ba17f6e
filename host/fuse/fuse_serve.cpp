#include "fuse/fuse_serve.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuse/fuse_ops.h"

namespace qfuse {
namespace {

// Commas and backslashes in an option value are escaped for FUSE's parser.
std::string Escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

bool Serve(MountState& state, const ServeOptions& options, const std::function<bool(std::string*)>& started,
           const std::function<void()>& running, std::string* error) {
  std::vector<std::string> args = {"quillfer"};
  std::string mountOptions = "fsname=" + Escaped(options.source) + ",subtype=quillfer,default_permissions";
  if (options.readOnly) mountOptions += ",ro";
  for (const std::string& extra : options.extraOptions) mountOptions += "," + extra;
  args.push_back("-o");
  args.push_back(mountOptions);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());

  fuse* session = fuse_new(&fargs, &MountOperations(), sizeof(fuse_operations), &state);
  fuse_opt_free_args(&fargs);
  if (session == nullptr) {
    *error = "FUSE refused the mount options";
    return false;
  }
  if (fuse_mount(session, options.mountPoint.c_str()) != 0) {
    fuse_destroy(session);
    *error = "cannot mount at " + options.mountPoint + " (is /dev/fuse there, and fusermount3?)";
    return false;
  }
  fuse_session* se = fuse_get_session(session);
  if (started && !started(error)) {
    fuse_unmount(session);
    fuse_destroy(session);
    return false;
  }
  // Going to the background points standard error at /dev/null; a terminal or
  // a file the user sent it to keeps hearing of failures (a pipe is let go, so
  // that whoever reads it sees its end).
  int keptErrors = -1;
  struct stat err {};
  if (!options.foreground && fstat(STDERR_FILENO, &err) == 0 &&
      (isatty(STDERR_FILENO) || S_ISREG(err.st_mode))) {
    keptErrors = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  if (fuse_daemonize(options.foreground ? 1 : 0) != 0) {
    if (keptErrors >= 0) close(keptErrors);
    fuse_unmount(session);
    fuse_destroy(session);
    *error = "cannot go to the background";
    return false;
  }
  if (keptErrors >= 0) {
    (void)dup2(keptErrors, STDERR_FILENO);
    close(keptErrors);
  }
  if (running) running();
  // libfuse installs its handlers (which end the loop, so the volume is
  // flushed and marked clean) only over the default action; a mount started
  // from a script may have inherited SIGINT ignored.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  if (fuse_set_signal_handlers(se) != 0) {
    fuse_unmount(session);
    fuse_destroy(session);
    *error = "cannot catch SIGINT and SIGTERM";
    return false;
  }
  fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_clone_fd(config, 0);
  fuse_loop_cfg_set_max_threads(config, 8);
  (void)fuse_loop_mt(session, config);
  fuse_loop_cfg_destroy(config);
  fuse_remove_signal_handlers(se);
  fuse_unmount(session);
  // Runs the destroy step: every open file closed, the volume flushed and
  // disconnected, so it is marked clean.
  fuse_destroy(session);
  return true;
}

}  // namespace qfuse
