/*
 * Mends a volume in place, going ahead only if each problem the check lists passes Repairable. The
 * image is opened and locked first, then checked, planned, written, flushed and checked again; the
 * image object lives until the return, so both checks run under one lock. An early return leaves
 * the verdict at its default, kUnreadable, unless its branch sets another. After a full run the
 * verdict rests on the second check and the flush, not on the plan.
 */
#include "volcheck/volume_repair.h"

#include <algorithm>

#include "volcheck/repair_image.h"
#include "volcheck/repair_plan.h"

namespace volcheck {

RepairResult RepairVolume(const std::string& path, const DeviceShape& shape, bool wait) {
  RepairResult result;
  RepairImage image;
  bool busy = false;
  std::string error;
  if (!image.Open(path, wait, &busy, &error)) {
    result.verdict = busy ? Verdict::kDamaged : Verdict::kUnreadable;
    result.summary = path + ": " + error;
    return result;
  }
  // The lock is held from here: the check and the plan see what we will write over.
  const CheckResult before = CheckVolume(path, shape);
  if (before.verdict == Verdict::kUnreadable && before.problems.empty()) {
    result.summary = before.summary;
    return result;
  }
  // Any note counts as a volume not cleanly unmounted, so a clean verdict with one note still goes
  // on to the plan.
  const bool unmounted = before.notes.empty();
  if (before.verdict == Verdict::kClean && unmounted) {
    result.verdict = Verdict::kClean;
    result.summary = before.summary;
    return result;
  }
  // Damage the repair cannot mend (or more lines than were listed) leaves the volume as it is.
  bool alternateReported = false;
  for (const std::string& line : before.problems) {
    if (!Repairable(line)) result.problems.push_back("not repairable: " + line);
    if (line.rfind("header: alternate", 0) == 0 || line.rfind("header: no alternate", 0) == 0)
      alternateReported = true;
  }
  // The problem list is capped, so a higher count means there are lines Repairable never saw. With
  // 30 counted and 20 listed, all repairable, problems stays empty and the count below is raised
  // to 1.
  if (!result.problems.empty() || before.problemCount > before.problems.size() ||
      before.verdict == Verdict::kUnreadable) {
    result.verdict = Verdict::kDamaged;
    result.problemCount = std::max<uint64_t>(result.problems.size(), 1);
    result.summary = "nothing was repaired: the volume was left as it was";
    return result;
  }
  VolumeLocation where;
  if (LocateVolume(image.source(), shape, &where) != kOk || where.format == LocatedFormat::kNone ||
      where.format == LocatedFormat::kIso9660) {
    result.summary = path + ": no HFS or HFS Plus volume found";
    return result;
  }
  RepairPlan plan;
  if (!PlanRepair(&image, where, alternateReported, &plan, &error)) {
    result.verdict = Verdict::kDamaged;
    result.problems.push_back("not repairable: " + error);
    result.problemCount = 1;
    result.summary = "nothing was repaired: the volume was left as it was";
    return result;
  }
  for (const RepairPiece& piece : plan.pieces) {
    if (!image.Write(piece.sector, piece.bytes.data())) {
      result.verdict = Verdict::kDamaged;
      result.repairs = plan.repairs;
      result.problems.push_back("write failed at block " + std::to_string(piece.sector));
      result.problemCount = 1;
      result.summary = "the repair stopped part way";
      return result;
    }
  }
  // A failed flush does not return: its count of 1 is added to the second check's, so the verdict
  // is kDamaged even when that check finds nothing.
  if (!image.Sync()) {
    result.verdict = Verdict::kDamaged;
    result.problems.push_back("the image could not be flushed to the disk");
    result.problemCount = 1;
  }
  result.repairs = plan.repairs;
  const CheckResult after = CheckVolume(path, shape);
  result.problems.insert(result.problems.end(), after.problems.begin(), after.problems.end());
  result.problemCount += after.problemCount;
  result.verdict = result.problemCount == 0 ? after.verdict : Verdict::kDamaged;
  result.summary = after.summary;
  return result;
}

}  // namespace volcheck
