// IFSMgr character-set services: code page conversion, upper-casing, 8.3 basis
// names and wildcard matching. UTF-16 strings are arrays of uint16_t in host order.
#pragma once
#include <cstdint>

// Character sets for UniToBCS, BCSToUni and UniCharToOEM.
constexpr uint32_t BCS_WANSI = 0;  // the Windows ANSI code page (1252)
constexpr uint32_t BCS_OEM = 1;    // the OEM code page (437)

// UniToBCS result flags.
constexpr uint32_t MAPPING_SUCCESS = 0;
constexpr uint32_t MAPPING_UNMAPPABLE = 0x01;  // a character had no byte and became '_'
constexpr uint32_t MAPPING_TRUNCATED = 0x02;   // the output limit was reached before the input's end

// CreateBasis result flags.
constexpr uint32_t BASIS_TRUNC = 0x01;   // the basis does not give the long name back: parts were cut off,
                                         // dropped (spaces, extra dots) or replaced
constexpr uint32_t BASIS_LOSS = 0x02;    // some character was replaced by '_'
constexpr uint32_t BASIS_UPCASE = 0x04;  // some character was upper-cased

// IFSMgr_MetaMatch semantics.
constexpr uint32_t UFLG_DOS = 0x00;   // FCB form: 11 units, 8 name + 3 extension, blank padded
constexpr uint32_t UFLG_META = 0x01;  // the pattern has wildcards ('*', '?'); else compared literally
constexpr uint32_t UFLG_NT = 0x02;    // long names, NUL-terminated

// Converts at most srcBytes / 2 units of src (stopping at a NUL unit) into at most
// maxDest bytes of the character set. Does not terminate the output. Characters the
// set lacks become '_' (a surrogate pair gives one '_'). Returns the bytes produced;
// resultFlags (may be null) receives MAPPING_* flags.
uint32_t UniToBCS(uint8_t* dest, const uint16_t* src, uint32_t srcBytes, uint32_t maxDest, uint32_t charSet,
                  uint32_t* resultFlags);

// Converts length bytes of src (stopping at a NUL byte) into UTF-16; dest must have
// room for length units. Does not terminate the output. Returns the bytes produced
// (two per unit).
uint32_t BCSToUni(uint16_t* dest, const uint8_t* src, uint32_t length, uint32_t charSet);

// The OEM code of one character: above 0xFF for a double-byte character (never on
// code page 437), '_' when the OEM set lacks it.
uint32_t UniCharToOEM(uint16_t unit);

// Upper case of one character (ASCII, Latin-1, Latin Extended-A, basic Greek and
// Cyrillic, full-width Latin); other characters are returned unchanged.
uint16_t UniCharToUpper(uint16_t unit);

// Upper-cases at most srcBytes / 2 units of src into dest, stopping after a NUL unit
// (which is copied). dest may be src. Returns the bytes converted, NUL not counted.
uint32_t UniToUpper(uint16_t* dest, const uint16_t* src, uint32_t srcBytes);

// Fills the 11 units of basis (8 name, 3 extension, blank padded) with the 8.3 basis
// of the long name (lengthBytes / 2 units, stopping at a NUL unit). Returns BASIS_* flags.
uint32_t CreateBasis(uint16_t* basis, const uint16_t* longName, uint32_t lengthBytes);

// Turns an 11-unit FCB name into NUL-terminated 8.3 form ("NAME.EXT"); with
// trailingDot nonzero a name without extension ends in a dot. dest needs 13 units.
// Returns the units written, NUL not counted.
uint32_t FcbToShort(uint16_t* dest, const uint16_t* fcbName, uint32_t trailingDot);

// Nonzero when name matches pattern, case-insensitively. With UFLG_NT both are
// NUL-terminated long names; otherwise both are 11-unit FCB forms. See UFLG_*.
int IFSMgr_MetaMatch(const uint16_t* pattern, const uint16_t* name, uint32_t semantics);
