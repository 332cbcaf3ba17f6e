// The quillfer command on bad input: missing, foreign, truncated and damaged
// images give one clear error line and a non-zero status, never a crash or a
// hang; names from the image never reach outside DEST; usage errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "cli_test_support.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::Fixture;
using testsupport::TempDir;

// Exactly one line "quillfer: <what>: <why>" ending in the expected reason.
void ExpectOneErrorLine(const clitest::RunResult& r, const std::string& why) {
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(r.err.rfind("quillfer: ", 0), 0u) << r.err;
  const std::string tail = ": " + why + "\n";
  ASSERT_GE(r.err.size(), tail.size());
  EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
}

// Every line of a failed run is an error line; the process ended by itself.
void ExpectCleanOutcome(const clitest::RunResult& r) {
  EXPECT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << "\n" << r.err;
  if (r.status == 1) {
    EXPECT_FALSE(r.err.empty());
  }
  size_t start = 0;
  while (start < r.err.size()) {
    const size_t end = r.err.find('\n', start);
    EXPECT_EQ(r.err.compare(start, 10, "quillfer: "), 0) << r.err;
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

std::string MakeFile(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = dir / name;
  testsupport::WriteFileBytes(path, bytes);
  return path;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

TEST(CliErrors, MissingImage) {
  TempDir windir;
  ExpectOneErrorLine(RunQuillfer("ls " + Quote(windir / "nothing.img"), windir.path()), "no such image");
}

TEST(CliErrors, ForeignImagesAreNotHfs) {
  TempDir dir;
  std::vector<std::string> images = {
      MakeFile(dir, "zero.img", std::vector<uint8_t>(1 << 20, 0)),
      MakeFile(dir, "random.img", RandomBytes(1 << 20, 7)),
      MakeFile(dir, "empty.img", {}),
  };
  if (testsupport::HaveProgram("mkfs.fat")) {
    const std::string fat = dir / "fat.img";
    ASSERT_EQ(testsupport::RunCommand("mkfs.fat -C " + Quote(fat) + " 1440 >/dev/null 2>&1"), 0);
    images.push_back(fat);
  }
  for (const auto& image : images) {
    for (const std::string command : {"ls", "info", "cat", "get"}) {
      std::string args = command + " " + Quote(image);
      if (command == "cat") args += " /x";
      if (command == "get") args += " /x " + Quote(dir / "out");
      SCOPED_TRACE(args);
      ExpectOneErrorLine(RunQuillfer(args, dir.path(), 60), "not an HFS or HFS+ volume");
    }
    ExpectOneErrorLine(RunQuillfer("ls --floppy " + Quote(image), dir.path(), 60),
                       "not an HFS or HFS+ volume");
  }
}

TEST(CliErrors, HfsPlusOnAFloppyIsNotTaken) {
  TempDir dir;
  ExpectOneErrorLine(RunQuillfer("ls --floppy " + Quote(Fixture("hfsplus-plain.img")), dir.path()),
                     "not an HFS or HFS+ volume");
}

TEST(CliErrors, TruncatedImagesAreDamaged) {
  TempDir dir;
  const auto whole = testsupport::ReadFileBytes(Fixture("hfsplus-plain.img"));
  for (size_t size : {size_t{4096}, size_t{64} << 10, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    const std::string image =
        MakeFile(dir, "cut.img", std::vector<uint8_t>(whole.begin(), whole.begin() + size));
    // The catalog starts 2.3 MB in: every cut leaves it unreadable at mount.
    ExpectOneErrorLine(RunQuillfer("ls -R " + Quote(image), dir.path(), 60), "damaged volume");
  }
  // The HFS floppy cut after its catalog's first node.
  const auto floppy = testsupport::ReadFileBytes(Fixture("hfs-floppy.img"));
  const std::string cut =
      MakeFile(dir, "cut-floppy.img", std::vector<uint8_t>(floppy.begin(), floppy.begin() + 3072));
  ExpectOneErrorLine(RunQuillfer("ls --floppy " + Quote(cut), dir.path(), 60), "damaged volume");
}

TEST(CliErrors, MissingPathsAreNamed) {
  TempDir dir;
  const std::string image = Quote(Fixture("hfsplus-plain.img"));
  ExpectOneErrorLine(RunQuillfer("ls " + image + " /No/Such/Folder", dir.path()), "path not found");
  ExpectOneErrorLine(RunQuillfer("ls " + image + " /Nothing", dir.path()), "no such file");
  ExpectOneErrorLine(RunQuillfer("cat " + image + " /Nothing", dir.path()), "no such file");
  ExpectOneErrorLine(RunQuillfer("cat " + image + " /Folder\\ One", dir.path()), "is a folder");
  ExpectOneErrorLine(RunQuillfer("get " + image + " '/Folder One' " + Quote(dir / "x"), dir.path()),
                     "is a folder (use get -r)");
}

// A fork of 4 GB and more cannot be carried by 32-bit IFS sizes: opening it is
// refused by name instead of reading its size less 4 GB, and listings still show
// the real size. The fixture's "size 1.bin" gets a data fork of 4 GB + 1 byte by
// setting the high word of its logical size.
TEST(CliErrors, ForksOfFourGigabytesAreTooLarge) {
  TempDir dir;
  auto bytes = testsupport::ReadFileBytes(Fixture("hfsplus-plain.img"));
  // The file record's key ends with the name (UTF-16BE, after its length); its
  // record type 2 follows, and the data fork's logical size is 88 bytes into it.
  std::vector<uint8_t> key = {0x00, 0x0A};
  for (char c : std::string("size 1.bin")) key.insert(key.end(), {0x00, static_cast<uint8_t>(c)});
  key.insert(key.end(), {0x00, 0x02});
  size_t found = 0;
  int hits = 0;
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), key.begin(), key.end())) != bytes.end();
       ++it) {
    found = static_cast<size_t>(it - bytes.begin()) + key.size() - 2;
    ++hits;
  }
  ASSERT_EQ(hits, 1);
  ASSERT_EQ(bytes[found + 88 + 7], 1);  // today's size: 1 byte
  bytes[found + 88 + 3] = 1;            // + 4 GB
  const std::string image = Quote(MakeFile(dir, "big.img", bytes));

  ExpectOneErrorLine(RunQuillfer("cat " + image + " '/Folder One/size 1.bin'", dir.path()), "file too large");
  ExpectOneErrorLine(
      RunQuillfer("get " + image + " '/Folder One/size 1.bin' " + Quote(dir / "out"), dir.path()),
      "file too large");
  const auto listing = RunQuillfer("ls -l " + image + " '/Folder One/size 1.bin'", dir.path());
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_NE(listing.out.find("4294967297"), std::string::npos) << listing.out;
  // The file beside it still reads.
  const auto other = RunQuillfer("cat " + image + " '/Folder One/size 2.bin'", dir.path());
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out.size(), 2u);
}

