// A folder made on a small HFS Plus volume, cut short after every one of its
// writes (and with its writes landing in other orders): what holds on every
// such disk today is that the files the operation did not touch still read
// back whole through the driver. What 7-Zip and Apple's checker make of each
// disk is printed, not held against the driver yet; the finished operation
// must satisfy both.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mkvol/format_volume.h"
#include "support/crash_points.h"
#include "support/fsck.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"

namespace {

using namespace win9x;
using testsupport::RecordedWrite;
using testsupport::TempDir;

struct StoredFile {
  VolumePath path;
  std::string hostPath;  // as 7-Zip names it under the volume's folder
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

class CrashPointsTest : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    ASSERT_TRUE(EnsureDriverLoaded());
  }
  void TearDown() override {
    if (volume_.mounted) (void)IfsDisconnect(&volume_);
    LoadedDriverTest::TearDown();
  }

  void Mount(const std::string& image, bool readOnly) {
    DriveOptions options;
    options.readOnly = readOnly;
    std::string error;
    const int drive = AttachImage(image, options, &error);
    ASSERT_GE(drive, 0) << error;
    ASSERT_EQ(IfsMount(drive, &volume_), 0);
  }

  void Store(const StoredFile& f) {
    IfsFile file;
    ASSERT_EQ(IfsOpen(volume_, f.path, kActionCreateNew, kAccessReadWrite, &file), 0);
    uint32_t written = 0;
    EXPECT_EQ(IfsWrite(file, 0, f.bytes.data(), static_cast<uint32_t>(f.bytes.size()), &written), 0);
    EXPECT_EQ(written, f.bytes.size());
    EXPECT_EQ(IfsClose(file), 0);
  }

  // What is wrong with the stored files on disk, through the driver (the
  // volume mounted read-only, so nothing is written).
  std::string DriverProblems(const std::string& image) {
    std::string problems;
    DriveOptions options;
    options.readOnly = true;
    std::string error;
    const int drive = AttachImage(image, options, &error);
    if (drive < 0) return "not attached: " + error + "\n";
    IfsVolume volume;
    const int32_t mounted = IfsMount(drive, &volume);
    if (mounted != 0) {
      (void)IosDetachDrive(drive);
      return "not mounted: " + std::to_string(mounted) + "\n";
    }
    for (const StoredFile& f : files_) {
      IfsFile file;
      const int32_t opened = IfsOpen(volume, f.path, kActionOpenExisting, kAccessRead, &file);
      if (opened != 0) {
        problems += f.hostPath + ": not opened: " + std::to_string(opened) + "\n";
        continue;
      }
      std::vector<uint8_t> back(f.bytes.size() + 1);
      uint32_t got = 0;
      const int32_t read = IfsRead(file, 0, back.data(), static_cast<uint32_t>(back.size()), &got);
      back.resize(got);
      if (read != 0 || back != f.bytes) problems += f.hostPath + ": read back wrong through the driver\n";
      (void)IfsClose(file);
    }
    if (IfsDisconnect(&volume) != 0) problems += "not unmounted\n";
    (void)IosDetachDrive(drive);
    return problems;
  }

  // The same through 7-Zip; empty when it is not installed.
  std::string SevenZipProblems(const std::string& image) {
    std::string problems;
    if (!testsupport::HaveProgram("7zz")) return problems;
    const std::string out = image + ".x";
    testsupport::RunCommand("rm -rf " + testsupport::Quote(out));
    std::string said;
    if (testsupport::RunCommand(
            "7zz x -y -o" + testsupport::Quote(out) + " " + testsupport::Quote(image) + " 2>&1", &said) != 0)
      return "    7zz refuses the volume\n";
    // 7-Zip puts the volume's files in a folder named after the volume.
    std::string top;
    testsupport::RunCommand("ls " + testsupport::Quote(out) + " | head -1 | tr -d '\\n'", &top);
    for (const StoredFile& f : files_) {
      const std::string path = out + "/" + top + "/" + f.hostPath;
      std::vector<uint8_t> back;
      try {
        back = testsupport::ReadFileBytes(path);
      } catch (const std::exception&) {
        problems += "    " + f.hostPath + ": not extracted by 7zz\n";
        continue;
      }
      if (back != f.bytes) problems += "    " + f.hostPath + ": read back wrong through 7zz\n";
    }
    return problems;
  }

  IfsVolume volume_;
  std::vector<StoredFile> files_;
};

