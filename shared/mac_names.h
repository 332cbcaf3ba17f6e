// Which names a Mac volume takes as they are given. The driver refuses any other
// name on create and rename, since storing an altered one would leave an entry its
// maker cannot find again; the front ends use the same rules to say why.
#pragma once
#include <cstdint>

// Unicode for Mac Roman bytes 0x80-0xFF (Mac OS 8.5 and later: 0xDB is the euro).
constexpr uint16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// The Mac Roman byte for a UTF-16 unit; false when Mac Roman has no such character.
constexpr bool UnicodeToMacRoman(uint16_t unit, uint8_t* byte) {
  if (unit < 0x80) {
    *byte = static_cast<uint8_t>(unit);
    return true;
  }
  for (uint32_t i = 0; i < 128; ++i) {
    if (kMacRomanHigh[i] == unit) {
      *byte = static_cast<uint8_t>(0x80 + i);
      return true;
    }
  }
  return false;
}

enum class NameFault : uint8_t {
  kNone,
  kControl,           // below U+0020
  kWindowsCharacter,  // " * / < > ? \ | (and : on HFS, where it separates paths)
  kTrailing,          // a trailing dot or space, which Windows names drop
  kNoMacRoman,        // HFS: not in the volume's Mac Roman
  kBrokenPair,        // HFS Plus: half a surrogate pair
};

struct NameProblem {
  NameFault fault;
  uint32_t at;    // unit index of the character at fault
  uint32_t code;  // that character
};

// The first reason count units cannot be stored unchanged on an HFS (hfs) or HFS
// Plus volume. On HFS Plus a ':' is fine: it is stored as '/', as Mac OS stores a
// POSIX ':'.
constexpr NameProblem FindNameProblem(const uint16_t* name, uint32_t count, bool hfs) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t unit = name[i];
    if (unit < 0x20) return {NameFault::kControl, i, unit};
    switch (unit) {
      case u'"':
      case u'*':
      case u'/':
      case u'<':
      case u'>':
      case u'?':
      case u'\\':
      case u'|':
        return {NameFault::kWindowsCharacter, i, unit};
      case u':':
        if (hfs) return {NameFault::kWindowsCharacter, i, unit};
        break;
      default:
        break;
    }
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (hfs) {
      uint8_t byte = 0;
      if (UnicodeToMacRoman(unit, &byte)) continue;
      uint32_t code = unit;
      if (high && i + 1 < count && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
        code = 0x10000 + ((unit - 0xD800u) << 10) + (name[i + 1] - 0xDC00u);
      return {NameFault::kNoMacRoman, i, code};
    }
    if (high && i + 1 < count && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (high || low) return {NameFault::kBrokenPair, i, unit};
  }
  if (count > 0 && (name[count - 1] == u'.' || name[count - 1] == u' '))
    return {NameFault::kTrailing, count - 1, name[count - 1]};
  return {NameFault::kNone, 0, 0};
}
