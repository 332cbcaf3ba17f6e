// Mounting test volumes through `quillfer mount -f` for the mount's tests: a
// volume made by `quillfer format`, served by a child process, unmounted at
// the end whatever happened (fusermount3 -u -z, then the child is waited for
// and killed if it hangs), so a failing test never leaves a mount behind.
#pragma once
#include <sys/types.h>

#include <string>

#include "support/fsck.h"
#include "support/test_support.h"

namespace fusetest {

// Why the mount cannot be tested here, or "" when /dev/fuse and fusermount3
// are both present.
std::string MissingFuse();

using testsupport::Quote;
// Runs the quillfer binary through sh with the arguments (already quoted);
// returns the exit status, with standard output and error in *out.
int Quillfer(const std::string& args, std::string* out = nullptr);
// Runs a shell command with HOME in the test's folder (hfsutils keeps state
// there); output and errors in *out.
int Shell(const std::string& command, std::string* out = nullptr);

// fsck_hfs -q (the clean mark alone): its exit status (0 clean, 3 dirty) with
// its output in *out; -1 when the checker is absent (skip on !HaveFsck() first).
int FsckQuick(const std::string& image, std::string* out);

enum class Kind { kHfs, kHfsPlus, kHfsx };
const char* KindName(Kind kind);

class MountedVolume {
 public:
  explicit MountedVolume(const testsupport::TempDir& dir) : dir_(dir) {}
  ~MountedVolume() { ForceUnmount(); }
  MountedVolume(const MountedVolume&) = delete;
  MountedVolume& operator=(const MountedVolume&) = delete;

  // A new volume in dir/NAME.img (size like "16M"; floppies "1440K"); options
  // go to quillfer format as they are.
  bool Format(Kind kind, const std::string& size, const std::string& options = "");
  // Serves an existing image (a fixture's copy) instead of a new one.
  void UseImage(const std::string& image) { image_ = image; }
  // Serves the image at dir/mnt with the extra options ("-o ro --floppy");
  // false (with the reason in *why) when the mount did not appear.
  bool Mount(const std::string& options = "", std::string* why = nullptr);
  // quillfer unmount (or another command given the quoted mount point) and the
  // child's exit status (0: flushed and clean).
  int Unmount(const std::string& command = "");
  // Waits for the serving process to end by itself (after a signal); its exit
  // status, -1 when it did not end in time.
  int Wait();
  // Ends the mount however it can (the fixture's last resort).
  void ForceUnmount();
  // Kills the serving process outright and clears the dead mount.
  void Kill();

  const std::string& image() const { return image_; }
  const std::string& mountPoint() const { return mountPoint_; }
  std::string operator/(const std::string& name) const { return mountPoint_ + "/" + name; }
  // What the serving process wrote to standard error.
  std::string DaemonErrors() const;
  pid_t pid() const { return pid_; }

 private:
  const testsupport::TempDir& dir_;
  std::string image_;
  std::string mountPoint_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

// True when path is a mount point of a quillfer mount.
bool IsMounted(const std::string& path);

}  // namespace fusetest