TEST_F(CrashPointsTest, MakeFolderLeavesOtherFilesWholeAtEveryCut) {
  TempDir dir;
  const std::string image = dir / "vol.img";
  mkvol::FormatRequest request;
  request.imageBytes = 4u << 20;
  request.name = "Crash";
  std::string error;
  ASSERT_TRUE(mkvol::CheckRequest(&request, &error)) << error;
  ASSERT_TRUE(mkvol::FormatImage(image, request, &error)) << error;
  files_ = {{{u"Keep.txt"}, "Keep.txt", Pattern(3000, 1)},
            {{u"Docs"}, "", {}},
            {{u"Docs", u"Inside.bin"}, "Docs/Inside.bin", Pattern(70000, 2)}};
  ASSERT_NO_FATAL_FAILURE(Mount(image, false));
  ASSERT_EQ(IfsMakeFolder(volume_, files_[1].path), 0);
  files_.erase(files_.begin() + 1);
  for (const StoredFile& f : files_) ASSERT_NO_FATAL_FAILURE(Store(f));
  ASSERT_EQ(IfsFlush(volume_), 0);
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(image);

  // The operation: a new folder beside the file, flushed, and the volume put away.
  std::vector<RecordedWrite> writes;
  {
    testsupport::WriteRecorder recorder(volume_.drive);
    ASSERT_EQ(IfsMakeFolder(volume_, {u"Docs", u"New Folder"}), 0);
    ASSERT_EQ(IfsFlush(volume_), 0);
    ASSERT_EQ(IfsDisconnect(&volume_), 0);
    writes = recorder.Writes();
  }
  volume_ = IfsVolume{};
  ASSERT_FALSE(writes.empty());
  // Every write put together is the disk the operation left.
  EXPECT_TRUE(testsupport::DiskAfter(before, writes, writes.size()) == testsupport::ReadFileBytes(image));

  // Every cut. Writes since the drive's last flush are the disk's to keep or
  // lose and to put down in any order: every one of them missing, and all of
  // them in the reverse order.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> disks;
  for (size_t count = 0; count <= writes.size(); ++count)
    disks.emplace_back(std::to_string(count) + " of " + std::to_string(writes.size()) + " writes",
                       testsupport::DiskAfter(before, writes, count));
  const size_t unsynced = testsupport::FirstUnsynced(writes, writes.size());
  std::vector<size_t> reversed;
  std::vector<size_t> synced;
  for (size_t i = 0; i < unsynced; ++i) synced.push_back(i);
  for (size_t missing = unsynced; missing < writes.size(); ++missing) {
    std::vector<size_t> chosen;
    for (size_t i = 0; i < writes.size(); ++i)
      if (i != missing) chosen.push_back(i);
    disks.emplace_back("every write but " + std::to_string(missing),
                       testsupport::DiskWith(before, writes, chosen));
    reversed.insert(reversed.begin(), missing);
  }
  reversed.insert(reversed.begin(), synced.begin(), synced.end());
  disks.emplace_back("the writes since the last flush in reverse order",
                     testsupport::DiskWith(before, writes, reversed));
  const std::string cut = dir / "cut.img";
  std::string damaged;
  for (const auto& [what, disk] : disks) {
    SCOPED_TRACE(what);
    ASSERT_EQ(disk.size(), before.size()) << "a write ended past the volume";
    testsupport::WriteFileBytes(cut, disk);
    EXPECT_EQ(DriverProblems(cut), "");
    // Not yet held against the driver: what the outside readers make of it.
    std::string seen = SevenZipProblems(cut);
    const testsupport::FsckRun fsck = testsupport::RunFsck(cut);
    if (fsck.present && !fsck.Clean()) {
      seen += "    fsck_hfs:";
      for (const std::string& line : fsck.problems) seen += " " + line;
      seen += "\n";
    }
    if (!seen.empty()) damaged += "  after " + what + ":\n" + seen;
  }
  std::string where;
  for (const RecordedWrite& w : writes)
    where += " " + std::to_string(w.offset) + "+" + std::to_string(w.bytes.size());
  std::printf("writes at%s; outside readers find damage:\n%s", where.c_str(),
              damaged.empty() ? "  none\n" : damaged.c_str());
  // The whole operation leaves a sound volume, for both outside readers.
  EXPECT_EQ(SevenZipProblems(image), "");
  testsupport::ExpectFsckClean(image);
}

}  // namespace
