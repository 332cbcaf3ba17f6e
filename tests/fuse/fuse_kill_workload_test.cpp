// The serving process killed outright (SIGKILL) at a seeded random moment while
// a workload runs in the mounted folder: cp -a of a small tree, rm -r of the
// copy before, and files each written, fsynced (the file, then its folder) and
// only then recorded as synced. Once the dead mount is cleared, the next mount
// finishes what the journal holds: every file recorded as synced reads back
// exactly, and after it quillfer check and fsck_hfs find the volume sound. Each round kills a fresh volume;
// every fault of a round is reported with its seed and kill time. CI runs a few rounds; QUILLFER_KILL_ROUNDS
// and QUILLFER_SOAK_SEED make long runs (make soak).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// The bytes of synced file number n of a round: 1 byte to 48 KB.
std::vector<uint8_t> SyncedContent(uint64_t seed, uint64_t n) {
  std::mt19937_64 random(seed * 1000003 + n);
  std::vector<uint8_t> bytes(1 + random() % 49152);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FsyncPath(const char* path, int flags) {
  const int fd = open(path, flags);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  return close(fd) == 0 && synced;
}

// The workload, in a child process whose working folder is the mount: once the
// mount is gone every relative path fails, never reaching the folder beneath.
// Appends "fN" to the log after file N and its folder are synced; ends at the
// first failure.
[[noreturn]] void RunWorkload(const std::string& mountPoint, const std::string& tree, const std::string& log,
                              uint64_t seed) {
  const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (logFd < 0 || chdir(mountPoint.c_str()) != 0) _exit(2);
  uint64_t n = 0;
  for (int round = 0; round < 100000; ++round) {
    const std::string copy = "copy" + std::to_string(round);
    if (std::system(("cp -a " + Quote(tree) + " " + copy + " 2>/dev/null").c_str()) != 0) _exit(0);
    if (round > 0 && std::system(("rm -r copy" + std::to_string(round - 1) + " 2>/dev/null").c_str()) != 0) {
      _exit(0);
    }
    for (int i = 0; i < 8; ++i, ++n) {
      const std::string name = "f" + std::to_string(n);
      const int fd = open(("synced/" + name).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      if (fd < 0) _exit(0);
      const bool written = WriteAll(fd, SyncedContent(seed, n)) && fsync(fd) == 0;
      if (close(fd) != 0 || !written || !FsyncPath("synced", O_RDONLY | O_DIRECTORY)) _exit(0);
      const std::string line = name + "\n";
      if (write(logFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(2);
    }
  }
  _exit(0);
}

// The names the log holds, whole lines only.
std::vector<std::string> SyncedNames(const std::string& log) {
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<std::string> names;
  std::string all = text.str();
  size_t start = 0;
  for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
    names.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// What a synced file holds against what it should, "" when they agree.
std::string Compare(const std::string& path, const std::vector<uint8_t>& want) {
  if (access(path.c_str(), F_OK) != 0) return std::string("missing (") + std::strerror(errno) + ")";
  const std::vector<uint8_t> got = testsupport::ReadFileBytes(path);
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return std::to_string(got.size()) + " bytes, " + std::to_string(want.size()) +
         " written; first difference at byte " + std::to_string(at);
}

struct KillCase {
  const char* name;
  const char* format;  // quillfer format options
};

void PrintTo(const KillCase& c, std::ostream* os) {
  *os << c.name;
}

class MountKillWorkload : public MountTestWithParam<KillCase> {
 protected:
  // One round: a fresh volume, the mount killed delayMs after the workload's
  // first synced file; returns the faults found, none when the round passed.
  std::vector<std::string> Round(int round, uint64_t seed, int delayMs) {
    std::vector<std::string> faults;
    const std::string image = dir_ / ("round" + std::to_string(round) + ".img");
    std::string out;
    if (Quillfer(std::string("format ") + GetParam().format + " --size 32M --name Vol " + Quote(image),
                 &out) != 0) {
      return {"quillfer format failed: " + out};
    }
    vol_.UseImage(image);
    std::string why;
    if (!vol_.Mount("", &why)) return {"the first mount failed: " + why};
    if (mkdir(M("synced").c_str(), 0755) != 0 ||
        !FsyncPath(vol_.mountPoint().c_str(), O_RDONLY | O_DIRECTORY)) {
      const std::string error = std::strerror(errno);
      vol_.ForceUnmount();
      return {"making the synced folder failed: " + error};
    }

    const std::string log = dir_ / ("round" + std::to_string(round) + ".log");
    const pid_t workload = fork();
    if (workload == 0) {
      setpgid(0, 0);
      RunWorkload(vol_.mountPoint(), dir_ / "tree", log, seed);
    }
    if (workload < 0) return {"fork failed"};
    setpgid(workload, workload);
    // The delay counts from the first synced file, so each kill finds something
    // to keep however slow the build.
    int status = 0;
    bool ended = false;
    for (int waited = 0; waited < 10000 && SyncedNames(log).empty() && !ended; waited += 5) {
      usleep(5000);
      ended = waitpid(workload, &status, WNOHANG) == workload;
    }
    if (!ended) {
      usleep(static_cast<useconds_t>(delayMs) * 1000);
      ended = waitpid(workload, &status, WNOHANG) == workload;
    }
    if (ended) {
      faults.push_back("the workload stopped before the kill (status " + std::to_string(status) + ")");
    } else {
      // The mount first, then the workload and what it runs, before the dead
      // mount point is cleared.
      kill(vol_.pid(), SIGKILL);
      kill(-workload, SIGKILL);
      waitpid(workload, &status, 0);
    }
    vol_.Kill();
    const std::vector<std::string> synced = SyncedNames(log);

    // The next mount finishes what the journal holds; then the checks.
    if (!vol_.Mount("", &why)) {
      faults.push_back("mounting again failed: " + why);
      return faults;
    }
    std::vector<std::string> lost;
    for (const std::string& name : synced) {
      const std::string found =
          Compare(M("synced/" + name), SyncedContent(seed, std::stoull(name.substr(1))));
      if (!found.empty()) lost.push_back(name + ": " + found);
    }
    if (!lost.empty()) {
      std::string text = std::to_string(lost.size()) + " of " + std::to_string(synced.size()) +
                         " synced files do not read back:";
      for (size_t i = 0; i < lost.size() && i < 10; ++i) text += "\n  " + lost[i];
      if (lost.size() > 10) text += "\n  ...";
      faults.push_back(text);
    }
    if (Shell("find " + Quote(vol_.mountPoint()) + " -type f -exec cat {} + >/dev/null", &out) != 0) {
      faults.push_back("reading every file of the remounted volume failed:\n" + out);
    }
    if (const int unmounted = vol_.Unmount(); unmounted != 0) {
      faults.push_back("the second mount ended with status " + std::to_string(unmounted) + ": " +
                       vol_.DaemonErrors());
    }
    if (const int checked = Quillfer("check " + Quote(image), &out); checked != 0) {
      faults.push_back("quillfer check: status " + std::to_string(checked) + "\n" + out);
    }
    if (const testsupport::FsckRun fsck = testsupport::RunFsck(image); fsck.present && !fsck.Clean()) {
      faults.push_back("fsck_hfs -fn: status " + std::to_string(fsck.status) + "\n" + fsck.output);
    }
    if (synced.empty()) faults.push_back("nothing was synced within 10 s");
    return faults;
  }
};

TEST_P(MountKillWorkload, SyncedFilesSurviveAKill) {
  const uint64_t rounds = EnvNumber("QUILLFER_KILL_ROUNDS", 5);
  const uint64_t seed = EnvNumber("QUILLFER_SOAK_SEED", 1);
  // The tree each copy copies: 24 files of up to 16 KB in three folders.
  std::mt19937_64 random(seed);
  for (int i = 0; i < 24; ++i) {
    const std::string folder = dir_ / ("tree/d" + std::to_string(i % 3) + (i % 3 == 2 ? "/deeper" : ""));
    ASSERT_EQ(Shell("mkdir -p " + Quote(folder)), 0);
    std::vector<uint8_t> bytes(1 + random() % 16384);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    testsupport::WriteFileBytes(folder + "/file" + std::to_string(i), bytes);
  }

  int failed = 0;
  for (uint64_t round = 0; round < rounds; ++round) {
    const uint64_t roundSeed = random();
    const int delayMs = static_cast<int>(random() % 1200);
    const std::vector<std::string> faults = Round(static_cast<int>(round), roundSeed, delayMs);
    if (faults.empty()) continue;
    ++failed;
    std::string text;
    for (const std::string& fault : faults) text += "\n" + fault;
    ADD_FAILURE() << "round " << round << " (seed " << seed << ", killed " << delayMs
                  << " ms after the first synced file):" << text;
  }
  EXPECT_EQ(failed, 0) << failed << " of " << rounds << " rounds failed (seed " << seed << ")";
  testsupport::ExpectFsckClean(vol_.image());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountKillWorkload,
                         ::testing::Values(KillCase{"HfsPlus", "--hfsplus --no-journal"},
                                           KillCase{"JournaledHfsPlus", "--hfsplus --journaled"}),
                         [](const ::testing::TestParamInfo<KillCase>& info) { return info.param.name; });

}  // namespace
}  // namespace fusetest
