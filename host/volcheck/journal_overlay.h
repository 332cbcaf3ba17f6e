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
  kTooLarge,  // sound, but more than the check keeps in memory: nothing laid over
};

// The most bytes of blocks a journal may put back for the check to lay them over.
constexpr uint64_t kMaxOverlayBytes = 256ull * 1024 * 1024;

JournalFinding LayJournalOver(Image* image, const VolumeLocation& where);

}  // namespace volcheck
