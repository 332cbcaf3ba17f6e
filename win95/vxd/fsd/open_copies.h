// The working copies of a catalog record that open handles hold: a change made
// by path must reach them too, or their next commit would undo it.
#pragma once
#include <cstdint>

#include "handles/handles.h"

template <class Change>
void ForEachOpenFork(uint32_t fileID, const VolumeRecord* volume, Change change) {
  int16_t iterator = 0;
  while (OpenFile* file = NextOpenFileOfNode(fileID, volume, &iterator)) change(file);
}
