// quillfer format: volumes of every size class and kind pass Apple's checker,
// read through quillfer and through independent readers (hfsutils for HFS,
// 7-Zip and libfshfs for HFS Plus, the Linux kernel for two of them), carry
// the header fields Mac OS's own tools give the same size, and nonsense is
// refused as a usage error.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::TempDir;

// Formats images through the command line and judges them by what other programs and the raw
// header bytes say. FormatCase rows drive two suites: one opens each volume with the readers for
// its kind, the other lets a Linux kernel write to it first. ReferenceCase rows compare a map of
// header fields with an image made by another formatter, and RefusedCase rows expect a usage error
// and no image. VolumeFile turns a partitioned image into a bare volume for the programs given
// one. Each test has its own TempDir, so no state passes between them.
enum class Kind { kHfs, kHfsPlus, kHfsx };

// One row of options with what must come of them. The kind, the partition map and the format line
// are not worked out from the options, so a changed option may need the other fields changed by
// hand.
struct FormatCase {
  const char* name;
  const char* options;  // for quillfer format, before the image
  Kind kind;
  bool partitionMap;
  const char* formatLine;  // what quillfer info says the format is
};

// The result becomes part of the test's name, so names must be unique within a suite and made of
// characters GoogleTest accepts.
std::string PrintCase(const ::testing::TestParamInfo<FormatCase>& info) {
  return info.param.name;
}

// The volume itself: the image, or a copy of its partition.
std::string VolumeFile(const std::string& image, bool partitionMap) {
  if (!partitionMap) return image;
  const std::string part = image + ".part";
  // 64 blocks of 512 bytes put the partition's start at byte 32768. dd copies from there to the
  // end of the image, not just the length in the partition's entry. A failed copy is recorded, but
  // the path is still returned.
  EXPECT_EQ(RunCommand("dd if=" + Quote(image) + " of=" + Quote(part) + " bs=512 skip=64 status=none"), 0);
  return part;
}

