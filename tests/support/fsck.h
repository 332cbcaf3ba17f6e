// Apple's checker, fsck_hfs from ../shared/tools, as every test runs it: one way
// to find it, one skip when it is absent, one verdict.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct FsckOptions {
  // A volume inside a larger image (a partition): its first byte and length;
  // size 0 runs to the image's end. The checker reads a copy of that range.
  uint64_t offset = 0;
  uint64_t size = 0;
  // hfsutils leave reserved catalog fields set and fsck_hfs says so; only on a
  // volume they made is that complaint not held against it.
  bool madeByHfsutils = false;
};

// What one run of the checker found.
struct FsckRun {
  bool present = false;  // the tool is there; nothing below is set otherwise
  int status = -1;       // its exit status (-1: it did not run or was killed)
  std::string output;    // everything it printed
  // Its complaints, one a line, without progress lines, the places it names
  // and (when filtered) the hfsutils complaint.
  std::vector<std::string> problems;
  bool filtered = false;  // the hfsutils complaint was seen and set aside
  // The checker ran and found nothing to hold against the volume.
  bool Clean() const;
};

// The checker's path, and whether it is there.
std::string FsckPath();
bool HaveFsck();
// The message every test skips with when the checker is absent.
extern const char* const kNoFsck;

// Runs `fsck_hfs <flags>` (default -fn) on the image, or on the range options name.
FsckRun RunFsck(const std::string& image, const FsckOptions& options = {}, const std::string& flags = "-fn");

// The checker finds the volume sound: the test fails with its output when it
// reports anything or does not run, and is skipped (kNoFsck) when it is absent.
// Call it last in a test (a skip ends only this helper), or check
// `if (HasFatalFailure() || IsSkipped()) return;` after it.
void ExpectFsckClean(const std::string& image, const FsckOptions& options = {});

// The hfsutils complaint fsck_hfs makes about what hcopy and hformat write.
bool IsHfsutilsComplaint(const std::string& line);

}  // namespace testsupport
