// Ordinary tools on mounted volumes of every kind: cp -a, tar, find, diff -r,
// touch, mv, rm -r, ln -s and rsync; afterwards the image is read back through
// quillfer and independent readers, and checked.
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

using testsupport::TempDir;

// The standard fixes the sequence of mt19937, so a seed and size give the same bytes on every run
// and a failure can be repeated.
void WriteRandom(const std::string& path, size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  testsupport::WriteFileBytes(path, bytes);
}

// A small tree of files of several sizes, nested folders and an empty file;
// every name fits HFS.
void MakeSourceTree(const std::string& root) {
  // A fatal assertion in a helper returns from the helper alone, so callers wrap this function in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_EQ(Shell("mkdir -p " + Quote(root + "/docs") + " " + Quote(root + "/deep/a/b/c") + " " +
                  Quote(root + "/pics")),
            0);
  testsupport::WriteFileBytes(root + "/docs/readme.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  WriteRandom(root + "/docs/big.bin", 300000, 1);
  WriteRandom(root + "/deep/a/b/c/file.dat", 70000, 2);
  testsupport::WriteFileBytes(root + "/empty", {});
  // Sizes run from 100 bytes at i = 0 to 100 + 997 * 19 = 19043 at i = 19. Seeds 10 to 29 stay
  // clear of the 1 and 2 used above, so no two files share a sequence.
  for (int i = 0; i < 20; ++i)
    WriteRandom(root + "/pics/img" + std::to_string(i) + ".bin", 100 + 997 * i, 10 + i);
  // Comes after the writing, which would set the time anew. The time is a whole second because HFS
  // dates hold nothing finer.
  ASSERT_EQ(Shell("touch -d '2019-03-04 05:06:08' " + Quote(root + "/docs/readme.txt")), 0);
}

class MountTools : public MountTestWithParam<Kind> {};