// Random blocks overwritten all over a volume: whatever the driver makes of it,
// the command ends by itself with a clean outcome.
TEST(CliErrors, DamagedVolumesNeverCrashOrHang) {
  TempDir dir;
  for (const std::string name : {"hfsplus-plain", "hfs-floppy", "hfsplus-fragmented"}) {
    const auto original = testsupport::ReadFileBytes(Fixture(name + ".img"));
    const std::string floppy = name == "hfs-floppy" ? "--floppy " : "";
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(name + " seed " + std::to_string(seed));
      auto bytes = original;
      std::mt19937 rng(seed);
      const size_t blocks = bytes.size() / 512;
      // Keep the header blocks so that the volume still mounts and the damage
      // reaches the B-trees and forks.
      for (int k = 0; k < 40; ++k) {
        const size_t block = 3 + rng() % (std::min<size_t>(blocks, 4096) - 3);
        for (size_t i = 0; i < 512; ++i) bytes[block * 512 + i] = static_cast<uint8_t>(rng());
      }
      const std::string image = MakeFile(dir, "damaged.img", bytes);
      ExpectCleanOutcome(RunQuillfer("ls -lRa " + floppy + Quote(image), dir.path(), 60));
      ExpectCleanOutcome(RunQuillfer("info " + floppy + Quote(image), dir.path(), 60));
      std::filesystem::remove_all(dir / "out");
      ExpectCleanOutcome(RunQuillfer(
          "--resource-forks get -r " + floppy + Quote(image) + " / " + Quote(dir / "out"), dir.path(), 60));
    }
  }
}

