// The drop query: asks the driver, through the mount, for the Mac creator and type
// of a dropped file. A file elsewhere, a folder or anything unreadable gives
// nothing.
#pragma once
#include <string>
#include <vector>

namespace editor {

struct DroppedCodes {
  std::string creator;  // four characters, or empty when not obtained
  std::string type;
};

// Only a drop of exactly one file is asked about; false otherwise and when the
// file does not answer.
bool QueryDroppedFiles(const std::vector<std::string>& paths, DroppedCodes* codes);

}  // namespace editor
