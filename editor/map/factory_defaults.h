// The factory links that DEFAULT.CFG holds: common document kinds of the classic
// Mac and their Windows extensions.
#pragma once
#include <cstddef>

#include "shared/emap_file.h"

namespace editor {

struct FactoryLink {
  const char* appName;
  const char* extension;  // without the dot
  const char* creator;
  const char* type;
  MapDirection direction;
};

// The table, in no particular order.
const FactoryLink* FactoryLinks(size_t* count);

// The map DEFAULT.CFG holds: every factory link in list order, both options off.
// False when a link of the table would replace another (a fault in the table).
bool BuildFactoryMap(ExtMapFile* map);

}  // namespace editor
