/*
 * Keeps findings in call order; the count rises even when lines_ is full.
 */
#include "volcheck/check_report.h"

namespace volcheck {

void Report::Problem(const std::string& area, const std::string& what) {
  ++count_;
  if (lines_.size() < kMaxLines) lines_.push_back(area + ": " + what);
}

}  // namespace volcheck
