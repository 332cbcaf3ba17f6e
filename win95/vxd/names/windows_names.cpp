#include "names/windows_names.h"

#include "kernel/ifsmgr_chars.h"
#include "memory/arena.h"
#include "names/long_name_memory.h"
#include "names/text_encoding.h"
#include "names/unicode_normalize.h"
#include "record/volume_record.h"
#include "shared/mac_names.h"
#include "typemap/ext_map.h"

namespace {

constexpr uint16_t kSpace = 0x20;
constexpr uint16_t kDot = 0x2E;
constexpr uint16_t kUnderscore = 0x5F;
constexpr uint16_t kTilde = 0x7E;

uint16_t UpperAscii(uint16_t unit) {
  return (unit >= 0x61 && unit <= 0x7A) ? unit - 0x20 : unit;
}

// CRC-16 (polynomial 0x1021, high bit first) a byte at a time: every entry of a
// folder is hashed when its names are made, so the bit loop is done once here.
struct CrcTable {
  uint16_t next[256];
  constexpr CrcTable() : next() {
    for (uint32_t byte = 0; byte < 256; ++byte) {
      auto crc = static_cast<uint16_t>(byte << 8);
      for (int bit = 0; bit < 8; ++bit)
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
      next[byte] = crc;
    }
  }
};
constexpr CrcTable kCrcTable;

uint16_t CrcUpdate(uint16_t crc, uint8_t byte) {
  return static_cast<uint16_t>((crc << 8) ^ kCrcTable.next[(crc >> 8) ^ byte]);
}

uint16_t CrcUnit(uint16_t crc, uint16_t unit) {
  unit = UpperAscii(unit);
  crc = CrcUpdate(crc, static_cast<uint8_t>(unit >> 8));
  return CrcUpdate(crc, static_cast<uint8_t>(unit));
}

// NameCrc16 with the first unit taken as `first`: the short-name hash replaces it by
// the sum of all units without touching the caller's name.
uint16_t Crc16FirstReplaced(const uint16_t* units, uint32_t count, uint16_t first) {
  uint16_t crc = 0xFFFF;
  for (uint32_t i = 0; i < count; ++i) crc = CrcUnit(crc, i == 0 ? first : units[i]);
  return crc;
}

bool RefusedByWindows(uint16_t unit) {
  switch (unit) {
    case 0x22:
    case 0x2A:
    case 0x2F:
    case 0x3A:
    case 0x3C:
    case 0x3E:
    case 0x3F:
    case 0x5C:
    case 0x7C:
      return true;
    default:
      return false;
  }
}

// Room for the composed copy of an HFS+ name: its length unit, the units, a NUL.
constexpr uint32_t kComposedNameBytes = (kMaxDecompositionGrowth * kHfsPlusNameMax + 2) * 2;

uint32_t LongNameFrom(const void* macName, uint32_t unitWidth, uint32_t length, const uint16_t* extension,
                      uint16_t* longName);

uint32_t UnitCount(const uint16_t* s, uint32_t limit) {
  uint32_t n = 0;
  if (s == nullptr) return 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

// Remembers the given name under the cut name as listings will show it: composed.
void RememberCutName(const uint16_t* fitted, uint32_t length, const uint16_t* element, uint32_t count,
                     const VolumeRecord* volume) {
  constexpr uint32_t kBytes = kFittedNameUnits * 2;
  auto* composed = volume->kind == kVolumeKindHfs ? nullptr : static_cast<uint16_t*>(ArenaAlloc(kBytes));
  if (composed == nullptr) {
    RememberLongName(fitted, length, element, count, volume);
    return;
  }
  for (uint32_t i = 0; i < length; ++i) composed[i] = fitted[i];
  RememberLongName(composed, ComposeName(composed, length), element, count, volume);
  ArenaRelease(composed, kBytes);
}

// units (checked by FindNameProblem, decomposed on HFS+) as the catalog keeps them:
// Mac Roman bytes on HFS, as a Mac shows them; on HFS+ a ':' goes in as '/', as
// Mac OS stores a POSIX ':'.
Result StoredMacName(const uint16_t* units, uint32_t length, const VolumeRecord* volume,
                     CatalogName* macName) {
  if (volume->kind == kVolumeKindHfs) {
    if (length == 0 || length > volume->maxNameLength || length > kHfsNameMax) return kErrInvalidName;
    for (uint32_t i = 0; i < length; ++i) {
      if (!UnicodeToMacRoman(units[i], &macName->hfs[1 + i])) return kErrInvalidName;
    }
    macName->hfs[0] = static_cast<uint8_t>(length);
    macName->hfs[1 + length] = 0;
    return kOk;
  }
  // The Mac Japanese stage is switched off, so the other units go in unchanged.
  if (length == 0 || length > kHfsPlusNameMax) return kErrInvalidName;
  macName->hfsPlus[0] = static_cast<uint16_t>(length);
  for (uint32_t i = 0; i < length; ++i) macName->hfsPlus[1 + i] = units[i] == u':' ? u'/' : units[i];
  macName->hfsPlus[1 + length] = 0;
  return kOk;
}

// Steps 4 to 7 of WindowsNameToMacName, with a scratch buffer for the fitted name.
// source is the element as it is stored: decomposed on HFS+.
Result MacNameFromFitted(const uint16_t* element, uint32_t count, const uint16_t* source,
                         uint32_t sourceCount, const VolumeRecord* volume, uint16_t* fitted,
                         CatalogName* macName) {
  bool shortened = false;
  const uint32_t length = FitNameToVolume(source, sourceCount, volume, fitted, kFittedNameUnits, &shortened);
  if (length == 0) return kErrInvalidName;
  if (shortened) {
    if (!ExtMapOptionSet(kOptionTruncateLongNames)) return kErrNameTooLong;
    RememberCutName(fitted, length, element, count, volume);
  }

  return StoredMacName(fitted, length, volume, macName);
}

}  // namespace

bool NamesEqual(const uint16_t* a, uint32_t la, const uint16_t* b, uint32_t lb) {
  if (la != lb) return false;
  for (uint32_t i = 0; i < la; ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

uint16_t NameCrc16(const uint16_t* units, uint32_t count, uint16_t* tail) {
  uint16_t h = 0xFFFF;
  for (uint32_t i = 0; i < count; ++i) h = CrcUnit(h, units[i]);
  if (tail != nullptr) {
    tail[0] = kTilde;
    tail[1] = static_cast<uint16_t>('A' + (h % 32) % 26);
    tail[2] = static_cast<uint16_t>('A' + ((h / 32) % 32) % 26);
    tail[3] = static_cast<uint16_t>('A' + ((h / 1024) % 32) % 26);
    tail[4] = 0;
  }
  return h;
}

uint32_t NameExtension(const uint16_t* name, uint32_t count, const uint16_t** extension) {
  *extension = nullptr;
  const uint32_t stop = count > kMaxExtensionUnits ? count - kMaxExtensionUnits : 0;
  for (uint32_t i = count; i-- > stop;) {
    if (name[i] == kDot) {
      *extension = name + i;
      return count - i;
    }
  }
  return 0;
}

uint32_t MacNameToLongName(const void* macName, uint32_t unitWidth, const uint16_t* extension,
                           uint16_t* longName) {
  // The Mac Japanese stage is switched off; an HFS+ name is shown composed.
  uint32_t length = MacNameLength(macName, unitWidth);
  const uint32_t limit = unitWidth == 1 ? kHfsNameMax : kHfsPlusNameMax;
  if (length > limit) length = limit;  // a damaged record cannot run past its name
  uint16_t* composed = nullptr;
  if (unitWidth == 2 && NameMayNormalise(static_cast<const uint16_t*>(macName) + 1, length)) {
    composed = static_cast<uint16_t*>(ArenaAlloc(kComposedNameBytes));
    if (composed != nullptr) {
      const uint32_t n = ComposedName(static_cast<const uint16_t*>(macName) + 1, length, composed + 1,
                                      kMaxDecompositionGrowth * kHfsPlusNameMax);
      length = n > limit ? limit : n;
      composed[0] = static_cast<uint16_t>(length);
      macName = composed;
    }
  }
  const uint32_t n = LongNameFrom(macName, unitWidth, length, extension, longName);
  if (composed != nullptr) ArenaRelease(composed, kComposedNameBytes);
  return n;
}

namespace {

uint32_t LongNameFrom(const void* macName, uint32_t unitWidth, uint32_t length, const uint16_t* extension,
                      uint16_t* longName) {
  // Trailing spaces become '_' and trailing dots end the name: find where the last
  // unit that is not a space, and the last that is not a dot, stand.
  int32_t lastNonSpace = -1;
  int32_t lastNonDot = -1;
  for (uint32_t i = 0; i < length; ++i) {
    const uint16_t unit = MacNameUnit(macName, unitWidth, i);
    if (unit != kSpace) lastNonSpace = static_cast<int32_t>(i);
    if (unit != kDot) lastNonDot = static_cast<int32_t>(i);
  }

  uint32_t n = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint16_t unit = MacNameUnit(macName, unitWidth, i);
    const int32_t at = static_cast<int32_t>(i);
    if (unit == kDot && at > lastNonDot) break;
    // HFS bytes 0x80-0xFF have no agreed character; HFS+ units are Unicode.
    const bool unknownByte = unitWidth == 1 && unit >= 0x80;
    if ((unit >= 0x01 && unit <= 0x1A) || RefusedByWindows(unit) || unknownByte ||
        (unit == kSpace && at > lastNonSpace))
      unit = kUnderscore;
    longName[n++] = unit;
  }
  longName[n] = 0;
  // A NUL inside a damaged name ends the long name there.
  n = UnitCount(longName, n);

  const uint32_t extensionLength = UnitCount(extension, kLongNameUnits);
  if (extensionLength == 0) return n;
  const uint16_t* own = nullptr;
  const uint32_t ownLength = NameExtension(longName, n, &own);
  if (NamesEqual(extension, extensionLength, own, ownLength)) return n;
  for (uint32_t i = 0; i < extensionLength && n < kLongNameUnits - 1; ++i) longName[n++] = extension[i];
  longName[n] = 0;
  return n;
}

}  // namespace

uint32_t MakeShortName(const uint16_t* longName, bool noTail, uint16_t* shortName) {
  const uint32_t length = UnitCount(longName, kLongNameUnits);
  uint16_t basis[kBasisUnits];
  for (uint16_t& unit : basis) unit = kSpace;
  const uint32_t flags = CreateBasis(basis, longName, length * 2);

  if (!noTail && (flags & BASIS_TRUNC) != 0) {
    uint32_t position = 8;  // no extension: the tail takes the extension field
    if (basis[8] != kSpace) {
      uint32_t count = 0;
      uint32_t units = 0;
      bool lastDouble = false;
      while (units < 8 && basis[units] != kSpace && count < 5) {
        lastDouble = false;
        ++count;
        if (UniCharToOEM(basis[units]) > 0xFF && count < 5) {
          ++count;
          lastDouble = true;
        }
        ++units;
      }
      position = lastDouble ? units - 1 : units;
    }
    const uint16_t sum = [&] {
      uint16_t s = 0;
      for (uint32_t i = 0; i < length; ++i) s = static_cast<uint16_t>(s + longName[i]);
      return s;
    }();
    const uint16_t h = length == 0 ? 0xFFFF : Crc16FirstReplaced(longName, length, sum);
    basis[position] = kTilde;
    basis[position + 1] = static_cast<uint16_t>('A' + (h % 256) % 26);
    basis[position + 2] = static_cast<uint16_t>('A' + (h / 256) % 26);
  }

  for (uint32_t i = 0; i < kShortNameUnits; ++i) shortName[i] = 0;
  return FcbToShort(shortName, basis, 0);
}

uint32_t EntryLongName(const void* macName, uint32_t unitWidth, const uint8_t* type, const uint8_t* creator,
                       uint16_t* longName) {
  uint16_t extension[kMappedExtensionUnits] = {};
  if (type != nullptr && creator != nullptr) ExtensionForMacFile(type, creator, extension);
  return MacNameToLongName(macName, unitWidth, extension, longName);
}

void EntryNames(const void* macName, uint32_t unitWidth, const uint8_t* type, const uint8_t* creator,
                bool noTail, uint16_t* longName, uint16_t* shortName) {
  EntryLongName(macName, unitWidth, type, creator, longName);
  MakeShortName(longName, noTail, shortName);
}

uint32_t FitNameToVolume(const uint16_t* name, uint32_t count, const VolumeRecord* volume, uint16_t* out,
                         uint32_t outUnits, bool* shortened) {
  *shortened = false;
  if (outUnits == 0) return 0;
  const bool hfs = volume->kind == kVolumeKindHfs;
  uint32_t maximum = volume->maxNameLength;
  if (maximum == 0 || maximum > kHfsPlusNameMax) maximum = hfs ? kHfsNameMax : kHfsPlusNameMax;

  uint32_t e = count;
  if (hfs) {
    const uint32_t bytes = AnsiNameLength(name, count, 40);
    if (bytes > e) e = bytes;
  }

  uint32_t n = 0;
  if (e <= maximum) {
    for (; n < count && n < outUnits - 1; ++n) out[n] = name[n];
    out[n] = 0;
    return n;
  }

  const uint16_t* extension = nullptr;
  const uint32_t extensionLength = NameExtension(name, count, &extension);
  const int32_t keepLimit = static_cast<int32_t>(maximum) - static_cast<int32_t>(extensionLength) - 4;
  uint32_t keep = keepLimit > 0 ? static_cast<uint32_t>(keepLimit) : 0;
  if (keep > count) keep = count;
  // The kept part must stay under the limit in ANSI bytes too (one byte short of it).
  while (keep > 0 && AnsiNameLength(name, keep, kMaxAnsiNameBytes) >= static_cast<uint32_t>(keepLimit))
    --keep;

  uint16_t tail[kCrcTailUnits];
  NameCrc16(name, count, tail);
  for (uint32_t i = 0; i < keep && n < outUnits - 1; ++i) out[n++] = name[i];
  for (uint32_t i = 0; i < 4 && n < outUnits - 1; ++i) out[n++] = tail[i];
  for (uint32_t i = 0; i < extensionLength && n < outUnits - 1; ++i) out[n++] = extension[i];
  out[n] = 0;
  *shortened = true;
  return n;
}

Result WindowsNameToMacName(const uint16_t* element, const VolumeRecord* volume, bool noTypeLookup,
                            CatalogName* macName, uint8_t creator[4], uint8_t type[4]) {
  const uint32_t count = UnitCount(element, kMaxWindowsElementUnits + 1);
  if (count > kMaxWindowsElementUnits) return kErrInvalidName;

  if (!noTypeLookup) {
    const uint16_t* extension = nullptr;
    NameExtension(element, count, &extension);
    TypeCreatorForExtension(extension, creator, type);
  }

  if (NamesEqual(element, count, ReservedNames.longName, ReservedNames.longLength) ||
      NamesEqual(element, count, ReservedNames.shortName, ReservedNames.shortLength))
    return kErrAccessDenied;

  // A name stored otherwise than given could not be found again by its maker.
  if (FindNameProblem(element, count, volume->kind == kVolumeKindHfs).fault != NameFault::kNone)
    return kErrInvalidName;

  // HFS+ stores names decomposed, as Mac OS does.
  const uint16_t* source = element;
  uint32_t sourceCount = count;
  uint16_t* decomposed = nullptr;
  const uint32_t decomposedBytes = (kMaxDecompositionGrowth * count + 1) * 2;
  if (volume->kind != kVolumeKindHfs && NameMayNormalise(element, count)) {
    decomposed = static_cast<uint16_t*>(ArenaAlloc(decomposedBytes));
    if (decomposed == nullptr) return kErrNoMemory;
    bool complete = true;
    sourceCount = DecomposeName(element, count, decomposed, kMaxDecompositionGrowth * count, &complete);
    source = decomposed;
  }

  constexpr uint32_t kFittedBytes = kFittedNameUnits * 2;
  uint16_t* fitted = static_cast<uint16_t*>(ArenaAlloc(kFittedBytes));
  Result result = kErrNoMemory;
  if (fitted != nullptr) {
    result = MacNameFromFitted(element, count, source, sourceCount, volume, fitted, macName);
    ArenaRelease(fitted, kFittedBytes);
  }
  if (decomposed != nullptr) ArenaRelease(decomposed, decomposedBytes);
  return result;
}

bool ExactMacName(const uint16_t* element, uint32_t count, const VolumeRecord* volume, CatalogName* macName) {
  if (count == 0 || count > kHfsPlusNameMax) return false;
  if (FindNameProblem(element, count, volume->kind == kVolumeKindHfs).fault != NameFault::kNone) return false;
  if (volume->kind == kVolumeKindHfs || !NameMayNormalise(element, count))
    return StoredMacName(element, count, volume, macName) == kOk;
  uint16_t decomposed[kHfsPlusNameMax + 1];
  bool complete = false;
  const uint32_t n = DecomposeName(element, count, decomposed, kHfsPlusNameMax, &complete);
  return complete && StoredMacName(decomposed, n, volume, macName) == kOk;
}