// src stays outside the volume as the reference. Later steps move things out of copy, so src is
// trimmed in the same way before the last comparisons.
TEST_P(MountTools, CopyArchiveMoveRemoveThenReadBack) {
  const Kind kind = GetParam();
  const std::string src = dir_ / "src";
  ASSERT_NO_FATAL_FAILURE(MakeSourceTree(src));
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(kind, "16M"));
  std::string out;

  // The target must not exist yet: cp then makes copy the tree itself instead of putting src
  // inside it.
  ASSERT_EQ(Shell("cp -a " + Quote(src) + " " + Quote(M("copy")), &out), 0) << out;
  EXPECT_EQ(Shell("diff -r " + Quote(src) + " " + Quote(M("copy")), &out), 0) << out;
  struct stat st {};
  ASSERT_EQ(stat(M("copy/docs/readme.txt").c_str(), &st), 0);
  struct stat orig {};
  ASSERT_EQ(stat((src + "/docs/readme.txt").c_str(), &orig), 0);
  // diff -r compares names and contents alone, so the time needs its own check.
  EXPECT_EQ(st.st_mtime, orig.st_mtime) << "cp -a keeps modification times";

  ASSERT_EQ(Shell("mkdir " + Quote(M("tarred")) + " && tar -C " + Quote(src) + " -cf - . | tar -C " +
                      Quote(M("tarred")) + " -xf -",
                  &out),
            0)
      << out;
  EXPECT_EQ(Shell("diff -r " + Quote(src) + " " + Quote(M("tarred")), &out), 0) << out;
  ASSERT_EQ(Shell("find " + Quote(M("")) + " -type f | wc -l", &out), 0);
  // The tree has 24 files: 20 pictures, readme.txt, big.bin, file.dat and empty. Both copies are
  // still whole here, which makes 48.
  EXPECT_EQ(std::stoi(out), 2 * 24);

  ASSERT_EQ(Shell("touch -d '2021-06-07 08:09:10' " + Quote(M("copy/empty"))), 0);
  // date reads the text in the same time zone as touch did, so the expected number holds wherever
  // the test runs.
  ASSERT_EQ(Shell("date -d '2021-06-07 08:09:10' +%s", &out), 0);
  ASSERT_EQ(stat(M("copy/empty").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, std::stol(out));

  // Leaves only deep and pics in copy; docs becomes moved at the root, with the empty file inside
  // it as renamed.
  ASSERT_EQ(Shell("mv " + Quote(M("copy/docs")) + " " + Quote(M("moved")) + " && mv " +
                  Quote(M("copy/empty")) + " " + Quote(M("moved/renamed"))),
            0);
  ASSERT_EQ(Shell("rm -r " + Quote(M("tarred")), &out), 0) << out;
  EXPECT_NE(access(M("tarred").c_str(), F_OK), 0);
  // Classic HFS has no symbolic links. The target is relative to the volume's root, where the link
  // lies, so cat can follow it through the mount.
  if (kind != Kind::kHfs) {
    ASSERT_EQ(Shell("ln -s moved/readme.txt " + Quote(M("link")), &out), 0) << out;
    ASSERT_EQ(Shell("readlink " + Quote(M("link")) + " && cat " + Quote(M("link")), &out), 0);
    EXPECT_EQ(out, "moved/readme.txt\nhello\n");
  }
  // The readers below open the image file directly, so the server must have written everything and
  // gone first.
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());

  // Read back through quillfer.
  ASSERT_EQ(Quillfer("cat " + Quote(vol_.image()) + " /moved/big.bin > " + Quote(dir_ / "big.out")), 0);
  EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "big.out"), testsupport::ReadFileBytes(src + "/docs/big.bin"));
  ASSERT_EQ(Quillfer("get -r " + Quote(vol_.image()) + " /copy " + Quote(dir_ / "got"), &out), 0) << out;
  // Brings src in line with /copy after the moves. It has to follow the comparison with
  // docs/big.bin above, which still needs that file.
  ASSERT_EQ(Shell("rm -r " + Quote(src + "/docs") + " " + Quote(src + "/empty")), 0);
  EXPECT_EQ(Shell("diff -r " + Quote(src) + " " + Quote(dir_ / "got"), &out), 0) << out;
  if (kind != Kind::kHfs) {
    ASSERT_EQ(Quillfer("ls -l " + Quote(vol_.image()) + " /link", &out), 0);
    // slnk and rhap are the type and creator codes by which HFS Plus marks a symbolic link.
    EXPECT_NE(out.find("slnk       rhap"), std::string::npos) << out;
  }

  // And through readers of other makers.
  if (kind == Kind::kHfs) {
    // GTEST_SKIP returns from the test, so the checks that need an outside tool stand last.
    if (!testsupport::HaveProgram("hcopy")) GTEST_SKIP() << "hfsutils not installed";
    // humount follows a semicolon so that it runs even after a failed copy; the byte comparison
    // below is what shows that hcopy worked. Its -r copies the data raw, without translating text.
    ASSERT_EQ(Shell("hmount " + Quote(vol_.image()) + " >/dev/null && hcopy -r :copy:deep:a:b:c:file.dat " +
                        Quote(dir_ / "h.dat") + " && hls -R >/dev/null; humount",
                    &out),
              0)
        << out;
    EXPECT_EQ(testsupport::ReadFileBytes(dir_ / "h.dat"),
              testsupport::ReadFileBytes(src + "/deep/a/b/c/file.dat"));
  } else {
    if (!testsupport::HaveProgram("7zz")) GTEST_SKIP() << "7zz not installed";
    ASSERT_EQ(Shell("7zz x -y -o" + Quote(dir_ / "x7") + " " + Quote(vol_.image()) + " >/dev/null", &out), 0)
        << out;
    EXPECT_EQ(Shell("diff -r " + Quote(src) + " " + Quote(dir_ / "x7/Vol/copy"), &out), 0) << out;
    if (testsupport::HaveProgram("fshfsinfo")) {
      EXPECT_EQ(Shell("fshfsinfo " + Quote(vol_.image()) + " >/dev/null", &out), 0) << out;
    }
  }
}

TEST_P(MountTools, RsyncArchive) {
  if (!testsupport::HaveProgram("rsync")) GTEST_SKIP() << "rsync not installed";
  const std::string src = dir_ / "src";
  ASSERT_NO_FATAL_FAILURE(MakeSourceTree(src));
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(GetParam(), "16M"));
  std::string out;
  ASSERT_EQ(Shell("rsync -a " + Quote(src + "/") + " " + Quote(M("r/")), &out), 0) << out;
  // The second run meets a tree that is already there, so rsync compares sizes and times with what
  // the volume stored. The slash after src copies its contents, not the folder itself.
  ASSERT_EQ(Shell("rsync -a " + Quote(src + "/") + " " + Quote(M("r/")), &out), 0) << out;
  EXPECT_EQ(Shell("diff -r " + Quote(src) + " " + Quote(M("r")), &out), 0) << out;
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

INSTANTIATE_TEST_SUITE_P(Kinds, MountTools, ::testing::Values(Kind::kHfs, Kind::kHfsPlus, Kind::kHfsx),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

}  // namespace
}  // namespace fusetest
