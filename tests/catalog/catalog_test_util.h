// Shared pieces of the catalog tests: a driver per test, mounting images,
// SHA-256, name conversions, and listings gathered through the catalog layer.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/fork_control.h"
#include "format/records.h"
#include "support/test_support.h"
#include "walk_image.h"
#include "win9x/cpu.h"
#include "win9x/ios.h"

namespace catalog_test {

std::string Sha256Hex(const uint8_t* data, size_t size);
inline std::string Sha256Hex(const std::vector<uint8_t>& v) {
  return Sha256Hex(v.data(), v.size());
}
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Hex(const uint8_t* data, size_t size);
std::string Utf16ToUtf8(const uint16_t* units, size_t count, bool surrogatesAsQuestionMarks = false);
std::u16string Utf8ToUtf16(const std::string& text);

// A name as the volume stores it (length-prefixed in the volume's unit), and back.
CatalogName HfsName(const std::string& bytes);
CatalogName HfsPlusName(const std::string& utf8);
// The entry's key name: HFS the raw bytes, HFS+ UTF-8 (surrogates as '?' when asked).
std::string KeyName(const CatalogEntry& entry, bool surrogatesAsQuestionMarks = false);

bool IsFolder(const CatalogEntry& entry);
bool IsFile(const CatalogEntry& entry);
uint32_t EntryID(const CatalogEntry& entry);

win9x::DriveOptions HardDisk(uint32_t sectorSize = 512, bool readOnly = true);
win9x::DriveOptions Floppy(bool readOnly = true);

// Runs driver code with the CPU held, as every entry into the driver does.
template <class F>
auto OnCpu(F&& f) {
  win9x::CpuHold cpu;
  return f();
}

// Every test starts from a freshly loaded driver and no drives.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(walk::StartDriver()); }
  void TearDown() override { walk::StopDriver(); }

  // Mounts an image; fails the test when recognition refuses it.
  VolumeRecord* Mount(const std::string& path, const win9x::DriveOptions& options) {
    mounted_.push_back(std::make_unique<walk::Mounted>());
    walk::Mounted* m = mounted_.back().get();
    const Result r = walk::MountImage(path, options, m);
    EXPECT_EQ(r, kOk) << path;
    return r == kOk ? &m->volume : nullptr;
  }
  int DriveOf(const VolumeRecord* volume) const {
    for (const auto& m : mounted_) {
      if (&m->volume == volume) return m->drive;
    }
    return -1;
  }

 private:
  std::vector<std::unique_ptr<walk::Mounted>> mounted_;
};

// One folder's listing through StartEnumeration/NextDirectoryEntry.
struct Listing {
  std::vector<CatalogEntry> entries;
  Result end = kOk;  // status that ended it (0x2030 normally)
};
Listing ListFolder(VolumeRecord* volume, uint32_t folderID, uint32_t limit = 100000);

// Reads a whole fork of the file (parent, name) in reads of `chunk` bytes.
struct ForkRead {
  Result open = kOk;
  Result read = kOk;
  uint32_t length = 0;
  std::vector<uint8_t> data;
};
ForkRead ReadWholeFork(VolumeRecord* volume, uint32_t parent, const CatalogName& name, bool resource,
                       uint32_t chunk = 65536);

// Runs a shell command with HOME (hfsutils' current-volume file) set to dir.
int Sh(const std::string& home, const std::string& cmd, std::string* out = nullptr);
using testsupport::Quote;

}  // namespace catalog_test
