// The IFS caller side from several threads at once, as the mount's request
// threads use it: each thread creates, writes, reads back, lists and deletes
// files of its own on one mounted volume. The CPU lock serialises the driver;
// the caller side keeps no shared state of its own. Under ThreadSanitizer this
// is the check that it stays so; afterwards the volume must be sound.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fuse_test_support.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"

namespace {

using namespace win9x;

class CallerSide : public testsupport::LoadedDriverTest {};

// One thread's work; the first failure's description, or "".
std::string Worker(IfsVolume& volume, int id) {
  for (int round = 0; round < 40; ++round) {
    const std::string name = "/t" + std::to_string(id) + "-" + std::to_string(round % 8);
    std::string data(1000 + 517 * round, static_cast<char>('a' + id));
    IfsFile file;
    if (int32_t r = IfsOpen(volume, name, kActionCreateAlways, kAccessReadWrite, &file); r != 0)
      return name + ": open " + std::to_string(r);
    uint32_t written = 0;
    if (IfsWrite(file, 0, data.data(), static_cast<uint32_t>(data.size()), &written) != 0 ||
        written != data.size())
      return name + ": write";
    std::string back(data.size(), '\0');
    uint32_t got = 0;
    if (IfsRead(file, 0, back.data(), static_cast<uint32_t>(back.size()), &got) != 0 || back != data)
      return name + ": read back";
    if (IfsClose(file) != 0) return name + ": close";
    int entries = 0;
    if (IfsListFolder(volume, "/", kAttrDirectory | kAttrLongNameSearch, [&](const FindEntry&) {
          ++entries;
          return true;
        }) != 0) {
      return "listing";
    }
    FindEntry entry;
    if (IfsStat(volume, name, &entry) != 0 || entry.size != data.size()) return name + ": stat";
    if (round % 8 == 7 && IfsDelete(volume, SplitVolumePath(name)) != 0) return name + ": delete";
  }
  return "";
}

TEST_F(CallerSide, ThreadsSharingOneVolume) {
  testsupport::TempDir dir;
  const std::string image = dir / "plus.img";
  ASSERT_EQ(fusetest::Quillfer("format --hfsplus --size 16M " + fusetest::Quote(image)), 0);
  ASSERT_TRUE(EnsureDriverLoaded());
  std::string error;
  const int drive = AttachImage(image, DriveOptions{}, &error);
  ASSERT_GE(drive, 0) << error;
  IfsVolume volume;
  ASSERT_EQ(IfsMount(drive, &volume), 0);
  constexpr int kThreads = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) threads.emplace_back([&, id] { failures[id] = Worker(volume, id); });
  for (std::thread& t : threads) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
  EXPECT_EQ(IfsFlush(volume), 0);
  EXPECT_EQ(IfsDisconnect(&volume), 0);
  std::string out;
  EXPECT_EQ(fusetest::Quillfer("check " + fusetest::Quote(image), &out), 0) << out;
  testsupport::ExpectFsckClean(image);
}

}  // namespace
