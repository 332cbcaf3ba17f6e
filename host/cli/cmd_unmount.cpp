// quillfer unmount: ends a mount made by quillfer mount through fusermount3 -u,
// then waits until the serving process has flushed the volume and let go of
// the image, so the image is complete and clean when the command returns.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "cli/mount_status.h"

namespace cli {
namespace {

// Mount table fields escape space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The image served at mountPoint by a quillfer mount; false when no such mount.
bool FindMount(const std::string& mountPoint, std::string* image) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field;
    fields >> id >> parent >> device >> root >> point >> options;
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    if (Unescape(point) == mountPoint && type == "fuse.quillfer") {
      *image = Unescape(source);
      return true;
    }
  }
  return false;
}

int RunFusermount(const std::string& mountPoint) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    execlp("fusermount3", "fusermount3", "-u", mountPoint.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The serving process holds a lock on the image until it has let go of it.
bool WaitForImage(const std::string& image) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  bool free = false;
  while (!(free = flock(fd, LOCK_SH | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(fd);
  return free;
}

// Gone, or a zombie that has closed its files (and so let go of its lock)
// while its parent has not yet collected it.
bool ProcessEnded(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A read-only mount holds its lock shared, which the wait for the image does
// not see: after its outcome, the serving process is waited for too, so that
// a writer run next finds the image free.
void WaitForExit(const std::string& before) {
  const pid_t pid = static_cast<pid_t>(std::strtol(before.c_str() + std::strlen("serving "), nullptr, 10));
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!ProcessEnded(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A mount that left a status: waits until its serving process has put down the
// outcome (or is gone without doing so). The status afterwards, "" if none.
std::string AwaitOutcome(const std::string& statusPath, const std::string& before) {
  const pid_t pid = static_cast<pid_t>(std::strtol(before.c_str() + std::strlen("serving "), nullptr, 10));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::string now = before;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!ReadMountStatus(statusPath, &now)) return "";
    if (now.rfind("serving ", 0) != 0) return now;
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) {
      // Gone: one last look, as it may have written just before it ended.
      if (ReadMountStatus(statusPath, &now) && now.rfind("serving ", 0) != 0) return now;
      return "failed: the mount ended before it finished writing the volume";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "failed: the mount did not finish writing the volume in time";
}

}  // namespace

int RunUnmount(const CommandLine& cmd) {
  char resolved[PATH_MAX];
  const std::string given = cmd.positional[0];
  const std::string mountPoint = realpath(given.c_str(), resolved) != nullptr ? resolved : given;
  std::string image;
  if (!FindMount(mountPoint, &image)) {
    ReportError(given, "not a quillfer mount");
    return kExitFailure;
  }
  // The serving process reports how its final flush went (a background mount
  // has nobody else to tell).
  const std::string statusPath = MountStatusPath(image);
  std::string before;
  const bool tracked = ReadMountStatus(statusPath, &before) && before.rfind("serving ", 0) == 0;
  const int status = RunFusermount(mountPoint);
  if (status != 0) {
    ReportError(given, status == 127 ? "fusermount3 is missing" : "fusermount3 -u failed (in use?)");
    return kExitFailure;
  }
  const std::string outcome = tracked ? AwaitOutcome(statusPath, before) : std::string();
  if (tracked) WaitForExit(before);
  if (!WaitForImage(image)) {
    ReportError(image, "the mount did not finish writing the volume in time");
    return kExitFailure;
  }
  if (tracked) unlink(statusPath.c_str());
  if (outcome.rfind("failed: ", 0) == 0) {
    ReportError(image, outcome.substr(std::strlen("failed: ")));
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace cli
