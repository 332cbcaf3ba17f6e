// quillfer check --repair: mends what a crash or another system leaves behind
// (counts, valences, folder counts, thread records, the allocation bitmap, B-tree headers and
// node maps, unerased free nodes, the alternate header, the clean mark) and
// leaves a volume with any other damage untouched.
#pragma once
#include <string>
#include <vector>

#include "format/volume_location.h"
#include "volcheck/volume_check.h"

namespace volcheck {

struct RepairResult {
  // kClean: clean after (repaired or already); kDamaged: damage remains
  // (nothing written when it was there before); kUnreadable: no volume.
  Verdict verdict = Verdict::kUnreadable;
  std::vector<std::string> repairs;   // one line per repair made
  std::vector<std::string> problems;  // what remains, or what could not be repaired
  uint64_t problemCount = 0;
  std::string summary;  // the check's summary after the repair, or why nothing was done
};

RepairResult RepairVolume(const std::string& image, const DeviceShape& shape, bool wait = false);

}  // namespace volcheck
