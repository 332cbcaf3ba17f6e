#include "memory/arena.h"

ArenaDescriptor g_arena;

namespace {
// Every block starts 8-aligned: callers place records in odd-sized buffers' wake.
uint64_t Rounded(uint32_t size) {
  return (static_cast<uint64_t>(size) + 7) & ~uint64_t{7};
}
}  // namespace

void ArenaSetup(void* base, uint32_t size) {
  g_arena.base = static_cast<uint8_t*>(base);
  g_arena.size = size;
  g_arena.top = 0;
  g_arena.highWater = 0;
  g_arena.faults = 0;
}

void* ArenaAlloc(uint32_t size) {
  if (g_arena.base == nullptr) return nullptr;
  // Compared in 64 bits so that a huge size cannot wrap past the end.
  const uint64_t taken = Rounded(size);
  if (g_arena.top + taken > g_arena.size) return nullptr;
  void* p = g_arena.base + g_arena.top;
  g_arena.top += static_cast<uint32_t>(taken);
  if (g_arena.top > g_arena.highWater) g_arena.highWater = g_arena.top;
  return p;
}

void ArenaRelease(void* pointer, uint32_t size) {
  const uint64_t taken = Rounded(size);
  if (pointer == nullptr || g_arena.base == nullptr || taken > g_arena.top ||
      static_cast<uint8_t*>(pointer) != g_arena.base + (g_arena.top - taken)) {
    ++g_arena.faults;
    return;
  }
  g_arena.top -= static_cast<uint32_t>(taken);
}

uint32_t ArenaFreeSpace() {
  return g_arena.top < g_arena.size ? g_arena.size - g_arena.top : 0;
}