TEST(CliErrors, UsageErrors) {
  TempDir dir;
  auto help = RunQuillfer("--help", dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quillfer", 0), 0u);
  auto unknown = RunQuillfer("frobnicate x.img", dir.path());
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "quillfer: frobnicate: unknown command (see quillfer --help)\n");
  auto badSize = RunQuillfer("ls --sector-size 1000 x.img", dir.path());
  EXPECT_EQ(badSize.status, 2);
  auto badFlag = RunQuillfer("ls -z " + Quote(Fixture("hfsplus-plain.img")), dir.path());
  EXPECT_EQ(badFlag.status, 2);
}

// Symbolic links inside DEST are never followed: neither a folder nor a file
// of the copy is written through one.
TEST(CliGetSafety, SymlinksInsideDestAreNotFollowed) {
  TempDir dir;
  const std::string dest = dir / "dest";
  const std::string outsideDir = dir / "outside";
  const std::string outsideFile = dir / "outside.txt";
  std::filesystem::create_directories(dest);
  std::filesystem::create_directories(outsideDir);
  testsupport::WriteFileBytes(outsideFile, {'k', 'e', 'e', 'p'});
  std::filesystem::create_directory_symlink(outsideDir, dest + "/Folder Two");
  std::filesystem::create_symlink(outsideFile, dest + "/Read Only");

  const auto r =
      RunQuillfer("get -r " + Quote(Fixture("hfsplus-plain.img")) + " / " + Quote(dest), dir.path());
  EXPECT_EQ(r.status, 1);
  ExpectCleanOutcome(r);
  EXPECT_TRUE(std::filesystem::is_empty(outsideDir));
  EXPECT_EQ(testsupport::ReadFileBytes(outsideFile), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  // The rest of the volume was still copied.
  EXPECT_TRUE(std::filesystem::exists(dest + "/Folder One/size 4096.bin"));
}

// Names the Mac allows and a host path must not take: "..", ".", a slash.
TEST(CliGetSafety, HostileNamesStayInsideDest) {
  if (!testsupport::HaveProgram("hformat") || !testsupport::HaveProgram("hcopy"))
    GTEST_SKIP() << "no hfsutils";
  TempDir dir;
  const std::string image = dir / "names.img";
  const std::string payload = dir / "payload.txt";
  testsupport::WriteFileBytes(payload, {'x'});
  std::vector<uint8_t> blank(1440 * 1024, 0);
  testsupport::WriteFileBytes(image, blank);
  const std::string env = "HOME=" + Quote(dir.path()) + " ";
  ASSERT_EQ(testsupport::RunCommand(env + "hformat -l Names " + Quote(image) + " >/dev/null 2>&1"), 0);
  for (const std::string name : {"..", ".", "a/b", "...", "../escape"}) {
    ASSERT_EQ(testsupport::RunCommand(env + "hcopy -r " + Quote(payload) + " " + Quote(":" + name) +
                                      " >/dev/null 2>&1"),
              0)
        << name;
  }
  testsupport::RunCommand(env + "humount >/dev/null 2>&1");

  const std::string dest = dir / "sub/dest";
  std::filesystem::create_directories(dir / "sub");
  const auto r = RunQuillfer("get -r --floppy " + Quote(image) + " / " + Quote(dest), dir.path());
  ExpectCleanOutcome(r);
  // Nothing but DEST appeared beside it, and every copied name is a plain one.
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(dir / "sub"))
    beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"dest"});
  EXPECT_FALSE(std::filesystem::exists(dir / "escape"));
  for (const auto& e : std::filesystem::recursive_directory_iterator(dest)) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    EXPECT_EQ(e.path().parent_path(), std::filesystem::path(dest)) << e.path();
  }
  EXPECT_TRUE(std::filesystem::exists(dest + "/a_b"));
  EXPECT_TRUE(std::filesystem::exists(dest + "/.._escape"));
}

}  // namespace
