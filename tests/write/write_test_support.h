// Shared set-up of the write tests: volumes made by hformat and newfs_hfs,
// names in the volume's unit, and the checks every written volume ends with
// (Apple's checker, the free count against the bitmap).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "alloc/bitmap.h"
#include "catalog/fork_control.h"
#include "format/records.h"
#include "record/volume_record.h"
#include "support/fsck.h"
#include "support/test_support.h"
#include "volcheck/volume_check.h"
#include "volume/engine_test_support.h"

namespace writetest {

using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::TempDir;

inline const std::string kTools = std::string(QUILLFER_SOURCE_DIR) + "/../shared/tools/";

enum class Maker { kHformat, kNewfs };

struct VolumeSpec {
  Maker maker;
  uint32_t megabytes;
  std::string newfsOptions;  // newfs_hfs only, e.g. "-b 512"
};

// Makes the volume image at dir/vol.img. Empty with *skip set when the tool is
// missing; empty with *skip empty (and the test failed with the tool's output)
// when a present tool could not make it.
inline std::string MakeVolume(const TempDir& dir, const VolumeSpec& layout, std::string* skip) {
  const std::string path = dir / "vol.img";
  const std::string size = std::to_string(layout.megabytes) + "M";
  skip->clear();
  std::string command;
  if (layout.maker == Maker::kHformat) {
    if (!HaveProgram("hformat")) {
      *skip = "hformat (hfsutils) not installed";
      return "";
    }
    command = "truncate -s " + size + " '" + path + "' && hformat -l Vol '" + path + "' 2>&1";
  } else {
    if (!testsupport::HaveSharedTool("newfs_hfs")) {
      *skip = "../shared/tools/newfs_hfs not present";
      return "";
    }
    command = "truncate -s " + size + " '" + path + "' && '" + kTools + "newfs_hfs' " + layout.newfsOptions +
              " -v Vol '" + path + "' 2>&1";
  }
  std::string out;
  if (RunCommand(command, &out) != 0) {
    ADD_FAILURE() << command << " failed:\n" << out;
    return "";
  }
  return path;
}

// A name as the volume stores it, from ASCII text.
inline CatalogName MakeName(const VolumeRecord* v, const std::string& text) {
  CatalogName n;
  std::memset(&n, 0, sizeof n);
  if (v->nameCharSize == 1) {
    n.hfs[0] = static_cast<uint8_t>(text.size());
    std::memcpy(n.hfs + 1, text.data(), text.size());
  } else {
    n.hfsPlus[0] = static_cast<uint16_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i) n.hfsPlus[1 + i] = static_cast<uint8_t>(text[i]);
  }
  return n;
}

// The free count equals the clear bits of the volume bitmap (CPU held).
inline void ExpectFreeCountMatchesBitmap(VolumeRecord* v) {
  uint32_t clear = 0;
  ASSERT_EQ(CountBits(false, &clear, nullptr, v), kOk);
  EXPECT_EQ(clear, v->header.freeBlocks);
}

// Our own check and Apple's checker find the volume consistent (the second
// skips when the checker is absent). A volume inside a partition map (offset
// and size in 512-byte blocks) is checked on a copy of its partition.
inline void ExpectFsckClean(const std::string& path, uint32_t offset = 0, uint32_t size = 0) {
  // Our own check first: it needs no outside tool.
  const volcheck::CheckResult own = volcheck::CheckVolume(path, DeviceShape{false, false, 512});
  std::string lines;
  for (const std::string& line : own.problems) lines += line + "\n";
  EXPECT_EQ(own.verdict, volcheck::Verdict::kClean) << lines << own.summary;
  testsupport::ExpectFsckClean(path, {uint64_t{offset} * 512, uint64_t{size} * 512, false});
}

}  // namespace writetest
