// The writing commands end to end: put, mkdir, rm, rmdir, label and touch on
// hformat and newfs_hfs volumes, read back by hfsutils and 7-Zip, and each
// volume checked by Apple's checker afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::TempDir;

using testsupport::ExpectFsckClean;

class CliWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    // .TXT both ways to TEXT/ttxt, so new text files are typed.
    clitest::WriteMapFile(windir_.path(), {{".TXT", "ttxt", "TEXT", 2}}, 0);
  }

  // An empty volume: hformat (HFS) or newfs_hfs (HFS Plus, options "-s" for HFSX).
  // False without the tools (skip_ says which) or when a formatter that is
  // there failed (the test has failed already, with its output).
  bool MakeHfs(uint32_t megabytes = 4) {
    if (!HaveProgram("hformat") || !HaveProgram("hls")) {
      skip_ = "hfsutils (hformat, hls) not installed";
      return false;
    }
    image_ = dir_ / "hfs.img";
    return Format("truncate -s " + std::to_string(megabytes) + "M " + Quote(image_) + " && hformat -l Vol " +
                  Quote(image_));
  }
  bool MakeHfsPlus(const std::string& options = "") {
    if (!testsupport::HaveSharedTool("newfs_hfs") || !HaveProgram("7zz")) {
      skip_ = "../shared/tools/newfs_hfs or 7zz not present";
      return false;
    }
    image_ = dir_ / "hfsplus.img";
    return Format("truncate -s 8M " + Quote(image_) + " && " + Quote(testsupport::SharedTool("newfs_hfs")) +
                  " " + options + " -v Vol " + Quote(image_));
  }
  bool Format(const std::string& command) {
    std::string out;
    const int status = RunCommand("(" + command + ") 2>&1", &out);
    EXPECT_EQ(status, 0) << command << "\n" << out;
    return status == 0;
  }

  clitest::RunResult Run(const std::string& args) { return RunQuillfer(args, windir_.path()); }
  void Ok(const std::string& args) {
    const clitest::RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    EXPECT_EQ(r.err, "") << args;
  }

  // A host file with contents and a modification time.
  std::string HostFile(const std::string& name, const std::string& data, time_t mtime = 0) {
    const std::string path = src_ / name;
    testsupport::WriteFileBytes(path, std::vector<uint8_t>(data.begin(), data.end()));
    if (mtime != 0) {
      timespec times[2] = {{mtime, 0}, {mtime, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    return path;
  }

  // hfsutils on the image (HOME and state kept in a folder of ours).
  std::string Hfs(const std::string& commands) {
    std::string out;
    const std::string script = "export HOME=" + Quote(dir_.path()) + "; hmount " + Quote(image_) +
                               " >/dev/null && (" + commands + "); s=$?; humount >/dev/null 2>&1; exit $s";
    EXPECT_EQ(RunCommand("sh -c " + Quote(script) + " 2>&1", &out), 0) << commands << "\n" << out;
    return out;
  }
  std::string SevenZip(const std::string& args) {
    std::string out;
    EXPECT_EQ(RunCommand("7zz " + args + " " + Quote(image_) + " 2>&1", &out), 0) << out;
    return out;
  }

  TempDir windir_;
  TempDir dir_;
  TempDir src_;
  std::string image_;
  std::string skip_;  // why MakeHfs or MakeHfsPlus made no volume
};

constexpr time_t kMay2020 = 1588748890;  // 2020-05-06 07:08:10 UTC

TEST_F(CliWrite, HfsRoundTripThroughHfsutils) {
  if (!MakeHfs()) GTEST_SKIP() << skip_;
  const std::string foo = HostFile("FOO.TXT", "hello\n", kMay2020);
  const std::string odd = HostFile("a:b?.doc", "odd");
  const std::string longName = HostFile(std::string(40, 'L') + ".txt", "long");
  Ok("put " + Quote(image_) + " " + Quote(foo) + " /");
  Ok("mkdir -p " + Quote(image_) + " /A/B");
  Ok("put " + Quote(image_) + " " + Quote(foo) + " /A/B/Copy.txt");
  // A name HFS cannot hold as given is refused, and nothing is made.
  const clitest::RunResult oddPut = Run("put " + Quote(image_) + " " + Quote(odd) + " /A");
  EXPECT_EQ(oddPut.status, 1);
  EXPECT_NE(oddPut.err.find("the name cannot be stored on this volume: ':' (U+003A) is not allowed in names"),
            std::string::npos)
      << oddPut.err;
  // Too long for HFS unless cutting is switched on.
  const clitest::RunResult refused = Run("put " + Quote(image_) + " " + Quote(longName) + " /");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("name too long"), std::string::npos) << refused.err;
  Ok("put --truncate-long-names " + Quote(image_) + " " + Quote(longName) + " /A");

  const std::string listing = Hfs("hls -l -R");
  // Typed through the map, with the host file's time.
  EXPECT_NE(listing.find("f  TEXT/ttxt         0         6 May  6  2020 FOO.TXT"), std::string::npos)
      << listing;
  EXPECT_EQ(listing.find("a_b"), std::string::npos) << listing;
  EXPECT_NE(listing.find(std::string(22, 'L') + "~"), std::string::npos) << listing;
  EXPECT_EQ(Hfs("hcopy -r :A:B:Copy.txt -"), "hello\n");

  // A second put replaces the file.
  Ok("put " + Quote(image_) + " " + Quote(HostFile("new", "replaced")) + " /FOO.TXT");
  EXPECT_EQ(Hfs("hcopy -r :FOO.TXT -"), "replaced");
  ExpectFsckClean(image_);
}

TEST_F(CliWrite, ResourceForkWrittenThroughThePseudoFolder) {
  if (!MakeHfs()) GTEST_SKIP() << skip_;
  Ok("put " + Quote(image_) + " " + Quote(HostFile("data", "data\n")) + " /File");
  Ok("put --resource-forks " + Quote(image_) + " " + Quote(HostFile("rsrc", "RSRCDATA\n")) +
     " '/Resource fork directory/File'");
  // hls -l: resource fork size, then data fork size.
  const std::string listing = Hfs("hls -l");
  EXPECT_NE(listing.find("         9         5 "), std::string::npos) << listing;
  EXPECT_EQ(Hfs("hcopy -r :File -"), "data\n");
  ExpectFsckClean(image_);
}

TEST_F(CliWrite, HfsRemoveLabelAndTouch) {
  if (!MakeHfs()) GTEST_SKIP() << skip_;
  Ok("mkdir -p " + Quote(image_) + " /Tree/Sub /Empty");
  Ok("put " + Quote(image_) + " " + Quote(HostFile("x.txt", "x")) + " /Tree/Sub");
  Ok("put " + Quote(image_) + " " + Quote(HostFile("y.txt", "y")) + " /Tree");
  Ok("touch -d '2001-02-03 04:05:06' " + Quote(image_) + " /Tree/y.txt /Made.txt");
  Ok("label " + Quote(image_) + " MY.DISK");
  std::string listing = Hfs("hls -l -R");
  EXPECT_NE(listing.find("Feb  3  2001 Made.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Feb  3  2001 y.txt"), std::string::npos) << listing;
  EXPECT_NE(Hfs("hvol").find("\"MYDISK\""), std::string::npos);

  Ok("rmdir " + Quote(image_) + " /Empty");
  Ok("rm " + Quote(image_) + " /Made.txt");
  Ok("rm -r " + Quote(image_) + " /Tree");
  listing = Hfs("hls -a");
  EXPECT_EQ(listing, "") << listing;
  ExpectFsckClean(image_);
}

TEST_F(CliWrite, HfsPlusRoundTripThroughSevenZip) {
  if (!MakeHfsPlus()) GTEST_SKIP() << skip_;
  const std::string tree = src_ / "tree";
  ASSERT_EQ(RunCommand("mkdir -p " + Quote(tree + "/Sub")), 0);
  testsupport::WriteFileBytes(tree + "/Résumé ünï 日本.txt", {'d', 'a', 't', 'a'});
  testsupport::WriteFileBytes(tree + "/Sub/Ελληνικά.TXT", {'g', 'r'});
  timespec times[2] = {{kMay2020, 0}, {kMay2020, 0}};
  utimensat(AT_FDCWD, (tree + "/Sub/Ελληνικά.TXT").c_str(), times, 0);
  Ok("put -r " + Quote(image_) + " " + Quote(tree) + " /");

  const std::string listing = SevenZip("l");
  // 7-Zip shows the names as stored, decomposed.
  EXPECT_NE(listing.find(" 日本.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("2020-05-06 07:08:10 .....            2"), std::string::npos) << listing;
  const std::string out = dir_ / "out";
  SevenZip("x -o" + Quote(out));
  std::string data;
  EXPECT_EQ(RunCommand("cat " + Quote(out) + "/Vol/tree/Sub/*.TXT", &data), 0);
  EXPECT_EQ(data, "gr");
  const clitest::RunResult ls = Run("ls -l " + Quote(image_) + " /tree/Sub");
  EXPECT_NE(ls.out.find("TEXT       ttxt"), std::string::npos) << ls.out;

  Ok("rm -r " + Quote(image_) + " /tree");
  EXPECT_EQ(SevenZip("l").find("tree"), std::string::npos);
  ExpectFsckClean(image_);
}

TEST_F(CliWrite, HfsxFoldersAndFiles) {
  if (!MakeHfsPlus("-s")) GTEST_SKIP() << skip_;
  Ok("mkdir -p " + Quote(image_) + " /One/Two");
  Ok("put " + Quote(image_) + " " + Quote(HostFile("f.TXT", "hfsx")) + " /One/Two/f.TXT");
  Ok("label " + Quote(image_) + " Renamed");
  const std::string listing = SevenZip("l");
  EXPECT_NE(listing.find("Renamed/One/Two/f.TXT"), std::string::npos) << listing;
  Ok("rm -r " + Quote(image_) + " /One");
  ExpectFsckClean(image_);
}

// Refusals: one line on standard error, status 1, the volume still sound.
struct Refusal {
  const char* name;
  const char* args;  // after the image; %s stands for a host file
  const char* why;
};

class CliWriteRefusals : public CliWrite, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CliWriteRefusals, OneLineAndStatusOne) {
  if (!MakeHfs()) GTEST_SKIP() << skip_;
  Ok("mkdir " + Quote(image_) + " /Dir /Empty");
  Ok("put " + Quote(image_) + " " + Quote(HostFile("f.txt", "f")) + " /Dir");
  std::string args = GetParam().args;
  const size_t at = args.find("%s");
  if (at != std::string::npos) args.replace(at, 2, Quote(src_ / "f.txt"));
  const std::string command = args.substr(0, args.find(' '));
  const std::string rest = args.substr(args.find(' '));
  const clitest::RunResult r = Run(command + " " + Quote(image_) + rest);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_NE(r.err.find(GetParam().why), std::string::npos) << r.err;
  ExpectFsckClean(image_);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliWriteRefusals,
    ::testing::Values(Refusal{"MkdirExisting", "mkdir /Dir", "exists already"},
                      Refusal{"MkdirMissingParent", "mkdir /No/New", "path not found"},
                      Refusal{"RmdirNotEmpty", "rmdir /Dir", "folder not empty"},
                      Refusal{"RmdirRoot", "rmdir /", "is the root folder"},
                      Refusal{"RmdirFile", "rmdir /Dir/f.txt", "not a folder"},
                      Refusal{"RmFolder", "rm /Dir", "is a folder (use rm -r)"},
                      Refusal{"RmMissing", "rm /Nope", "no such file"},
                      Refusal{"PutOverFolder", "put %s /Dir/f.txt/x", "path not found"},
                      Refusal{"PutReadOnly", "put --read-only %s /x.txt", "access denied"},
                      Refusal{"TouchFolder", "touch /Dir", "is a folder"},
                      Refusal{"LabelEmpty", "label .", "invalid name"},
                      Refusal{"LabelDots", "label ..", "invalid name"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// A copy that cannot fit is refused before anything is written (the partial
// copy a disk full leaves mid-way is removed: cli_interrupt_test, the mount's tests).
TEST_F(CliWrite, DiskFullIsRefusedBeforeWriting) {
  if (!MakeHfs(1)) GTEST_SKIP() << skip_;
  const std::string big = HostFile("big.bin", std::string(2 << 20, 'b'));
  const clitest::RunResult r = Run("put " + Quote(image_) + " " + Quote(big) + " /");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not enough free space"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing copied"), std::string::npos) << r.err;
  EXPECT_EQ(Hfs("hls -a"), "");
  ExpectFsckClean(image_);
}

}  // namespace

namespace {

// Every file and folder below root, as relative paths.
std::vector<std::string> HostTree(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    paths.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

// get -r copies what a listing shows: neither the journal files nor the folder
// of hard-linked files come along, and a link copies as the file it names.
TEST_F(CliWrite, CopyLeavesTheHiddenStoresBehind) {
  const std::string dest = dir_ / "out";
  Ok("get -r " + Quote(testsupport::Fixture("hfsplus-journaled-links.img")) + " / " + Quote(dest));
  EXPECT_EQ(HostTree(dest),
            (std::vector<std::string>{"Folder", "Folder/original.txt", "plain.txt", "second name.txt"}));
  const std::vector<uint8_t> data = testsupport::ReadFileBytes(dest + "/second name.txt");
  EXPECT_EQ(std::string(data.begin(), data.end()), "linked data\n");
}

// Attribute, type and date changes through either name of a hard-linked file
// reach the file itself (iNode<n>), which every name shows; the link records
// stay as they were.
TEST_F(CliWrite, ChangesThroughAHardLinkReachItsFile) {
  image_ = dir_ / "plain.img";
  ASSERT_EQ(RunCommand("cp " + Quote(testsupport::Fixture("hfsplus-plain.img")) + " " + Quote(image_)), 0);
  const std::string one = Quote("/hard link");
  const std::string two = Quote("/Folder One/size 100000.bin");
  Ok("attrib +r +h " + Quote(image_) + " " + one);
  Ok("settype " + Quote(image_) + " TEXT ttxt " + one);
  Ok("touch -d @981173100 " + Quote(image_) + " " + two);  // 2001-02-03 04:05:00 UTC
  for (const std::string& name : {one, two}) {
    const clitest::RunResult shown = Run("attrib " + Quote(image_) + " " + name);
    EXPECT_EQ(shown.out.substr(0, 5), "-rh  ") << shown.out;
  }
  const clitest::RunResult listing = Run("ls -la " + Quote(image_) + " /");
  EXPECT_NE(listing.out.find("TEXT       ttxt       hard link\n"), std::string::npos) << listing.out;
  // Clearing through the other name shows through the first.
  Ok("attrib -r " + Quote(image_) + " " + two);
  Ok("attrib -h " + Quote(image_) + " " + two);
  EXPECT_EQ(Run("attrib " + Quote(image_) + " " + one).out.substr(0, 5), "---  ");
  if (HaveProgram("7zz")) {
    std::string out;
    RunCommand("TZ=UTC 7zz l -slt " + Quote(image_) + " 2>&1", &out);
    const size_t node = out.find("Private Data]/iNode");
    ASSERT_NE(node, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("Modified = ", node), 30), "Modified = 2001-02-03 04:05:00");
    const size_t link = out.find("Path = HFS Plus Volume/hard link\n");
    ASSERT_NE(link, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("Modified = ", link), 30), "Modified = 2024-01-01 00:00:07");
    EXPECT_EQ(out.substr(out.find("Size = ", link), 9), "Size = 0\n");
  }
  ExpectFsckClean(image_);
}