class FormatSizes : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatSizes, PassesTheCheckerAndEveryReader) {
  const FormatCase& c = GetParam();
  TempDir dir;
  const std::string image = dir / "vol.img";
  // The space in the name also tests that it passes whole through the shell and every reader.
  const std::string name = std::string("Vol ") + c.name;
  auto r = RunQuillfer(std::string("format ") + c.options + " --name " + Quote(name) + " " + Quote(image),
                       dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  r = RunQuillfer("info " + Quote(image), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The padding is part of the match, so a change in how info lays out its columns breaks this.
  // The newline at the end keeps an expected "HFS" from matching a line that says "HFS+".
  EXPECT_NE(r.out.find(std::string("Format:            ") + c.formatLine + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Volume name:       " + name + "\n"), std::string::npos) << r.out;
  // Mac OS counts the journal's two files; HFS Plus has them unless refused.
  const bool journaled =
      c.kind != Kind::kHfs && std::string(c.options).find("--no-journal") == std::string::npos;
  // Plain HFS expects 0 with or without the option: Hfs20M passes --no-journal, Hfs200M does not.
  EXPECT_NE(r.out.find(std::string("Files:             ") + (journaled ? "2" : "0") + "\n"),
            std::string::npos)
      << r.out;
  // Block 64 is also the start VolumeFile skips to, so the two must change together.
  EXPECT_NE(r.out.find(c.partitionMap ? "Apple partition map entry, block 64" : "block 0 (byte 0)"),
            std::string::npos)
      << r.out;
  // Empty to the driver, the journal's files included (Mac OS hides them).
  r = RunQuillfer("ls -a " + Quote(image) + " /", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // hmount and 7zz are given the whole image and have to find the partition themselves; fshfsinfo
  // and the checker get the bare volume.
  const std::string volume = VolumeFile(image, c.partitionMap);
  std::string out;
  if (c.kind == Kind::kHfs) {
    if (!HaveProgram("hmount")) {
      // Missing hfsutils is a failure, while the HFS Plus readers are simply passed over when
      // absent. It does not end the test, so the checker still runs.
      ADD_FAILURE() << "hfsutils not installed (make deps)";
    } else {
      // hfsutils remembers the mounted volume in a file under HOME, so a private HOME keeps tests
      // from disturbing each other. The assignment covers one command only and is therefore
      // repeated before each in the chain.
      const std::string env = "HOME=" + Quote(dir.path()) + " ";
      EXPECT_EQ(RunCommand(env + "hmount " + Quote(image) + " >/dev/null && " + env + "hvol && " + env +
                               "hls -a && " + env + "humount",
                           &out),
                0)
          << out;
      EXPECT_NE(out.find("Volume name is \"" + name + "\""), std::string::npos) << out;
    }
  } else {
    if (HaveProgram("7zz")) {
      EXPECT_EQ(RunCommand("7zz l " + Quote(image), &out), 0) << out;
      EXPECT_NE(out.find(" " + name + "\n"), std::string::npos) << out;
    }
    if (HaveProgram("fshfsinfo")) {
      EXPECT_EQ(RunCommand("fshfsinfo " + Quote(volume) + " 2>&1", &out), 0) << out;
      EXPECT_NE(out.find(": " + name + "\n"), std::string::npos) << out;
    }
  }
  testsupport::ExpectFsckClean(volume);
}

// Rows without a kind option test the default as well: 800K and 1440K must become HFS, while 1M,
// 32M and 1G must become HFS Plus.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FormatSizes,
    ::testing::Values(
        FormatCase{"Floppy800K", "--size 800K", Kind::kHfs, false, "HFS"},
        FormatCase{"Floppy1440K", "--size 1440K", Kind::kHfs, false, "HFS"},
        FormatCase{"Hfs20M", "--hfs --no-journal --size 20M", Kind::kHfs, false, "HFS"},
        FormatCase{"Hfs200M", "--hfs --size 200M", Kind::kHfs, false, "HFS"},
        FormatCase{"HfsInPartitionMap", "--hfs --size 20M --partition-map", Kind::kHfs, true, "HFS"},
        FormatCase{"HfsPlus32M", "--size 32M", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlus1G", "--size 1G", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlus2T", "--hfsplus --size 2T", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlusBlocks512", "--size 32M --block-size 512", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlusBlocks64K", "--size 64M --block-size 65536", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlusBlocks128K", "--size 64M --block-size 131072", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlusBlocks2M", "--size 256M --block-size 2097152", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlusNoJournal", "--no-journal --size 64M", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlusMinimum", "--size 1M", Kind::kHfsPlus, false, "HFS+"},
        FormatCase{"HfsPlusInPartitionMap", "--size 64M --partition-map", Kind::kHfsPlus, true, "HFS+"},
        FormatCase{"Hfsx", "--hfsx --size 32M", Kind::kHfsx, false, "HFSX (case-sensitive HFS+)"},
        FormatCase{"HfsxNoJournal", "--hfsx --no-journal --size 64M", Kind::kHfsx, false,
                   "HFSX (case-sensitive HFS+)"}),
    PrintCase);

// The Linux kernel mounts a new volume read-write, fills it, and leaves it
// consistent and readable here (a run takes some 20 seconds, so two cases).
// It takes journaled volumes read-only, so these have no journal.
class FormatKernel : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatKernel, TakesFilesFromTheLinuxKernel) {
  const FormatCase& c = GetParam();
  if (!testsupport::HaveSharedTool("kernel-oracle/kernel-populate"))
    GTEST_SKIP() << "../shared/tools/kernel-oracle not present";
  if (!HaveProgram("qemu-system-x86_64")) GTEST_SKIP() << "qemu-system-x86 not installed (kernel oracle)";
  TempDir dir;
  const std::string image = dir / "vol.img";
  auto r = RunQuillfer(std::string("format ") + c.options + " " + Quote(image), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string recipe = dir / "recipe.sh";
  // 400 files made and deleted free catalog nodes: the kernel erases them only
  // when the header's bit 31 says free nodes are kept erased, as Apple's checker expects.
  const std::string steps =
      "mkdir Folder\n"
      "echo hello > Folder/note.txt\n"
      "mkdir Many\n"
      "i=0; while [ $i -lt 400 ]; do echo $i > Many/a-file-with-a-long-name-$i; i=$((i+1)); done\n"
      "rm -f Many/*\n"
      "rmdir Many\n";
  testsupport::WriteFileBytes(recipe, std::vector<uint8_t>(steps.begin(), steps.end()));
  std::string out;
  // Fatal, because the reading back and the check below mean nothing unless the kernel has run the
  // recipe.
  ASSERT_EQ(RunCommand(Quote(testsupport::SharedTool("kernel-oracle/kernel-populate")) + " " + Quote(image) +
                           " " + Quote(recipe) + " 2>&1",
                       &out),
            0)
      << out;
  r = RunQuillfer("cat " + Quote(image) + " /Folder/note.txt", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "hello\n");
  // Asked only now, so that the kernel's run and the reading back are done even where the checker
  // is absent.
  if (!testsupport::HaveFsck()) GTEST_SKIP() << testsupport::kNoFsck;
  // The partition is copied out after the kernel's run; an earlier copy would not hold what the
  // kernel wrote.
  testsupport::ExpectFsckClean(VolumeFile(image, c.partitionMap));
}

// HFS has no journal, so only the HFS Plus row needs --no-journal to be writable for the kernel.
INSTANTIATE_TEST_SUITE_P(Kinds, FormatKernel,
                         ::testing::Values(FormatCase{"HfsPlus32M", "--no-journal --size 32M", Kind::kHfsPlus,
                                                      false, "HFS+"},
                                           FormatCase{"HfsInPartitionMap", "--hfs --size 20M --partition-map",
                                                      Kind::kHfs, true, "HFS"}),
                         PrintCase);

// The header fields where a volume's compatibility shows: sizes of blocks,
// trees, nodes and clumps, where the bitmap lies, what is free.
std::map<std::string, uint64_t> HeaderFields(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // Reads a big-endian field of at most 8 bytes, the size of the buffer. Once a read fails the
  // stream stays failed, so later fields come out as 0 and are reported too.
  const auto be = [&](uint64_t at, int bytes) {
    char buffer[8] = {};
    file.seekg(static_cast<std::streamoff>(at));
    file.read(buffer, bytes);
    EXPECT_TRUE(file.good()) << path << " at " << at;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(buffer[i]);
    return v;
  };
  std::map<std::string, uint64_t> f;
  const size_t h = 1024;
  // 0x4244 is the HFS signature; anything else is read as HFS Plus or HFSX. HFS keeps its block
  // counts in 16 bits and has other offsets, so the two branches return different sets of keys.
  if (be(h, 2) == 0x4244) {
    f["attributes"] = be(h + 10, 2);
    f["bitmap sector"] = be(h + 14, 2);
    f["total blocks"] = be(h + 18, 2);
    f["block size"] = be(h + 20, 4);
    f["clump size"] = be(h + 24, 4);
    f["first block sector"] = be(h + 28, 2);
    f["next id"] = be(h + 30, 4);
    f["free blocks"] = be(h + 34, 2);
    f["extents clump"] = be(h + 74, 4);
    f["catalog clump"] = be(h + 78, 4);
    f["extents size"] = be(h + 130, 4);
    f["catalog size"] = be(h + 146, 4);
    return f;
  }
  const uint64_t blockSize = be(h + 40, 4);
  f["version"] = be(h + 2, 2);
  // Cleanly unmounted, journaled, and bit 31: free B-tree nodes kept erased.
  f["attributes"] = be(h + 4, 4);
  f["block size"] = blockSize;
  f["total blocks"] = be(h + 44, 4);
  f["free blocks"] = be(h + 48, 4);
  f["resource clump"] = be(h + 56, 4);
  f["data clump"] = be(h + 60, 4);
  f["next id"] = be(h + 64, 4);
  f["encodings"] = be(h + 72, 8);
  // In the order their fork data stands in the header, 80 bytes each from byte 112: the catalog,
  // at index 2, begins at 272.
  const char* forks[] = {"allocation", "extents", "catalog", "attributes"};
  for (int i = 0; i < 4; ++i) {
    const size_t fork = h + 112 + 80 * i;
    f[std::string(forks[i]) + " size"] = be(fork, 8);
    f[std::string(forks[i]) + " clump"] = be(fork + 8, 4);
    // The first extent's start block leads to the tree's header node, where the node size lies 18
    // bytes into the record after the 14-byte node descriptor. For start block 10 and 4096-byte
    // blocks that is byte 40992. The allocation file, index 0, is a plain bitmap and has no nodes.
    if (i > 0) f[std::string(forks[i]) + " node size"] = be(be(fork + 16, 4) * blockSize + 14 + 18, 2);
  }
  // The trees' start blocks serve above to find their node sizes but are not recorded, since their
  // placement may differ.
  f["allocation start"] = be(h + 112 + 16, 4);
  // In the info block the size follows 4 bytes of flags, a 32-byte device signature and an 8-byte
  // offset, hence 44. Without a journal the key is left out altogether.
  if (be(h + 12, 4) != 0) f["journal size"] = be(be(h + 12, 4) * blockSize + 44, 8);
  return f;
}

struct ReferenceCase {
  const char* name;
  const char* options;    // quillfer format
  const char* reference;  // shell command making ref.img of the same size; REF is the image
};

class FormatMatchesMacTools : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(FormatMatchesMacTools, InTheFieldsThatMatter) {
  const ReferenceCase& c = GetParam();
  const std::string reference = c.reference;
  // The tool needed is told from the text of the command, so a row using another formatter needs a
  // test of its own here.
  if (reference.find("hformat") != std::string::npos && !HaveProgram("hformat"))
    GTEST_SKIP() << "hfsutils not installed";
  if (reference.find("newfs_hfs") != std::string::npos && !testsupport::HaveSharedTool("newfs_hfs"))
    GTEST_SKIP() << "../shared/tools/newfs_hfs not present";
  TempDir dir;
  const auto r = RunQuillfer(std::string("format ") + c.options + " " + Quote(dir / "ours.img"), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::string command = reference;
  // The commands name REF more than once, and each round replaces the first one left. The path put
  // in must not contain REF itself, or the loop would not end.
  for (size_t at; (at = command.find("REF")) != std::string::npos;)
    command.replace(at, 3, Quote(dir / "ref.img"));
  // PATH is set as a statement of its own, so it holds for both commands joined by &&.
  command = "PATH=" + Quote(testsupport::SharedTool("")) + ":$PATH; " + command + " >/dev/null 2>&1";
  ASSERT_EQ(RunCommand(command), 0) << command;
  const auto ours = HeaderFields(dir / "ours.img");
  const auto theirs = HeaderFields(dir / "ref.img");
  // Whole maps are compared, so a field found on one side only fails as well as a differing value.
  EXPECT_EQ(ours, theirs);
}

// hformat and newfs_hfs agree with Mac OS on these; where our layout differs
// (placement of the trees, journal size on very large volumes) it is not
// compared.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FormatMatchesMacTools,
    ::testing::Values(
        ReferenceCase{"Hfs800K", "--size 800K", "truncate -s 800K REF && hformat -l Untitled REF"},
        ReferenceCase{"Hfs20M", "--hfs --size 20M", "truncate -s 20M REF && hformat -l Untitled REF"},
        ReferenceCase{"Hfs200M", "--hfs --size 200M", "truncate -s 200M REF && hformat -l Untitled REF"},
        ReferenceCase{"HfsPlus32M", "--no-journal --size 32M",
                      "truncate -s 32M REF && newfs_hfs -v Untitled REF"},
        ReferenceCase{"HfsPlus1G", "--no-journal --size 1G",
                      "truncate -s 1G REF && newfs_hfs -v Untitled REF"},
        ReferenceCase{"HfsPlusBlocks512", "--no-journal --size 32M --block-size 512",
                      "truncate -s 32M REF && newfs_hfs -b 512 -v Untitled REF"},
        ReferenceCase{"Journaled32M", "--size 32M", "truncate -s 32M REF && newfs_hfs -J -v Untitled REF"},
        ReferenceCase{"Journaled1G", "--size 1G", "truncate -s 1G REF && newfs_hfs -J -v Untitled REF"},
        ReferenceCase{"JournaledBlocks512", "--size 32M --block-size 512",
                      "truncate -s 32M REF && newfs_hfs -J -b 512 -v Untitled REF"},
        ReferenceCase{"Hfsx64M", "--hfsx --no-journal --size 64M",
                      "truncate -s 64M REF && newfs_hfs -s -v Untitled REF"},
        ReferenceCase{"JournaledHfsx64M", "--hfsx --size 64M",
                      "truncate -s 64M REF && newfs_hfs -s -J -v Untitled REF"}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

TEST(Format, ATerabyteVolumeIsSparse) {
  TempDir dir;
  const std::string image = dir / "big.img";
  const auto r = RunQuillfer("format --size 2T " + Quote(image), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 2ull << 40);
  // st_blocks counts units of 512 bytes whatever the host's block size, so the limit is 64 MB
  // really stored for a 2 TB file. The folder must be on a file system that supports sparse files.
  EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 64ull << 20) << "metadata only";
}

TEST(Format, AnExistingImageKeepsItsSizeAndLosesItsContents) {
  TempDir dir;
  const std::string image = dir / "old.img";
  // Random bytes, so that any old area format wrongly took for zeros would hold rubbish. 5242880
  // is 5 MB.
  ASSERT_EQ(RunCommand("head -c 5242880 /dev/urandom > " + Quote(image)), 0);
  // No --size is given: the volume takes the size of the file already there.
  auto r = RunQuillfer("format --hfs " + Quote(image), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 5242880);
  r = RunQuillfer("info " + Quote(image), dir.path());
  EXPECT_NE(r.out.find("Format:            HFS\n"), std::string::npos) << r.out;
  testsupport::ExpectFsckClean(image);
}

struct RefusedCase {
  const char* name;
  const char* arguments;  // after "format"; IMAGE is "x.img" in the test folder
  const char* message;
};

class FormatRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(FormatRefuses, WithOneLineAndUsageStatus) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  std::string arguments = c.arguments;
  // A row without an image, such as NoImage, is left as it is.
  const size_t at = arguments.find("x.img");
  if (at != std::string::npos) arguments.replace(at, 5, Quote(dir / "x.img"));
  const auto r = RunQuillfer("format " + arguments, dir.path());
  // Status 2 is for usage errors; a command that fails on a sound command line is a different
  // matter.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("quillfer: format: "), 0u) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // The first newline must be the last character, which means exactly one line. Empty output would
  // pass here, both sides being npos, but the prefix check above catches it.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  // The refusal has to come before the image is created, or an empty file would be left behind.
  EXPECT_NE(RunCommand("test -e " + Quote(dir / "x.img")), 0) << "nothing made";
}

// Several rows sit just past a limit. 200 MB in 512-byte blocks makes 409600 blocks, more than the
// 65535 HFS can count; the long name has 26 letters and 2 digits, 28 where 27 fit; 1 MB in blocks
// of 128 KB leaves 8 blocks in all, too few for a journal beside the rest, and the message must
// point to --no-journal.
INSTANTIATE_TEST_SUITE_P(
    Nonsense, FormatRefuses,
    ::testing::Values(
        RefusedCase{"TooSmall", "--size 100K x.img", "smaller than"},
        RefusedCase{"HfsPlusTooSmall", "--hfsplus --size 800K x.img", "smaller than the 1 MB"},
        RefusedCase{"BadSize", "--size 12Q x.img", "bad size: 12Q"},
        RefusedCase{"BlockSizeNotPowerOfTwo", "--size 32M --block-size 3072 x.img", "power of two"},
        RefusedCase{"BlockSizeBelow512", "--size 32M --block-size 256 x.img", "power of two"},
        RefusedCase{"HfsBlockSizeNotMultiple", "--hfs --size 20M --block-size 1000 x.img", "multiple of 512"},
        RefusedCase{"HfsBlocksTooSmall", "--hfs --size 200M --block-size 512 x.img", "65535"},
        RefusedCase{"EmptyName", "--size 32M --name '' x.img", "name is empty"},
        RefusedCase{"HfsNameTooLong", "--hfs --size 20M --name ABCDEFGHIJKLMNOPQRSTUVWXYZ01 x.img",
                    "longer than 27"},
        RefusedCase{"NameWithColon", "--size 32M --name 'a:b' x.img", "':'"},
        RefusedCase{"JournaledHfs", "--hfs --journaled --size 20M x.img", "--journaled needs HFS Plus"},
        RefusedCase{"JournaledAndNot", "--journaled --no-journal --size 20M x.img",
                    "one of --journaled and --no-journal"},
        RefusedCase{"NoRoomForTheJournal", "--size 1M --block-size 131072 x.img", "--no-journal"},
        RefusedCase{"TwoKinds", "--hfs --hfsx --size 20M x.img", "one of"},
        RefusedCase{"MissingImageNoSize", "x.img", "give --size"},
        RefusedCase{"NoImage", "--size 20M", "usage:"},
        RefusedCase{"UnknownOption", "--size 20M --fast x.img", "unknown option --fast"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
