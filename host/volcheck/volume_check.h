// quillfer check: a read-only consistency check of an HFS, HFS Plus or HFSX
// volume in an image, written apart from the driver's tree and catalog code
// (it decodes with the format codecs alone) so that it can catch their faults.
#pragma once
#include <string>
#include <vector>

#include "format/volume_location.h"

namespace volcheck {

enum class Verdict { kClean = 0, kDamaged = 1, kUnreadable = 2 };

struct CheckResult {
  Verdict verdict = Verdict::kUnreadable;
  std::vector<std::string> problems;  // "area: what", at most Report::kMaxLines
  uint64_t problemCount = 0;
  // Lines worth knowing that are no damage: a volume not marked as cleanly
  // unmounted is reported here and keeps the verdict clean when the rest is.
  std::vector<std::string> notes;
  std::string summary;  // one line: format, counts, and the verdict
};

CheckResult CheckVolume(const std::string& image, const DeviceShape& shape);

}  // namespace volcheck
