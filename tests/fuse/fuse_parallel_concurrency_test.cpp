// Several client processes at once on one mount: each writes and reads back
// files of its own and lists folders while the others do the same. The
// volume must come out consistent; under ThreadSanitizer the serving process
// (built with it too) must report nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

class MountParallel : public MountTestWithParam<Kind> {};

// One client: its own folder of files, written, listed, read back, renamed,
// partly deleted; the exit status says whether everything matched.
int Client(const std::string& root, int id) {
  const std::string folder = root + "/c" + std::to_string(id);
  std::string script = "set -e; mkdir " + Quote(folder) + "; ";
  script += "for i in $(seq 1 25); do head -c $((i * 1500 + " + std::to_string(id) + ")) /dev/urandom > " +
            Quote(folder) + "/f$i; ls -l " + Quote(root) + " >/dev/null; done; ";
  script += "for i in $(seq 1 25); do cp " + Quote(folder) + "/f$i " + Quote(folder) + "/g$i; cmp " +
            Quote(folder) + "/f$i " + Quote(folder) + "/g$i; done; ";
  script += "for i in $(seq 1 10); do mv " + Quote(folder) + "/g$i " + Quote(folder) + "/h$i; rm " +
            Quote(folder) + "/f$i; done; ";
  script += "test $(ls " + Quote(folder) + " | wc -l) -eq 40; find " + Quote(root) + " >/dev/null";
  return Shell(script);
}

TEST_P(MountParallel, ClientsWritingAndListingAtOnce) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(GetParam(), "32M"));
  constexpr int kClients = 4;
  std::vector<pid_t> pids;
  for (int id = 0; id < kClients; ++id) {
    const pid_t pid = fork();
    if (pid == 0) _exit(Client(vol_.mountPoint(), id) == 0 ? 0 : 1);
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a client saw a difference";
  }
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  EXPECT_EQ(vol_.DaemonErrors().find("ThreadSanitizer"), std::string::npos) << vol_.DaemonErrors();
  std::string out;
  ASSERT_EQ(Quillfer("ls -R " + Quote(vol_.image()) + " | grep -c '^[fgh][0-9]'", &out), 0);
  EXPECT_EQ(std::stoi(out), kClients * 40);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountParallel, ::testing::Values(Kind::kHfs, Kind::kHfsPlus),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

}  // namespace
}  // namespace fusetest
