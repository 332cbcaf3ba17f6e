#include "typemap/ext_map.h"

#include <cstring>

ExtMap g_extMap;

void ResetExtMap() {
  std::memset(&g_extMap, 0, sizeof(g_extMap));
}

namespace {

bool ServesMacToPc(uint16_t direction) {
  return direction == static_cast<uint16_t>(MapDirection::MacToPc) ||
         direction == static_cast<uint16_t>(MapDirection::Both);
}

bool ServesPcToMac(uint16_t direction) {
  return direction == static_cast<uint16_t>(MapDirection::PcToMac) ||
         direction == static_cast<uint16_t>(MapDirection::Both);
}

// The link's extension widened unit for unit; the field always holds a NUL, but a
// zeroed or hand-made entry is bounded by the field all the same.
uint32_t WidenExtension(const ExtMapEntry& entry, uint16_t* out) {
  uint32_t n = 0;
  while (n < sizeof(entry.extension) - 1 && entry.extension[n] != '\0') {
    out[n] = static_cast<uint8_t>(entry.extension[n]);
    ++n;
  }
  out[n] = 0;
  return n;
}

// Extensions match as Windows names do, ignoring only ASCII case. Kept here
// rather than borrowed from the name layer, which sits above this one.
uint16_t UpperAscii(uint16_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint16_t>(c - ('a' - 'A')) : c;
}

bool ExtensionsEqual(const uint16_t* a, uint32_t la, const uint16_t* b, uint32_t lb) {
  if (la != lb) return false;
  for (uint32_t i = 0; i < la; ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace

uint32_t ExtensionForMacFile(const uint8_t* type, const uint8_t* creator, uint16_t* extension) {
  extension[0] = 0;
  if (type == nullptr || creator == nullptr) return 0;
  for (uint32_t i = 0; i < g_extMap.count && i < kExtMapMaxLinks; ++i) {
    const ExtMapEntry& entry = g_extMap.entries[i];
    if (!ServesMacToPc(entry.direction)) continue;
    if (std::memcmp(entry.creator, creator, 4) != 0 || std::memcmp(entry.type, type, 4) != 0) continue;
    return WidenExtension(entry, extension);
  }
  return 0;
}

void TypeCreatorForExtension(const uint16_t* extension, uint8_t creator[4], uint8_t type[4]) {
  std::memcpy(creator, kDefaultCreator, 4);
  std::memcpy(type, kDefaultType, 4);
  if (extension == nullptr || extension[0] != '.') return;
  uint32_t length = 0;
  while (length <= 4 && extension[length] != 0) ++length;
  if (length > 4) return;

  for (uint32_t i = 0; i < g_extMap.count && i < kExtMapMaxLinks; ++i) {
    const ExtMapEntry& entry = g_extMap.entries[i];
    if (!ServesPcToMac(entry.direction)) continue;
    uint16_t wide[kMappedExtensionUnits];
    uint32_t wideLength = WidenExtension(entry, wide);
    if (!ExtensionsEqual(wide, wideLength, extension, length)) continue;
    std::memcpy(creator, entry.creator, 4);
    std::memcpy(type, entry.type, 4);
    return;
  }
}
