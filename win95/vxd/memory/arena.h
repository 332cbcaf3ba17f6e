// The scratch arena: all of the driver's working memory apart from the block
// cache area, one region used as a stack. A release must name the top block
// with the size it was taken with; anything else is refused and counted (the
// check is on in every build), so a stray release leaks rather than freeing
// bytes someone still uses.
#pragma once
#include <cstdint>

struct ArenaDescriptor {
  uint8_t* base;
  uint32_t size;
  uint32_t top;        // bytes in use
  uint32_t highWater;  // largest top seen
  uint32_t faults;     // releases refused: not the top block, or a bad size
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
// Lowers the top by size when pointer is the top block of that size; otherwise
// nothing moves and faults grows.
void ArenaRelease(void* pointer, uint32_t size);
uint32_t ArenaFreeSpace();

// Puts the top back where it was at construction on every way out of a scope,
// for code that takes several blocks and has many early returns. Only for
// serialised code: it frees whatever was taken above its mark.
class ArenaScope {
 public:
  ArenaScope() : mark_(g_arena.top) {}
  ~ArenaScope() {
    if (g_arena.top >= mark_) {
      g_arena.top = mark_;
    } else {
      ++g_arena.faults;  // someone released below the mark
    }
  }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  uint32_t mark_;
};
