// quillfer on a journaled HFS Plus volume: an empty journal leaves it writable;
// one holding an interrupted change is replayed (in memory for a read-only
// command, which says so and shows the replayed volume; on the disk for one
// that writes); a damaged one refuses the volume with a message naming the
// journal and leaves the image as it was.
#include <gtest/gtest.h>

#include "cli/cli_test_support.h"
#include "support/fsck.h"
#include "support/journal_image.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::TempDir;

constexpr char kRecoveryInMemory[] = "replaying an interrupted change from the journal in memory";
constexpr char kRecoveryOnDisk[] = "finishing an interrupted change from the journal";
constexpr char kDamaged[] = "the volume's journal is damaged; nothing was replayed or changed";

std::string Field(const std::string& out, const std::string& name) {
  const size_t at = out.find(name + ":");
  if (at == std::string::npos) return "";
  const size_t end = out.find('\n', at);
  std::string value = out.substr(at + name.size() + 1, end - at - name.size() - 1);
  value.erase(0, value.find_first_not_of(' '));
  return value;
}

// The fixture with its journal holding one transaction: the folder /Replayed
// made by quillfer on a copy, its blocks taken from that copy. damaged: the
// header's checksum no longer matches.
std::string JournalImage(const TempDir& dir, bool damaged) {
  const auto before = testsupport::ReadFileBytes(testsupport::Fixture("hfsplus-journaled.img"));
  const std::string scratch = dir / "scratch.img";
  testsupport::WriteFileBytes(scratch, before);
  const auto made = RunQuillfer("mkdir " + Quote(scratch) + " /Replayed", dir.path());
  EXPECT_EQ(made.status, 0) << made.err;
  auto image = before;
  const auto at = testsupport::WriteJournal(
      image, {testsupport::ChangedBlocks(before, testsupport::ReadFileBytes(scratch))});
  if (damaged) image.at(at.header + 36) ^= 0x01;
  const std::string path = dir / "journaled.img";
  testsupport::WriteFileBytes(path, image);
  return path;
}

TEST(CliJournal, InfoShowsTheReplayedVolumeAndLeavesTheImage) {
  TempDir dir;
  const auto plain = RunQuillfer("info " + Quote(testsupport::Fixture("hfsplus-journaled.img")), dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string path = JournalImage(dir, false);
  const auto image = testsupport::ReadFileBytes(path);
  const auto r = RunQuillfer("info " + Quote(path), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kRecoveryInMemory), std::string::npos) << r.err;
  EXPECT_EQ(Field(r.out, "Journal"), "yes, holds an interrupted change (replayed when opened)");
  EXPECT_EQ(Field(r.out, "Write-protected"), "no");
  const int folders = std::stoi(Field(plain.out, "Folders"));
  EXPECT_EQ(std::stoi(Field(r.out, "Folders")), folders + 1) << r.out;
  EXPECT_TRUE(testsupport::ReadFileBytes(path) == image) << "info wrote the image";
}

TEST(CliJournal, ListingSeesTheReplayedChange) {
  TempDir dir;
  const std::string path = JournalImage(dir, false);
  const auto image = testsupport::ReadFileBytes(path);
  const auto r = RunQuillfer("ls " + Quote(path) + " /", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kRecoveryInMemory), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Replayed"), std::string::npos) << r.out;
  EXPECT_TRUE(testsupport::ReadFileBytes(path) == image) << "ls wrote the image";
}

TEST(CliJournal, WritingFinishesTheChangeFirst) {
  TempDir dir;
  const std::string path = JournalImage(dir, false);
  const auto r = RunQuillfer("mkdir " + Quote(path) + " /Later", dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(kRecoveryOnDisk), std::string::npos) << r.err;
  EXPECT_TRUE(testsupport::JournalEmpty(testsupport::ReadFileBytes(path)));
  const auto ls = RunQuillfer("ls " + Quote(path) + " /", dir.path());
  ASSERT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.err, "");
  EXPECT_NE(ls.out.find("Replayed"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("Later"), std::string::npos) << ls.out;
  testsupport::ExpectFsckClean(path);
}

// The check looks at the volume as the replay will leave it, and never writes.
TEST(CliJournal, CheckSeesTheVolumeAsReplayed) {
  TempDir dir;
  const auto plain = RunQuillfer("check " + Quote(testsupport::Fixture("hfsplus-journaled.img")), dir.path());
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  for (const bool damaged : {false, true}) {
    const std::string path = JournalImage(dir, damaged);
    const auto image = testsupport::ReadFileBytes(path);
    const auto r = RunQuillfer("check " + Quote(path), dir.path());
    const std::string all = r.out + r.err;
    if (damaged) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(all.find("journal: it holds transactions that do not hold together"), std::string::npos)
          << all;
    } else {
      EXPECT_EQ(r.status, 0) << all;
      EXPECT_NE(all.find("the journal holds an interrupted change"), std::string::npos) << all;
      // The fixture's three folders and the one the journal makes.
      EXPECT_NE(plain.out.find(", 3 folders,"), std::string::npos) << plain.out;
      EXPECT_NE(all.find(", 4 folders,"), std::string::npos) << all;
    }
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == image) << "the check wrote the image";
  }
}

// Read-only and writing commands alike.
TEST(CliJournal, DamagedJournalIsNamedAndNothingChanges) {
  TempDir dir;
  const std::string path = JournalImage(dir, true);
  const auto image = testsupport::ReadFileBytes(path);
  for (const std::string& command :
       {"info " + Quote(path), "ls " + Quote(path) + " /", "mkdir " + Quote(path) + " /X"}) {
    SCOPED_TRACE(command);
    const auto r = RunQuillfer(command, dir.path());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(kDamaged), std::string::npos) << r.err;
    EXPECT_TRUE(testsupport::ReadFileBytes(path) == image) << "the image was written";
  }
}

// A change too large to replay in memory: a read-only command says so, one
// that writes finishes it.
TEST(CliJournal, ChangeTooLargeForMemoryIsFinishedByAWrite) {
  TempDir dir;
  std::string skip;
  const std::string path = testsupport::LargeJournalImage(dir / "big.img", 5 * 1024 * 1024, &skip);
  if (!skip.empty()) GTEST_SKIP() << skip;
  ASSERT_FALSE(path.empty());
  const auto info = RunQuillfer("info " + Quote(path), dir.path());
  EXPECT_NE(info.status, 0);
  EXPECT_NE(
      info.err.find("too large to replay in memory for a read-only open; a command that writes finishes it"),
      std::string::npos)
      << info.err;
  const auto made = RunQuillfer("mkdir " + Quote(path) + " /After", dir.path());
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.err.find(kRecoveryOnDisk), std::string::npos) << made.err;
  const auto again = RunQuillfer("info " + Quote(path), dir.path());
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Field(again.out, "Journal"), "yes, empty");
  testsupport::ExpectFsckClean(path);
}

TEST(CliJournal, InfoShowsAnEmptyJournalAsWritable) {
  TempDir dir;
  const auto r = RunQuillfer("info " + Quote(testsupport::Fixture("hfsplus-journaled.img")), dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Field(r.out, "Journal"), "yes, empty");
  EXPECT_EQ(Field(r.out, "Write-protected"), "no");
}

}  // namespace
