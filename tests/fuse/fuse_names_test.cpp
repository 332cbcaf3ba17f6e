// Names through the mount are stored as given or refused with EINVAL, leaving
// nothing behind: a program that makes a name can always open it again. On HFS
// Plus a ':' is stored as '/', as Mac OS stores a POSIX ':'.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

int Errno(long result) {
  return result < 0 ? errno : 0;
}

int CreateErrno(const std::string& path) {
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* d = readdir(dir)) {
      const std::string name = d->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

bool WriteText(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

struct RefusedCase {
  const char* what;
  Kind kind;
  std::vector<std::string> names;
};

class MountRefusesNames : public MountTestWithParam<RefusedCase> {};

// Create, mkdir, rename and symlink all answer EINVAL, and nothing is made.
TEST_P(MountRefusesNames, WithEinvalAndNothingMade) {
  const RefusedCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(c.kind, c.kind == Kind::kHfs ? "1440K" : "8M"));
  ASSERT_TRUE(WriteText(M("kept.txt"), "kept\n"));
  for (const std::string& name : c.names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateErrno(M(name)), EINVAL);
    EXPECT_EQ(Errno(mkdir(M(name).c_str(), 0755)), EINVAL);
    EXPECT_EQ(Errno(rename(M("kept.txt").c_str(), M(name).c_str())), EINVAL);
    // HFS has no symbolic links at all.
    EXPECT_EQ(Errno(symlink("kept.txt", M(name).c_str())), c.kind == Kind::kHfs ? EPERM : EINVAL);
  }
  EXPECT_EQ(Listing(M("")), std::set<std::string>{"kept.txt"});
  EXPECT_EQ(ReadText(M("kept.txt")), "kept\n");
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

INSTANTIATE_TEST_SUITE_P(
    Names, MountRefusesNames,
    ::testing::Values(RefusedCase{"Hfs",
                                  Kind::kHfs,
                                  {"a:b", "x:y.txt", "p|q", "trail.", "sp ", "ta\tb", "\xC5\xA0koda",
                                   "\xD0\x9C\xD0\xB8\xD1\x80", "back\\slash"}},
                      RefusedCase{"HfsPlus",
                                  Kind::kHfsPlus,
                                  {"p|q", "a*b", "what?", "trail.", "sp ", "ta\tb", "back\\slash", "a<b>"}}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.what); });

// A tree with accents copied onto an HFS mount: each name opens again as made,
// and hfsutils finds the Mac Roman bytes.
TEST_F(MountTest, HfsAccentedTreeOpensByTheNamesGiven) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfs, "1440K"));
  const std::string folder = M("Caf\xC3\xA9 cr\xC3\xA8me");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << std::strerror(errno);
  ASSERT_TRUE(WriteText(folder + "/th\xC3\xA9.txt", "tea\n"));
  struct stat st {};
  EXPECT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(ReadText(folder + "/th\xC3\xA9.txt"), "tea\n");
  // cp -a dates the folder last, by the name it made it with.
  const timespec times[2] = {{1262347200, 0}, {1262347200, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0) << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  if (!testsupport::HaveProgram("hcopy")) GTEST_SKIP() << "hfsutils not installed";
  std::string out;
  EXPECT_EQ(
      Shell("hmount " + Quote(vol_.image()) +
                " >/dev/null && hcopy -r \"$(printf ':Caf\\216 cr\\217me:th\\216.txt')\" - ; s=$?; humount; "
                "exit $s",
            &out),
      0)
      << out;
  EXPECT_EQ(out, "tea\n");
}

// A ':' through an HFS Plus mount is stored as '/': the entry opens again by the
// name it was made with, and the Linux kernel's own driver lists it as ':'.
TEST_F(MountTest, HfsPlusColonStoredAsSlash) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfsPlus, "8M"));
  ASSERT_TRUE(WriteText(M("a:b.txt"), "colon\n"));
  ASSERT_EQ(mkdir(M("x:y").c_str(), 0755), 0);
  ASSERT_TRUE(WriteText(M("x:y/in"), "inside\n"));
  EXPECT_EQ(ReadText(M("a:b.txt")), "colon\n");
  EXPECT_EQ(ReadText(M("x:y/in")), "inside\n");
  EXPECT_EQ(Errno(rename(M("a:b.txt").c_str(), M("c:d.txt").c_str())), 0);
  EXPECT_EQ(ReadText(M("c:d.txt")), "colon\n");
  // Windows names cannot hold ':': the listing shows '_', as for any Mac name
  // with '/'.
  EXPECT_EQ(Listing(M("")), (std::set<std::string>{"c_d.txt", "x_y"}));
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());

  const std::string oracle = testsupport::SharedTool("kernel-oracle/kernel-dump");
  if (!testsupport::HaveSharedTool("kernel-oracle/kernel-dump") ||
      !testsupport::HaveProgram("qemu-system-x86_64"))
    GTEST_SKIP()
        << "../shared/tools/kernel-oracle or qemu absent: the stored '/' is not checked by the kernel";
  const std::string manifest = dir_ / "kernel.json";
  std::string out;
  ASSERT_EQ(Shell(Quote(oracle) + " " + Quote(vol_.image()) + " " + Quote(manifest) + " 2>&1", &out), 0)
      << out;
  const std::string json = ReadText(manifest);
  EXPECT_NE(json.find("\"path\": \"c:d.txt\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"path\": \"x:y/in\""), std::string::npos) << json;
}

}  // namespace
}  // namespace fusetest
