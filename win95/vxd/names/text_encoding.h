// Character-set rules between Mac names and Windows names. HFS names are taken as
// byte values (only ASCII reaches Windows intact), HFS+ names as UTF-16 without
// normalisation; Windows names are UTF-16.
#pragma once
#include <cstdint>

// Longest byte string the conversion of a Windows name to HFS bytes produces.
constexpr uint32_t kMaxAnsiNameBytes = 255;

// Names given by Windows go to HFS in Mac Roman: shared/mac_names.h.

// The Windows unit for one HFS byte or HFS+ unit: the same value, except that the
// Latin-1 range 0x80-0xFF, which has no agreed meaning on the Mac side, becomes '_'.
uint16_t MacUnitToWindows(uint16_t macUnit);

// Number of units of a Mac name in its in-memory form: an HFS name (unitWidth 1)
// is a length byte and bytes, an HFS+ name (unitWidth 2) a 16-bit length and units.
uint16_t MacNameLength(const void* macName, uint32_t unitWidth);
// Unit i of such a name (a byte value for HFS).
uint16_t MacNameUnit(const void* macName, uint32_t unitWidth, uint32_t index);

// Converts count units of a Windows name into the ANSI code page (at most maxBytes,
// no terminator). Returns the bytes produced.
uint32_t WindowsNameToAnsi(uint8_t* dest, uint32_t maxBytes, const uint16_t* name, uint32_t count);

// The ANSI byte length of count units of a Windows name, measured up to maxBytes
// (at most kMaxAnsiNameBytes).
uint32_t AnsiNameLength(const uint16_t* name, uint32_t count, uint32_t maxBytes);

// Converts an ASCII/ANSI string of length bytes to UTF-16 (no terminator); returns
// the units produced.
uint32_t AnsiToWindowsName(uint16_t* dest, const char* ansi, uint32_t length);

// Row counts of the two Mac Japanese conversion tables. The stage is switched off:
// its tables are empty and these counts stay zero, so names pass unchanged.
struct MacJapaneseCounts {
  uint32_t unicodeToCode;
  uint32_t codeToUnicode;
};
extern MacJapaneseCounts macJapaneseCounts;

// Called when the driver registers with IFSMgr: switches both directions off.
void ResetMacJapaneseCounts();
