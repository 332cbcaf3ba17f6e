// Big-endian reads and writes, the only byte-order code in the driver. Every
// primitive assembles or splits bytes one at a time, so any offset works and
// nothing depends on the host's byte order or alignment.
#pragma once
#include <cstdint>

inline uint16_t ReadBE16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ReadBE32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// 64-bit values travel as a (high, low) pair of 32-bit halves.
inline void ReadBE64(const uint8_t* p, uint32_t* high, uint32_t* low) {
  *high = ReadBE32(p);
  *low = ReadBE32(p + 4);
}

inline void WriteBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

inline void WriteBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline void WriteBE64(uint8_t* p, uint32_t high, uint32_t low) {
  WriteBE32(p, high);
  WriteBE32(p + 4, low);
}

// B-tree keys and records start on even offsets.
inline uint16_t RoundUpEven(uint16_t n) {
  return static_cast<uint16_t>(n + (n & 1));
}
