/*
 * Hands out memory from one block by moving a top offset up. Release ignores the pointer and moves
 * the offset down by the size given, so blocks must go back last first, each with its allocated
 * size.
 */
#include "fsd/arena.h"

ArenaDescriptor g_arena;

void ArenaSetup(void* base, uint32_t size) {
  g_arena.base = static_cast<uint8_t*>(base);
  g_arena.size = size;
  g_arena.top = 0;
  g_arena.highWater = 0;
}

void* ArenaAlloc(uint32_t size) {
  if (g_arena.base == nullptr) return nullptr;
  // Compared in 64 bits so that a huge size cannot wrap past the end.
  if (static_cast<uint64_t>(g_arena.top) + size > g_arena.size) return nullptr;
  void* p = g_arena.base + g_arena.top;
  g_arena.top += size;
  if (g_arena.top > g_arena.highWater) g_arena.highWater = g_arena.top;
  return p;
}

void ArenaRelease(void* /*pointer*/, uint32_t size) {
  if (g_arena.top >= size) g_arena.top -= size;
}

uint32_t ArenaFreeSpace() {
  return g_arena.top < g_arena.size ? g_arena.size - g_arena.top : 0;
}
