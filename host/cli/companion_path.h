// Where the journal of a volume without one of its own is kept: beside the
// image as "IMAGE-journal" when its folder may be written, otherwise (and for
// disk devices) under the user's state folder. Whoever opens the image next
// finds it in either place.
#pragma once
#include <string>

namespace cli {

// The companion file for this image: one that exists wins; otherwise where a
// new one would go (the state folder is made when needed). Empty when none
// can be had.
std::string CompanionPathFor(const std::string& image);

// Whether the companion holds a committed change not yet finished on the volume.
bool CompanionHoldsChange(const std::string& companion);

}  // namespace cli
