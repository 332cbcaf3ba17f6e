/*
 * Runs the outside checker over an image, or over a copy of one byte range of it, and turns what
 * it prints into a verdict. RunFsck collects the exit status and sorts the output: progress lines
 * are dropped, one known complaint may be set aside, and the rest become problems. Clean weighs
 * status and problems together, and ExpectFsckClean reports the result to the running test.
 */
#include "support/fsck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/test_support.h"

namespace testsupport {

const char* const kNoFsck =
    "../shared/tools/fsck_hfs not present: the volume is not checked by Apple's checker";

namespace {

// Copies [offset, offset+size) of image to dest; false when the range is not there.
bool CopyRange(const std::string& image, uint64_t offset, uint64_t size, const std::string& dest,
               std::string* why) {
  std::ifstream in(image, std::ios::binary);
  in.seekg(0, std::ios::end);
  const auto length = static_cast<uint64_t>(in.tellg());
  // A size of 0 means up to the end of the image. The offset is tested first, so length - offset
  // cannot wrap: with length 1000, offset 600 and size 500, 500 > 400 is refused without ever
  // adding offset and size.
  if (!in || offset > length || (size != 0 && size > length - offset)) {
    *why = image + ": no bytes " + std::to_string(offset) + "+" + std::to_string(size) + " in " +
           std::to_string(length);
    return false;
  }
  const uint64_t count = size != 0 ? size : length - offset;
  in.seekg(static_cast<std::streamoff>(offset));
  std::ofstream out(dest, std::ios::binary | std::ios::trunc);
  std::vector<char> buf(1 << 20);
  for (uint64_t left = count; left > 0;) {
    const auto n = static_cast<std::streamsize>(std::min<uint64_t>(left, buf.size()));
    if (!in.read(buf.data(), n) || !out.write(buf.data(), n)) {
      *why = "cannot copy the volume out of " + image;
      return false;
    }
    left -= static_cast<uint64_t>(n);
  }
  return static_cast<bool>(out.flush());
}

bool IsProgressLine(const std::string& line) {
  // rfind with position 0 matches only at the start of the line, so a complaint with a bracket
  // further in is kept.
  return line.empty() || line.rfind("** ", 0) == 0 || line.rfind("(", 0) == 0 ||
         line.find("Executing fsck_hfs") != std::string::npos ||
         line.find("The volume name is") != std::string::npos;
}

}  // namespace

bool FsckRun::Clean() const {
  // A single remaining problem line fails the volume whatever the exit status. With no lines at
  // all, a status of -1 still fails it below.
  if (!present || !problems.empty()) return false;
  // The checker's own verdict (8: found corrupt) stands unless the only thing it
  // found was set aside.
  return status == 0 || (filtered && status == 8);
}

std::string FsckPath() {
  return SharedTool("fsck_hfs");
}

bool HaveFsck() {
  return access(FsckPath().c_str(), X_OK) == 0;
}

bool IsHfsutilsComplaint(const std::string& line) {
  return line.find("Reserved fields in the catalog record have incorrect data") != std::string::npos;
}

FsckRun RunFsck(const std::string& image, const FsckOptions& options, const std::string& flags) {
  FsckRun run;
  run.present = HaveFsck();
  if (!run.present) return run;
  std::string target = image;
  if (options.offset != 0 || options.size != 0) {
    target = image + ".fsck-volume";
    std::string why;
    // A range that cannot be copied is reported as a problem, with status left at -1, so Clean is
    // false and the reason is shown as the output.
    if (!CopyRange(image, options.offset, options.size, target, &why)) {
      std::remove(target.c_str());
      run.output = why;
      run.problems.push_back(why);
      return run;
    }
  }
  // RunCommand captures standard output only, so 2>&1 is what brings the checker's error messages
  // into the lines sorted below.
  run.status = RunCommand(Quote(FsckPath()) + " " + flags + " " + Quote(target) + " 2>&1", &run.output);
  if (target != image) std::remove(target.c_str());
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    if (IsProgressLine(line)) continue;
    if (options.madeByHfsutils && IsHfsutilsComplaint(line)) {
      run.filtered = true;
      continue;
    }
    run.problems.push_back(line);
  }
  return run;
}

void ExpectFsckClean(const std::string& image, const FsckOptions& options) {
  if (!HaveFsck()) GTEST_SKIP() << kNoFsck;
  const FsckRun run = RunFsck(image, options);
  EXPECT_TRUE(run.Clean()) << "fsck_hfs -fn " << image << " (exit status " << run.status << "):\n"
                           << run.output;
}

}  // namespace testsupport
