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

// Makes the volume image at dir/vol.img; empty with *skip set when the tool is missing.
inline std::string MakeVolume(const TempDir& dir, const VolumeSpec& layout, std::string* skip) {
  const std::string path = dir / "vol.img";
  const std::string size = std::to_string(layout.megabytes) + "M";
  if (layout.maker == Maker::kHformat) {
    if (!HaveProgram("hformat")) {
      *skip = "hformat (hfsutils) not installed";
      return "";
    }
    if (RunCommand("truncate -s " + size + " '" + path + "' && hformat -l Vol '" + path +
                   "' >/dev/null 2>&1") != 0) {
      *skip = "hformat failed";
      return "";
    }
  } else {
    if (RunCommand("test -x '" + kTools + "newfs_hfs'") != 0) {
      *skip = "../shared/tools/newfs_hfs not present";
      return "";
    }
    if (RunCommand("truncate -s " + size + " '" + path + "' && '" + kTools + "newfs_hfs' " +
                   layout.newfsOptions + " -v Vol '" + path + "' >/dev/null 2>&1") != 0) {
      *skip = "newfs_hfs failed";
      return "";
    }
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

// Apple's checker finds the volume consistent; skips when it is absent. A
// volume inside a partition map (offset and size in 512-byte blocks) is
// checked on a copy of its partition.
inline void ExpectFsckClean(const std::string& path, uint32_t offset = 0, uint32_t size = 0) {
  // Our own check first: it needs no outside tool.
  const volcheck::CheckResult own = volcheck::CheckVolume(path, DeviceShape{false, false, 512});
  std::string lines;
  for (const std::string& line : own.problems) lines += line + "\n";
  EXPECT_EQ(own.verdict, volcheck::Verdict::kClean) << lines << own.summary;
  if (RunCommand("test -x '" + kTools + "fsck_hfs'") != 0)
    GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  std::string target = path;
  if (offset != 0) {
    target = path + ".part";
    ASSERT_EQ(RunCommand("dd if='" + path + "' of='" + target + "' bs=512 skip=" + std::to_string(offset) +
                         (size != 0 ? " count=" + std::to_string(size) : "") + " status=none"),
              0);
  }
  std::string out;
  EXPECT_EQ(RunCommand("'" + kTools + "fsck_hfs' -fn '" + target + "' 2>&1", &out), 0) << out;
}

}  // namespace writetest
