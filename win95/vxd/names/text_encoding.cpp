// Character-set rules between Mac names and Windows names.
#include "names/text_encoding.h"

#include "kernel/ifsmgr_chars.h"

MacJapaneseCounts macJapaneseCounts = {0, 0};

uint16_t MacUnitToWindows(uint16_t macUnit) {
  // 0xE9 becomes 0x5F, while 0x41 and 0x160 pass unchanged.
  return (macUnit >= 0x80 && macUnit <= 0xFF) ? 0x5F : macUnit;
}

uint16_t MacNameLength(const void* macName, uint32_t unitWidth) {
  if (unitWidth == 1) return *static_cast<const uint8_t*>(macName);
  return *static_cast<const uint16_t*>(macName);
}

uint16_t MacNameUnit(const void* macName, uint32_t unitWidth, uint32_t index) {
  // The added 1 steps over the length that leads the name. The index is not checked against that
  // length, so callers stay below MacNameLength.
  if (unitWidth == 1) return static_cast<const uint8_t*>(macName)[1 + index];
  return static_cast<const uint16_t*>(macName)[1 + index];
}

uint32_t WindowsNameToAnsi(uint8_t* dest, uint32_t maxBytes, const uint16_t* name, uint32_t count) {
  // UniToBCS takes its source length in bytes: 8 units are passed as 16.
  return UniToBCS(dest, name, count * 2, maxBytes, BCS_WANSI, nullptr);
}

uint32_t AnsiNameLength(const uint16_t* name, uint32_t count, uint32_t maxBytes) {
  uint8_t scratch[kMaxAnsiNameBytes];
  // Keeps the conversion inside scratch: a limit of 300 is measured as 255.
  if (maxBytes > kMaxAnsiNameBytes) maxBytes = kMaxAnsiNameBytes;
  return WindowsNameToAnsi(scratch, maxBytes, name, count);
}

uint32_t AnsiToWindowsName(uint16_t* dest, const char* ansi, uint32_t length) {
  // The byte count BCSToUni returns is halved into units.
  return BCSToUni(dest, reinterpret_cast<const uint8_t*>(ansi), length, BCS_WANSI) / 2;
}

void ResetMacJapaneseCounts() {
  macJapaneseCounts = {0, 0};
}
