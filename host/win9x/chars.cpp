// IFSMgr character-set services: code pages 1252 (ANSI) and 437 (OEM), upper-casing,
// 8.3 basis names and wildcard matching, after the Windows 95 rules.
#include <cstddef>
#include <vector>

#include "kernel/ifsmgr_chars.h"
#include "win9x/codepage_tables.h"

namespace win9x {
namespace {

constexpr uint16_t kUnderscore = 0x5F;
constexpr uint16_t kSpace = 0x20;
constexpr uint16_t kDot = 0x2E;
constexpr uint16_t kStar = 0x2A;
constexpr uint16_t kQuestion = 0x3F;
// Long names are at most 259 units; anything unterminated past this is cut.
constexpr size_t kMaxMatchUnits = 1024;

const uint16_t* HighTable(uint32_t charSet) {
  return charSet == BCS_OEM ? kCp437High : kCp1252High;
}

// The byte for one unit, or -1 when the set lacks it.
int UnitToByte(uint16_t unit, const uint16_t* high) {
  if (unit < 0x80) return unit;
  for (int i = 0; i < 128; ++i) {
    if (high[i] == unit) return 0x80 + i;
  }
  return -1;
}

bool IsHighSurrogate(uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

size_t CountUnits(const uint16_t* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

// Characters a long name may hold but an 8.3 name may not, and characters no
// name may hold; all become '_' in a basis.
bool IsBadShortChar(uint16_t u) {
  if (u < 0x20 || u == 0x7F) return true;
  switch (u) {
    case '+':
    case ',':
    case ';':
    case '=':
    case '[':
    case ']':
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// One long-name character as it goes into a basis; adds BASIS_* flags.
uint16_t BasisChar(uint16_t u, uint32_t* flags) {
  const uint16_t up = UniCharToUpper(u);
  if (up != u) *flags |= BASIS_UPCASE;
  if (IsBadShortChar(up) || (up >= 0x80 && UnitToByte(up, kCp437High) < 0)) {
    *flags |= BASIS_TRUNC | BASIS_LOSS;
    return kUnderscore;
  }
  return up;
}

// Copies the long-name units [from, to) into basis[0, width), dropping spaces and
// dots; returns flags.
uint32_t FillBasisField(uint16_t* field, size_t width, const uint16_t* name, size_t from, size_t to) {
  uint32_t flags = 0;
  size_t used = 0;
  for (size_t i = from; i < to; ++i) {
    uint16_t u = name[i];
    if (u == kSpace || u == kDot) {
      flags |= BASIS_TRUNC;
      continue;
    }
    uint16_t b;
    if (IsHighSurrogate(u) && i + 1 < to && IsLowSurrogate(name[i + 1])) {
      ++i;
      b = kUnderscore;
      flags |= BASIS_TRUNC | BASIS_LOSS;
    } else {
      b = BasisChar(u, &flags);
    }
    if (used == width) {
      flags |= BASIS_TRUNC;
      continue;
    }
    field[used++] = b;
  }
  return flags;
}

bool SameLetter(uint16_t a, uint16_t b) {
  return a == b || UniCharToUpper(a) == UniCharToUpper(b);
}

int MatchFcb(const uint16_t* pattern, const uint16_t* name, bool meta) {
  for (size_t i = 0; i < 11; ++i) {
    const uint16_t p = pattern[i];
    if (meta && p == kStar) {
      i = i < 8 ? 7 : 10;  // the rest of this field
      continue;
    }
    if (meta && p == kQuestion) continue;  // any character, blanks included
    if (!SameLetter(p, name[i])) return 0;
  }
  return 1;
}

// DOS-style long-name wildcards: '*' any run; '?' one character, or none at the
// end of the name or before a dot; a '.' at the end of the name matches nothing,
// so "*.*" and "name.*" also take names without extension.
bool MatchLong(const uint16_t* p, size_t np, const uint16_t* s, size_t ns) {
  // next[j]: p[i+1..] matches s[j..]; cur[j]: p[i..] matches s[j..].
  std::vector<uint8_t> next(ns + 1, 0), cur(ns + 1, 0);
  next[ns] = 1;
  for (size_t i = np; i-- > 0;) {
    const uint16_t c = p[i];
    for (size_t j = ns + 1; j-- > 0;) {
      const bool atEnd = j == ns;
      bool m;
      if (c == kStar) {
        m = next[j] || (!atEnd && cur[j + 1]);
      } else if (c == kQuestion) {
        m = (!atEnd && next[j + 1]) || ((atEnd || s[j] == kDot) && next[j]);
      } else if (c == kDot) {
        m = atEnd ? next[j] : (s[j] == kDot && next[j + 1]);
      } else {
        m = !atEnd && SameLetter(c, s[j]) && next[j + 1];
      }
      cur[j] = m;
    }
    next.swap(cur);
  }
  return next[0] != 0;
}

size_t CountDots(const uint16_t* s, size_t n) {
  size_t dots = 0;
  for (size_t i = 0; i < n; ++i) dots += s[i] == kDot;
  return dots;
}

int MatchNt(const uint16_t* pattern, const uint16_t* name, bool meta) {
  size_t np = CountUnits(pattern, kMaxMatchUnits);
  const size_t ns = CountUnits(name, kMaxMatchUnits);
  if (!meta) {
    if (np != ns) return 0;
    for (size_t i = 0; i < np; ++i) {
      if (!SameLetter(pattern[i], name[i])) return 0;
    }
    return 1;
  }
  // A pattern ending in dots ("*.") asks for names with no more dots than it spells.
  size_t stem = np;
  while (stem > 0 && pattern[stem - 1] == kDot) --stem;
  if (stem < np && stem > 0) {
    if (CountDots(name, ns) != CountDots(pattern, stem)) return 0;
    np = stem;
  }
  return MatchLong(pattern, np, name, ns) ? 1 : 0;
}

}  // namespace
}  // namespace win9x

using namespace win9x;

uint32_t UniToBCS(uint8_t* dest, const uint16_t* src, uint32_t srcBytes, uint32_t maxDest, uint32_t charSet,
                  uint32_t* resultFlags) {
  const uint16_t* high = HighTable(charSet);
  const size_t units = srcBytes / 2;
  uint32_t flags = MAPPING_SUCCESS;
  uint32_t out = 0;
  size_t i = 0;
  for (; i < units && src[i] != 0; ++i) {
    if (out == maxDest) {
      flags |= MAPPING_TRUNCATED;
      break;
    }
    int b = UnitToByte(src[i], high);
    if (b < 0) {
      flags |= MAPPING_UNMAPPABLE;
      b = kUnderscore;
      if (IsHighSurrogate(src[i]) && i + 1 < units && IsLowSurrogate(src[i + 1])) ++i;
    }
    dest[out++] = static_cast<uint8_t>(b);
  }
  if (resultFlags != nullptr) *resultFlags = flags;
  return out;
}

uint32_t BCSToUni(uint16_t* dest, const uint8_t* src, uint32_t length, uint32_t charSet) {
  const uint16_t* high = HighTable(charSet);
  uint32_t n = 0;
  for (; n < length && src[n] != 0; ++n) dest[n] = src[n] < 0x80 ? src[n] : high[src[n] - 0x80];
  return n * 2;
}

uint32_t UniCharToOEM(uint16_t unit) {
  const int b = UnitToByte(unit, kCp437High);
  return b < 0 ? kUnderscore : static_cast<uint32_t>(b);
}

uint16_t UniCharToUpper(uint16_t u) {
  if (u < 0x80) return (u >= 'a' && u <= 'z') ? u - 0x20 : u;
  if (u < 0x100) {
    if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return u - 0x20;
    return u == 0xFF ? 0x178 : u;
  }
  if (u < 0x180) {
    // Latin Extended-A pairs: capital then small, except the runs 0x139-0x148 and
    // 0x179-0x17E, which start with a capital at an odd code point.
    if (u == 0x130 || u == 0x131 || u == 0x138 || u == 0x149 || u == 0x178 || u == 0x17F) return u;
    const bool oddCapitals = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
    return ((u & 1) != 0) != oddCapitals ? u - 1 : u;
  }
  if (u >= 0x3AC && u <= 0x3CE) {
    if (u == 0x3AC) return 0x386;
    if (u <= 0x3AF) return u - 0x25;
    if (u == 0x3B0) return u;
    if (u == 0x3C2) return 0x3A3;
    if (u <= 0x3CB) return u - 0x20;
    return u == 0x3CC ? 0x38C : u - 0x3F;
  }
  if (u >= 0x430 && u <= 0x44F) return u - 0x20;
  if (u >= 0x450 && u <= 0x45F) return u - 0x50;
  if (u >= 0xFF41 && u <= 0xFF5A) return u - 0x20;
  return u;
}

uint32_t UniToUpper(uint16_t* dest, const uint16_t* src, uint32_t srcBytes) {
  const uint32_t units = srcBytes / 2;
  uint32_t i = 0;
  for (; i < units && src[i] != 0; ++i) dest[i] = UniCharToUpper(src[i]);
  if (i < units) dest[i] = 0;
  return i * 2;
}

uint32_t CreateBasis(uint16_t* basis, const uint16_t* longName, uint32_t lengthBytes) {
  for (int i = 0; i < 11; ++i) basis[i] = kSpace;
  const size_t n = CountUnits(longName, lengthBytes / 2);
  // Leading spaces and dots are dropped; the extension follows the last dot after them.
  size_t start = 0;
  while (start < n && (longName[start] == kSpace || longName[start] == kDot)) ++start;
  uint32_t flags = start > 0 ? BASIS_TRUNC : 0;
  size_t lastDot = n;
  for (size_t i = n; i-- > start;) {
    if (longName[i] == kDot) {
      lastDot = i;
      break;
    }
  }
  flags |= FillBasisField(basis, 8, longName, start, lastDot);
  if (lastDot < n) {
    if (lastDot + 1 == n) flags |= BASIS_TRUNC;  // a trailing dot is dropped
    flags |= FillBasisField(basis + 8, 3, longName, lastDot + 1, n);
  }
  if (start == n) flags |= BASIS_TRUNC;  // nothing usable at all
  return flags;
}

uint32_t FcbToShort(uint16_t* dest, const uint16_t* fcbName, uint32_t trailingDot) {
  auto fieldLength = [&](size_t from, size_t width) {
    size_t len = width;
    while (len > 0 && (fcbName[from + len - 1] == kSpace || fcbName[from + len - 1] == 0)) --len;
    return len;
  };
  const size_t baseLen = fieldLength(0, 8);
  const size_t extLen = fieldLength(8, 3);
  uint32_t out = 0;
  for (size_t i = 0; i < baseLen; ++i) dest[out++] = fcbName[i];
  if (extLen > 0 || trailingDot != 0) dest[out++] = kDot;
  for (size_t i = 0; i < extLen; ++i) dest[out++] = fcbName[8 + i];
  dest[out] = 0;
  return out;
}

int IFSMgr_MetaMatch(const uint16_t* pattern, const uint16_t* name, uint32_t semantics) {
  const bool meta = (semantics & UFLG_META) != 0;
  if ((semantics & UFLG_NT) != 0) return MatchNt(pattern, name, meta);
  return MatchFcb(pattern, name, meta);
}
