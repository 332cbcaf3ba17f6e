// Windows names of catalog entries: the long name and 8.3 short name shown for a
// Mac name, and the Mac name (with type and creator) made for a name Windows gives.
// Nothing of the Windows names is stored on the disk; they are rebuilt each time an
// entry is listed or looked up.
#pragma once
#include <cstdint>

#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// A long name is built in the 260-unit name field of the find data: at most 259
// units and a NUL.
constexpr uint32_t kLongNameUnits = 260;
// A short name: at most 12 units ("NAME.EXT" with a tail) and a NUL.
constexpr uint32_t kShortNameUnits = 13;
// The 8.3 basis: 11 units of FCB layout, room for a tail, all spaces at first.
constexpr uint32_t kBasisUnits = 14;
// The tail text of NameCrc16: "~", three letters and a NUL.
constexpr uint32_t kCrcTailUnits = 5;
// Room for a name fitted to any volume: 255 units and a NUL.
constexpr uint32_t kFittedNameUnits = 256;
// Windows extensions as the long-name rules see them: a dot and at most three units.
constexpr uint32_t kMaxExtensionUnits = 4;

// Same length and the same units, ASCII letters compared without case; every other
// unit (accented letters included) must be identical.
bool NamesEqual(const uint16_t* a, uint32_t la, const uint16_t* b, uint32_t lb);

// CRC-16/CCITT-FALSE over the units (high byte first) with ASCII letters upper-cased.
// With tail non-null, writes "~" and three letters from the CRC, then a NUL.
uint16_t NameCrc16(const uint16_t* units, uint32_t count, uint16_t* tail);

// The name's own extension: the last dot and the units after it when there are at
// most three of them. Returns the extension's length (0: none) and its start.
uint32_t NameExtension(const uint16_t* name, uint32_t count, const uint16_t** extension);

// Long name of a Mac name (HFS form: length byte and bytes, unitWidth 1; HFS+ form:
// length unit and units, unitWidth 2) into longName (kLongNameUnits units). Control
// characters 1-0x1A, the characters Windows refuses in names and 0x80-0xFF become
// '_', trailing spaces become '_', trailing dots are dropped. When extension (UTF-16,
// NUL-terminated, may be null or empty) differs from the name's own extension it is
// appended, as far as it fits. Returns the length in units.
uint32_t MacNameToLongName(const void* macName, uint32_t unitWidth, const uint16_t* extension,
                           uint16_t* longName);

// 8.3 short name of a NUL-terminated long name into shortName (kShortNameUnits
// units). A basis that lost part of the long name gets a "~XY" hash tail unless
// noTail is set. Returns the length in units.
uint32_t MakeShortName(const uint16_t* longName, bool noTail, uint16_t* shortName);

// Entry naming: both Windows names of a catalog entry. type and creator are the
// file's Finder codes (null for folders): a linked extension is appended to a file's
// long name. The root folder is named with null codes and noTail set.
void EntryNames(const void* macName, uint32_t unitWidth, const uint8_t* type, const uint8_t* creator,
                bool noTail, uint16_t* longName, uint16_t* shortName);
// The long name of EntryNames alone; returns its length in units.
uint32_t EntryLongName(const void* macName, uint32_t unitWidth, const uint8_t* type, const uint8_t* creator,
                       uint16_t* longName);

// Fits count units of a Windows name to the volume's name limit (HFS counts ANSI
// bytes). A name too long keeps its first units, then "~" and three letters of the
// CRC of the whole name, then its extension. out holds outUnits units (at least
// maxNameLength + 1 of the volume, kFittedNameUnits always suffices) and is
// NUL-terminated. Returns the length; *shortened tells whether the name was cut.
uint32_t FitNameToVolume(const uint16_t* name, uint32_t count, const VolumeRecord* volume, uint16_t* out,
                         uint32_t outUnits, bool* shortened);

// Longest element WindowsNameToMacName accepts unterminated: anything longer is
// refused as an invalid name.
constexpr uint32_t kMaxWindowsElementUnits = 1024;

// The Mac name for a NUL-terminated name Windows gives (create, make-directory,
// rename), in the volume's form with its terminator (Mac Roman on HFS; a ':' as '/'
// on HFS+), and, unless noTypeLookup, the creator and type the extension map links
// to its extension (defaults without a link). 0; 5 for a pseudo-folder name; 0x6F
// when the name would have to be cut and cutting is off; 0x7B for an empty name or
// one that could not be stored as given (shared/mac_names.h: FindNameProblem). A name that was cut is
// remembered so that listings show it as given.
[[nodiscard]] Result WindowsNameToMacName(const uint16_t* element, const VolumeRecord* volume,
                                          bool noTypeLookup, CatalogName* macName, uint8_t creator[4],
                                          uint8_t type[4]);

// The Mac name an element (count units, either spelling on HFS+) is stored under
// when it is created, without cutting: how an entry whose Windows name shows it
// altered (a Mac Roman accent, a ':' kept as '/') is found again by the name it was
// made with. False when there is none.
bool ExactMacName(const uint16_t* element, uint32_t count, const VolumeRecord* volume, CatalogName* macName);
