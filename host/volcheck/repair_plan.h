// What quillfer check --repair writes: the volume's header, bitmap and B-tree
// files read into memory, mended there from what the records themselves say,
// and kept as the 512-byte pieces that changed, in the order they must reach
// the disk (bitmap, tree nodes, tree headers, volume header, its alternate).
// Planned only for a volume whose every problem is one listed as repairable,
// so the trees can be walked; nothing here writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "format/volume_location.h"

namespace volcheck {

class RepairImage;

struct RepairPiece {
  uint64_t sector;             // 512-byte block of the image
  std::vector<uint8_t> bytes;  // 512
};

struct RepairPlan {
  std::vector<RepairPiece> pieces;   // in write order
  std::vector<std::string> repairs;  // one line per repair, "area: what was done"
};

// True for a line of the check that the plan mends.
bool Repairable(const std::string& problem);

// False with *error when the volume is not as a repairable one must be.
// alternateReported: the check found the alternate header wrong, so it is
// rewritten even when the primary stays as it is.
bool PlanRepair(RepairImage* image, const VolumeLocation& where, bool alternateReported, RepairPlan* plan,
                std::string* error);

}  // namespace volcheck
