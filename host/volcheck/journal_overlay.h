// A journaled HFS Plus volume whose journal holds an interrupted change is
// checked as the replay at its next mount leaves it: the journal's blocks are
// laid over the image (which is never written), after the same checks the
// driver makes before it replays anything.
#pragma once
#include "format/volume_location.h"

namespace volcheck {

class Image;

enum class JournalFinding : uint8_t {
  kNothing,   // no journal, an empty one, or one the driver does not replay
  kReplayed,  // its transactions now lie over the image
  kDamaged,   // it holds transactions that do not hold together: the driver refuses the volume
};

JournalFinding LayJournalOver(Image* image, const VolumeLocation& where);

}  // namespace volcheck
