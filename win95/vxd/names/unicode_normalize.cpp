// Canonical decomposition and composition of HFS+ names.
#include "names/unicode_normalize.h"

namespace {

constexpr uint32_t kHangulBase = 0xAC00;
// 19 leads x 21 vowels x 28 trails.
constexpr uint32_t kHangulCount = 11172;
constexpr uint32_t kLeadBase = 0x1100;
constexpr uint32_t kVowelBase = 0x1161;
// One below the first trailing consonant, so that trail index 0 can mean a syllable without one.
constexpr uint32_t kTrailBase = 0x11A7;
constexpr uint32_t kVowelCount = 21;
constexpr uint32_t kTrailCount = 28;
constexpr uint32_t kLeadCount = 19;

bool IsHighSurrogate(uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The character starting at units[i]; *width receives its units (a lone surrogate
// stands for itself).
uint32_t CharAt(const uint16_t* units, uint32_t count, uint32_t i, uint32_t* width) {
  if (IsHighSurrogate(units[i]) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
    *width = 2;
    // Each surrogate carries ten bits: 0xD834 0xDD1E gives 0x10000 + 0xD000 + 0x11E = 0x1D11E.
    return 0x10000 + ((static_cast<uint32_t>(units[i]) - 0xD800) << 10) + (units[i + 1] - 0xDC00u);
  }
  *width = 1;
  return units[i];
}

// The character ending just before units[end].
uint32_t CharBefore(const uint16_t* units, uint32_t end, uint32_t* width) {
  // Reads a pair backwards only when both halves are there. The caller must pass an end of at
  // least 1.
  if (end >= 2 && IsLowSurrogate(units[end - 1]) && IsHighSurrogate(units[end - 2]))
    return CharAt(units, end, end - 2, width);
  *width = 1;
  return units[end - 1];
}

uint32_t Width(uint32_t code) {
  return code >= 0x10000 ? 2 : 1;
}

void Put(uint16_t* at, uint32_t code) {
  if (code < 0x10000) {
    at[0] = static_cast<uint16_t>(code);
    return;
  }
  code -= 0x10000;
  at[0] = static_cast<uint16_t>(0xD800 + (code >> 10));
  at[1] = static_cast<uint16_t>(0xDC00 + (code & 0x3FF));
}

// Binary search, so the table must ascend by code. Null means the character has no decomposition.
const DecompositionEntry* FindDecomposition(uint32_t code) {
  uint32_t lo = 0;
  uint32_t hi = DecompositionTableCount;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    if (DecompositionTable[mid].code == code) return &DecompositionTable[mid];
    if (DecompositionTable[mid].code < code) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return nullptr;
}

uint32_t FindComposite(uint32_t first, uint32_t second) {
  // Hangul is computed, not looked up. Lead 0x1112 (index 18) with vowel 0x1161 (index 0) gives
  // 0xAC00 + 18 * 21 * 28 = 0xD558.
  if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
      second < kVowelBase + kVowelCount)
    return kHangulBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
  // Only a syllable that has no trail yet, an exact multiple of 28 from the base, can take one:
  // 0xD558 with 0x11AB gives 0xD55C.
  if (first >= kHangulBase && first < kHangulBase + kHangulCount &&
      (first - kHangulBase) % kTrailCount == 0 && second > kTrailBase && second < kTrailBase + kTrailCount)
    return first + (second - kTrailBase);
  // The pairs must be sorted by first, then by second. An answer of 0 stands for no composite.
  uint32_t lo = 0;
  uint32_t hi = CompositionTableCount;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const CompositionPair& pair = CompositionTable[mid];
    if (pair.first == first && pair.second == second) return pair.composite;
    if (pair.first < first || (pair.first == first && pair.second < second)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return 0;
}

// Appends one character to out[0..*n), moving it in front of the marks of a higher
// class before it (canonical order). False when it does not fit.
bool AppendOrdered(uint16_t* out, uint32_t* n, uint32_t capacity, uint32_t code) {
  const uint32_t width = Width(code);
  // Tested before anything moves, so a refusal leaves the output and its count as they were.
  if (*n + width > capacity) return false;
  const uint8_t cc = CombiningClass(code);
  uint32_t at = *n;
  if (cc != 0) {
    while (at > 0) {
      uint32_t w = 0;
      const uint8_t before = CombiningClass(CharBefore(out, at, &w));
      // Stopping at an equal class keeps marks of one class in their given order, and a starter,
      // class 0, stops the walk too. A mark of class 220 arriving after one of 230 goes in front
      // of it.
      if (before <= cc) break;
      at -= w;
    }
  }
  // Runs from the end down because source and destination overlap.
  for (uint32_t i = *n; i > at; --i) out[i - 1 + width] = out[i - 1];
  Put(out + at, code);
  *n += width;
  return true;
}

}  // namespace

uint8_t CombiningClass(uint32_t code) {
  if (code < 0x300) return 0;
  uint32_t lo = 0;
  uint32_t hi = CombiningClassTableCount;
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const CombiningClassRange& range = CombiningClassTable[mid];
    if (code < range.first) {
      hi = mid;
    } else if (code > range.last) {
      lo = mid + 1;
    } else {
      return range.combiningClass;
    }
  }
  return 0;
}

bool NameMayNormalise(const uint16_t* units, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (units[i] >= kFirstNormalisedUnit) return true;
  return false;
}

uint32_t DecomposeName(const uint16_t* in, uint32_t count, uint16_t* out, uint32_t capacity, bool* complete) {
  *complete = true;
  uint32_t n = 0;
  uint32_t i = 0;
  while (i < count) {
    uint32_t width = 0;
    const uint32_t code = CharAt(in, count, i, &width);
    i += width;
    bool fits = true;
    if (code >= kHangulBase && code < kHangulBase + kHangulCount) {
      // Reverses the Hangul arithmetic: 0xD55C has index 10588, which splits into lead 18, vowel 0
      // and trail 4, giving 0x1112, 0x1161, 0x11AB.
      const uint32_t index = code - kHangulBase;
      fits =
          AppendOrdered(out, &n, capacity, kLeadBase + index / (kVowelCount * kTrailCount)) &&
          AppendOrdered(out, &n, capacity, kVowelBase + (index % (kVowelCount * kTrailCount)) / kTrailCount);
      if (fits && index % kTrailCount != 0)
        fits = AppendOrdered(out, &n, capacity, kTrailBase + index % kTrailCount);
    } else if (const DecompositionEntry* entry =
                   code < kFirstNormalisedUnit ? nullptr : FindDecomposition(code)) {
      // The entry already holds the full decomposition, so its parts are not looked up again. They
      // still go through AppendOrdered, since their marks may have to sort among those already
      // written.
      const uint16_t* parts = DecompositionUnits + entry->start;
      for (uint32_t k = 0; fits && k < entry->length;) {
        uint32_t w = 0;
        fits = AppendOrdered(out, &n, capacity, CharAt(parts, entry->length, k, &w));
        k += w;
      }
    } else {
      fits = AppendOrdered(out, &n, capacity, code);
    }
    if (!fits) {
      *complete = false;
      break;
    }
  }
  return n;
}

// Reading and writing share one buffer. This works because n never passes i: each character is
// either copied at its own width or absorbed into the starter.
uint32_t ComposeName(uint16_t* units, uint32_t count) {
  uint32_t n = 0;        // units written
  int32_t starter = -1;  // where the last starter was written
  uint32_t starterCode = 0;
  uint32_t starterEnd = 0;  // units written right after the starter
  uint8_t lastClass = 0;    // class of the last character written after it
  uint32_t i = 0;
  while (i < count) {
    uint32_t width = 0;
    const uint32_t code = CharAt(units, count, i, &width);
    i += width;
    const uint8_t cc = CombiningClass(code);
    // Not blocked: right after the starter, or after marks of a lower class only.
    if (starter >= 0 && (n == starterEnd || (lastClass != 0 && lastClass < cc))) {
      const uint32_t composite = FindComposite(starterCode, code);
      // The composite is written over the starter, so a different width would overwrite or leave a
      // gap before the units that follow.
      if (composite != 0 && Width(composite) == Width(starterCode)) {
        Put(units + starter, composite);
        // The absorbed character is not written and n stays put, so the next one is tried against
        // the composite. This is how lead, vowel and trail join in two steps.
        starterCode = composite;
        continue;
      }
    }
    Put(units + n, code);
    n += width;
    // A starter that did not combine becomes the new target, and marks after it no longer reach
    // the earlier one.
    if (cc == 0) {
      starter = static_cast<int32_t>(n - width);
      starterCode = code;
      starterEnd = n;
      lastClass = 0;
    } else {
      lastClass = cc;
    }
  }
  return n;
}

uint32_t ComposedName(const uint16_t* in, uint32_t count, uint16_t* out, uint32_t capacity) {
  bool complete = true;
  // The decomposed form is built in out first, so capacity must cover that longer form even when
  // the result is shorter. The input must not overlap out, which is written while the input is
  // still being read.
  const uint32_t n = DecomposeName(in, count, out, capacity, &complete);
  return ComposeName(out, n);
}
