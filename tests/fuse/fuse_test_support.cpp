/*
 * Runs quillfer and other tools through a shell, and keeps a mount's server as a child process
 * that the tests can wait for or kill. Format or UseImage sets the image, then Mount forks the
 * server and polls the kernel's mount table until the mount appears. pid_ is positive while a
 * child is still to be reaped and -1 otherwise; the functions that end a mount go by it and reset
 * it once the child is collected.
 */
#include "fuse_test_support.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace fusetest {
namespace {

const std::string kQuillfer = std::string(QUILLFER_BIN_DIR) + "/quillfer";

// Waits for the child up to seconds; true with *status when it ended.
bool WaitChild(pid_t pid, int seconds, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    // An error here, such as a child that was already reaped, would otherwise be polled until the
    // deadline.
    if (got < 0) return false;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string MissingFuse() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable here";
  if (!testsupport::HaveProgram("fusermount3")) return "fusermount3 is not installed";
  return "";
}

int Quillfer(const std::string& args, std::string* out) {
  return testsupport::RunCommand(Quote(kQuillfer) + " " + args + " 2>&1", out);
}

int Shell(const std::string& command, std::string* out) {
  return testsupport::RunCommand("(" + command + ") 2>&1", out);
}

int FsckQuick(const std::string& image, std::string* out) {
  const testsupport::FsckRun run = testsupport::RunFsck(image, {}, "-q");
  *out = run.output;
  return run.status;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kHfs:
      return "Hfs";
    case Kind::kHfsPlus:
      return "HfsPlus";
    case Kind::kHfsx:
      return "Hfsx";
  }
  return "?";
}

bool IsMounted(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    // The number of optional fields before the " - " separator varies, so the file system type is
    // searched for, not read by position. The mount point is compared as text: path must be
    // absolute and have no trailing slash.
    if (point == path && line.find(" - fuse.quillfer ") != std::string::npos) return true;
  }
  return false;
}

bool MountedVolume::Format(Kind kind, const std::string& size, const std::string& options) {
  const char* option = kind == Kind::kHfs ? "--hfs" : kind == Kind::kHfsPlus ? "--hfsplus" : "--hfsx";
  image_ = dir_ / (std::string(KindName(kind)) + ".img");
  std::string out;
  // options goes in unquoted so that the shell splits it into words. The tools test depends on the
  // name Vol, because 7zz extracts into a folder named after the volume.
  return Quillfer(std::string("format ") + option + " " + options + " --size " + size + " --name Vol " +
                      Quote(image_),
                  &out) == 0;
}

bool MountedVolume::Mount(const std::string& options, std::string* why) {
  mountPoint_ = dir_ / "mnt";
  mkdir(mountPoint_.c_str(), 0755);
  const std::string errors = dir_ / "daemon.err";
  pid_ = fork();
  if (pid_ == 0) {
    // exec replaces sh with quillfer and -f keeps it in the foreground, so pid_ is the server
    // itself: signals reach it and waitpid gives its own status.
    const std::string command = "exec " + Quote(kQuillfer) + " mount -f " + options + " " + Quote(image_) +
                                " " + Quote(mountPoint_) + " 2>" + Quote(errors) + " >/dev/null";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the test program's exit handlers
    // or flushing the stdio buffers copied by fork.
    _exit(127);
  }
  if (pid_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (IsMounted(mountPoint_)) {
      mounted_ = true;
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      if (why != nullptr) *why = "quillfer mount ended: " + DaemonErrors();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (why != nullptr) *why = "the mount did not appear";
  ForceUnmount();
  return false;
}

int MountedVolume::Unmount(const std::string& command) {
  if (pid_ < 0) return -1;
  std::string out;
  const int ended = command.empty() ? Quillfer("unmount " + Quote(mountPoint_), &out)
                                    : Shell(command + " " + Quote(mountPoint_), &out);
  if (ended != 0) {
    ForceUnmount();
    return -1;
  }
  int status = 0;
  // The unmount command can return while the server is still finishing, so the image is complete
  // only once the child has ended.
  if (!WaitChild(pid_, 60, &status)) {
    ForceUnmount();
    return -1;
  }
  pid_ = -1;
  mounted_ = false;
  // A death by signal is reported as a shell does it: SIGKILL, number 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int MountedVolume::Wait() {
  int status = 0;
  // On a timeout pid_ stays set, so that ForceUnmount can still kill the child.
  if (pid_ < 0 || !WaitChild(pid_, 60, &status)) return -1;
  pid_ = -1;
  mounted_ = false;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void MountedVolume::ForceUnmount() {
  if (!mountPoint_.empty() && IsMounted(mountPoint_)) {
    (void)testsupport::RunCommand("fusermount3 -u -z " + Quote(mountPoint_) + " >/dev/null 2>&1");
  }
  if (pid_ > 0) {
    int status = 0;
    if (!WaitChild(pid_, 30, &status)) {
      kill(pid_, SIGKILL);
      WaitChild(pid_, 10, &status);
    }
    pid_ = -1;
  }
  mounted_ = false;
}

void MountedVolume::Kill() {
  // The check matters: kill with a pid of -1 would signal every process the user may signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    WaitChild(pid_, 10, &status);
    pid_ = -1;
  }
  // A killed server leaves its entry in the mount table, which still has to be detached; with pid_
  // at -1 there is no second wait.
  ForceUnmount();
}

std::string MountedVolume::DaemonErrors() const {
  std::ifstream in(dir_ / "daemon.err");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace fusetest
