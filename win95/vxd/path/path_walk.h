// Path resolution by walking the catalog: each path element is compared with the
// Windows names of the children of the current folder, built exactly as a listing
// shows them, since Windows names cannot be turned back into Mac names. Also the
// match rules of searches, the find data built for each entry, and the
// resource-fork pseudo folder.
#pragma once
#include <cstdint>

#include "format/mac_date.h"
#include "format/records.h"
#include "format/result.h"
#include "handles/handles.h"
#include "kernel/ifsmgr.h"
#include "kernel/ifsmgr_chars.h"
#include "kernel/win32_types.h"

struct VolumeRecord;

// Search attributes (FindContext::attributeMask): the low byte holds the attributes
// an entry may have, bits 8-13 those it must have, the top bits IFSMgr's name flags.
constexpr uint32_t kSearchMustHaveShift = 8;
constexpr uint32_t kSearchMustHaveMask = 0x3F;
constexpr uint32_t kSearchLongName = 0x04000000 | 0x20000000;   // compare long names, not 8.3 forms
constexpr uint32_t kSearchWildcards = 0x40000000 | 0x80000000;  // the last element has wildcards

// IFSMgr_MetaMatch semantics for long names, without and with wildcards.
constexpr uint32_t kMatchExact = UFLG_NT;
constexpr uint32_t kMatchWildcards = UFLG_NT | UFLG_META;

// Name kinds for the output path.
constexpr uint32_t kPathModeShort = 3;
constexpr uint32_t kPathModeLong = 4;

// Catalog IDs the walk knows.
constexpr uint32_t kWalkRootParent = 1;
constexpr uint32_t kWalkRootFolder = 2;

// An FCB form: 11 units, 8 name and 3 extension, space padded.
constexpr uint32_t kFcbUnits = 11;

// Resolves the path of a request (ir_ppath; ir_attr's top bits) on the volume: takes
// a FindContext (*context; the caller releases it, also after a failure), walks the
// prefix and finds the last element, or the volume label for the empty path. The
// match is in entry (find data) and in the context's cursor (catalog record, folder
// holding the last element). nameKind 3 or 4 with an output path builds the path's
// 8.3 or long form there (outputCapacity bytes of room). attributes: the low 16 bits
// of the search attributes. 0; 0x2021 for a wildcard path, an empty or missing last
// element or no match; 0x201F for a missing folder on the way; 0x6F when the output
// path has no room; catalog codes pass through.
[[nodiscard]] Result ResolvePath(const ioreq* req, VolumeRecord* volume, WIN32_FIND_DATAW* entry,
                                 ParsedPath* outputPath, uint32_t outputCapacity, uint32_t nameKind,
                                 uint16_t attributes, FindContext** context);

// A path element as matched against long names: on HFS+ its composed form (in a
// buffer from the arena, released when this goes), else the element itself.
struct ComposedElement {
  ComposedElement(const uint16_t* element, uint32_t elementCount, const VolumeRecord* volume);
  ~ComposedElement();
  ComposedElement(const ComposedElement&) = delete;
  ComposedElement& operator=(const ComposedElement&) = delete;
  const uint16_t* units;
  uint32_t count;

 private:
  uint16_t* buffer_ = nullptr;
  uint32_t bytes_ = 0;
};

// True when a parsed path's lengths hold together: every element at least its
// length field, even, inside the prefix or the total.
bool ParsedPathValid(const ParsedPath* path);

// Walk steps for find-first and find-next. The context must have volume, output,
// attributeMask, pattern, matchSemantics and matchFilter set.
// Walks the prefix (resourceForkMode set when it went through the pseudo folder),
// sets parentFound, and on success finds the first match.
[[nodiscard]] Result SearchPath(FindContext* context, const ParsedPath* path);
// *folder: the folder the last element is looked for in (1 for the empty path).
[[nodiscard]] Result WalkPrefix(FindContext* context, const ParsedPath* path, uint32_t* folder);
// One element of the prefix (count units, already composed) looked up in *folder,
// which becomes the folder it names; *finished when it named the pseudo folder.
[[nodiscard]] Result WalkElement(FindContext* context, const uint16_t* units, uint32_t count, bool lastPrefix,
                                 uint32_t* folder, bool* finished);
// 0 with the first entry of the folder that the filter accepts; 0x2021 when none.
[[nodiscard]] Result FindFirstMatch(FindContext* context, uint32_t folder);
// 0 with the next accepted entry; 0x2021 at the end or after the volume label.
[[nodiscard]] Result FindNextMatch(FindContext* context);

// Element (count units) against a name (length units): equal as NamesEqual, or on
// HFS, for names of 10 units or more that agree in their first 10, the element
// fitted to the volume equals the name (a file created under a cut name is found
// by its full name).
bool NameMatches(const uint16_t* element, uint32_t count, const uint16_t* name, uint32_t length,
                 const VolumeRecord* volume);

// Match filters.
bool LongNamePredicate(const FindContext* context);
bool FcbPredicate(const FindContext* context);

// The FCB form of a NUL-terminated 8.3 name: a dot moves to the extension field,
// units past the 11th are dropped.
void MakeFcbForm(const uint16_t* name, uint16_t* fcb);

// Find data for a catalog record: folder or file attributes, sizes (resource fork
// inside the pseudo folder), times, both names. type and creator (may be null)
// receive the file's Finder codes, zero for anything else. Thread records get empty
// names, so that no filter accepts them.
void EntryFindData(WIN32_FIND_DATAW* entry, const CatalogEntry* record, uint8_t resourceForkMode,
                   const VolumeRecord* volume, uint8_t* type, uint8_t* creator);

// The pseudo folder "Resource fork directory" (RESOURCE.FRK), all times from date.
void ResourceForkFolder(WIN32_FIND_DATAW* entry, const MacDate& date);

// The volume as the label entry: attribute 0x08, the volume's dates, names made from
// the volume name without tail. 0, 0x202A, or the catalog's code when the name
// cannot be read.
[[nodiscard]] Result RootEntry(WIN32_FIND_DATAW* entry, VolumeRecord* volume);
