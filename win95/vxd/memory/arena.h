// The scratch arena: all of the driver's working memory apart from the block
// cache area, one region used as a stack. Callers release in reverse order
// with the sizes they took.
#pragma once
#include <cstdint>

struct ArenaDescriptor {
  uint8_t* base;
  uint32_t size;
  uint32_t top;        // bytes in use
  uint32_t highWater;  // largest top seen
};

extern ArenaDescriptor g_arena;

// Host records are wider than packed 32-bit layouts: the region is sized so that
// at least 78,286 bytes stay free for temporary buffers once the block cache's
// descriptors and the three handle tables are taken, with room for the records to grow.
constexpr uint32_t kArenaSize = 0x44000;

// Sets the arena up over a region (top 0).
void ArenaSetup(void* base, uint32_t size);
// Null when the request does not fit; nothing changes then.
void* ArenaAlloc(uint32_t size);
// Shrinks the top by size when at least size bytes are in use; the pointer is not examined.
void ArenaRelease(void* pointer, uint32_t size);
uint32_t ArenaFreeSpace();
