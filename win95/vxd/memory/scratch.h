// Scratch records from the arena, aligned for their type whatever the arena's
// top is (the arena hands out bytes; an odd-sized buffer below moves its top).
// Given back in stack order like any arena memory.
#pragma once
#include <cstdint>

#include "memory/arena.h"

template <typename T>
constexpr uint32_t ScratchBytes() {
  return static_cast<uint32_t>(sizeof(T) + alignof(T) - 1);
}

template <typename T>
T* ScratchTake(void** raw) {
  *raw = ArenaAlloc(ScratchBytes<T>());
  if (*raw == nullptr) return nullptr;
  const uintptr_t p = reinterpret_cast<uintptr_t>(*raw);
  return reinterpret_cast<T*>((p + alignof(T) - 1) & ~static_cast<uintptr_t>(alignof(T) - 1));
}

template <typename T>
void ScratchGive(void* raw) {
  ArenaRelease(raw, ScratchBytes<T>());
}
