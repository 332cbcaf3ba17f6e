// Helpers shared by the test programs: fixture paths and scratch folders.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Path of an unpacked fixture image in the build tree, e.g. Fixture("hfs-floppy.img").
std::string Fixture(const std::string& name);

// A fresh, empty folder under the system temp folder; removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Copies an unpacked fixture to dest (tests that write must not touch the shared copy).
std::string CopyFixture(const std::string& name, const TempDir& dir);
// Runs a shell command, returns its exit status and (optionally) its standard output.
int RunCommand(const std::string& cmd, std::string* out = nullptr);
// SHA-256 as lower-case hex, to compare file contents with the fixture manifests.
std::string Sha256Hex(const uint8_t* data, size_t size);
std::string Sha256Hex(const std::vector<uint8_t>& bytes);
// True when a program is on PATH (tests that need an outside tool skip without it).
bool HaveProgram(const std::string& name);

// The outside checkers CI keeps in ../shared/tools (fsck_hfs, newfs_hfs, the kernel oracle):
// the path of one, and whether it is there (tests that need one skip with a message without it).
std::string SharedTool(const std::string& name);
bool HaveSharedTool(const std::string& name);
// Text in single quotes for sh, any byte kept as it is.
std::string Quote(const std::string& text);
// The shell-quoted command `fsck_hfs -fn IMAGE 2>&1` (repair: -fy), for RunCommand.
// Tests check volumes through support/fsck.h, which also decides the skip and the verdict.
std::string FsckCommand(const std::string& image, bool repair = false);

}  // namespace testsupport
