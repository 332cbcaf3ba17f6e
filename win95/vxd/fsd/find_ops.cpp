/*
 * Serves directory listings, with handle-based finds and FCB-style searches both running on a find
 * context from a shared slot table. An open or first search allocates a context, sets its pattern,
 * predicate and match semantics, then lets SearchPath walk the path and produce the first match.
 * Later calls look the context up again by handle and resume from its cursor. The context points
 * at an output buffer only for the length of a call, so each call must set it before matching.
 * Catalog changes reach the open cursors through NotifyDirectoryChange, which shifts their
 * ordinals.
 */
#include "fsd/find_ops.h"

#include <cstring>

#include "btree/node_access.h"
#include "catalog/catalog_lookup.h"
#include "format/mac_date.h"
#include "fsd/entries.h"
#include "handles/handles.h"
#include "kernel/ifsmgr_chars.h"
#include "memory/arena.h"
#include "names/name_order.h"
#include "names/windows_names.h"
#include "path/folder_names.h"
#include "path/path_walk.h"
#include "record/name_epoch.h"
#include "record/volume_record.h"
#include "shared/le_bytes.h"

namespace {

constexpr uint32_t kNoFindHandle = 0xFFFFFFFF;

// Stops at limit, so an array that is completely full and has no terminator is not overrun.
uint32_t UnitCount(const uint16_t* s, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

bool IsFolderRecord(uint16_t type) {
  return type == kHfsFolderRecord || type == kHfsPlusFolderRecord;
}

// The last element of a path, or none (the empty path).
const PathElement* LastElement(const ParsedPath* path, uint32_t* count) {
  *count = 0;
  if (path->pp_prefixLength >= path->pp_totalLength) return nullptr;
  // pe_length counts bytes and includes its own two-byte field: a value of 10 means 4 name units.
  const PathElement* element = IFSLastElement(path);
  *count = (element->pe_length - 2u) / 2u;
  return element;
}

// The find pattern: composed as long names are shown on HFS+; never upper-cased.
// Kept whole where it fits (the match tries cut forms of names itself), so that a
// pattern with wildcards is never cut and an exact name wins over the one it cuts to.
void SetFindPattern(FindContext* context, const ParsedPath* path) {
  uint32_t count = 0;
  const PathElement* element = LastElement(path, &count);
  context->pattern[0] = 0;
  if (element == nullptr) return;
  const ComposedElement composed(element->pe_unichars, count, context->volume);
  // Equality counts as too long because the terminator needs a unit of its own.
  if (composed.count >= kPatternUnits) {
    bool shortened = false;
    FitNameToVolume(composed.units, composed.count, context->volume, context->pattern, kPatternUnits,
                    &shortened);
    return;
  }
  std::memcpy(context->pattern, composed.units, composed.count * sizeof(uint16_t));
  context->pattern[composed.count] = 0;
}

// The FCB pattern: 11 units, a dot moves on to the extension, the rest dropped.
// True when it holds a wildcard.
bool SetFcbPattern(FindContext* context, const ParsedPath* path) {
  // Blank padding gives the name and extension fixed places: "AB.C" becomes "AB", six blanks, "C"
  // and two blanks.
  for (uint32_t i = 0; i < kFcbUnits; ++i) context->pattern[i] = ' ';
  context->pattern[kFcbUnits] = 0;
  uint32_t count = 0;
  const PathElement* element = LastElement(path, &count);
  uint32_t position = 0;
  for (uint32_t i = 0; element != nullptr && i < count; ++i) {
    const uint16_t unit = element->pe_unichars[i];
    if (unit == '.') {
      // The extension starts at unit 8, however few name units came before the dot.
      position = 8;
    } else if (position < kFcbUnits) {
      context->pattern[position++] = unit;
    }
  }
  for (uint32_t i = 0; i < kFcbUnits; ++i)
    if (context->pattern[i] == '*' || context->pattern[i] == '?') return true;
  return false;
}

bool ValidPath(const ParsedPath* path) {
  return path != nullptr && ParsedPathValid(path);
}

// The catalog date an FCB search shows for the entry just matched.
MacDate SearchEntryDate(const FindContext* context) {
  // Label and pseudo-folder answers are tested first, because the date of neither is taken from
  // the cursor's entry.
  VolumeRecord* volume = context->volume;
  if (context->labelReturned != 0) return volume->header.createDate;
  if (context->pseudoFolderReturned != 0) {
    const uint32_t folder = context->cursor.directoryID;
    MacDate date = volume->header.createDate;
    // IDs up to and including the root folder take the volume's creation date without a lookup.
    // The same date remains the answer below when an allocation or the lookup fails, or the record
    // found is no folder.
    if (folder < kWalkRootFolder + 1) return date;
    auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
    constexpr uint32_t kEntryBytes = sizeof(CatalogEntry);
    auto* record = cursor == nullptr ? nullptr : static_cast<CatalogEntry*>(ArenaAlloc(kEntryBytes));
    if (record != nullptr) {
      if (LookupFolderByID(folder, cursor, record, volume) == kOk && IsFolderRecord(record->recordType))
        date = record->folder.createDate;
      ArenaRelease(record, kEntryBytes);
    }
    if (cursor != nullptr) ArenaRelease(cursor, sizeof(BTreeCursor));
    return date;
  }
  const CatalogEntry& entry = context->cursor.entry;
  if (IsFolderRecord(entry.recordType)) return entry.folder.createDate;
  return entry.file.attributeModDate;
}

// Reads the match through context->output, so it must run before that pointer is cleared or the
// context released.
void FillSearchRecord(uint8_t* record, const FindContext* context) {
  const WIN32_FIND_DATAW* found = context->output;
  record[kSeAttribOffset] = static_cast<uint8_t>(found->dwFileAttributes);
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  MacDateToDos(SearchEntryDate(context), &dosDate, &dosTime);
  StoreLe16(record + kSeTimeOffset, dosTime);
  StoreLe16(record + kSeDateOffset, dosDate);
  StoreLe32(record + kSeSizeOffset, found->nFileSizeLow);
  const uint32_t units = UnitCount(found->cAlternateFileName, 14);
  // The source length is passed in bytes, hence units * 2. The limit of kSeNameBytes - 1 leaves
  // room for the zero stored after the name.
  const uint32_t bytes = UniToBCS(record + kSeNameOffset, found->cAlternateFileName, units * 2,
                                  kSeNameBytes - 1, BCS_OEM, nullptr);
  record[kSeNameOffset + bytes] = 0;
}

}  // namespace

Result FindOpen(ioreq* req) {
  FillFindHandleFunctions(req->ir_hfunc);
  // Set before the first check, so that every failing return leaves the caller with an invalid
  // handle.
  req->ir_fh = kNoFindHandle;
  VolumeRecord* volume = nullptr;
  Result result = LookUpVolume(req, true, &volume);
  if (result != kOk) return result;
  if (!ValidPath(req->ir_ppath)) return kErrPathNotFound;
  if (req->ir_data == nullptr) return kErrAccessDenied;

  uint32_t handle = 0;
  FindContext* context = AllocateFindContext(&handle);
  if (context == nullptr) return kErrNoMemory;
  // The volume must be in place before SetFindPattern, which composes the name by that volume's
  // rules.
  context->volume = volume;
  context->output = static_cast<WIN32_FIND_DATAW*>(req->ir_data);
  context->attributeMask = req->ir_attr;
  context->matchFilter = LongNamePredicate;
  SetFindPattern(context, req->ir_ppath);
  context->matchSemantics = (req->ir_attr & kSearchWildcards) != 0 ? kMatchWildcards : kMatchExact;

  result = SearchPath(context, req->ir_ppath);
  context->output = nullptr;  // the caller's buffer is not kept between calls
  if (result != kOk) {
    // A failed match becomes "file not found" when the walk reached the parent folder, otherwise
    // "path not found". parentFound has to be read before the context is released.
    if (result == kErrPathMissing || result == kErrNotFound || result == kErrBTreeInconsistent)
      result = context->parentFound != 0 ? kErrFileNotFound : kErrPathNotFound;
    ReleaseFindContext(context);
    return result;
  }
  req->ir_fh = handle;
  return kOk;
}

// Any result other than kOk ends the listing: the context is released, and a further call with the
// handle reports no more files.
Result FindNext(ioreq* req) {
  FindContext* context = LookUpFindContext(req->ir_fh);
  if (context == nullptr) return kErrNoMoreFiles;
  Result result = kErrAccessDenied;
  if (req->ir_data != nullptr) {
    context->output = static_cast<WIN32_FIND_DATAW*>(req->ir_data);
    // Without the hint node, the cursor's position rests on its ordinal alone.
    if ((req->ir_options & kFindNextRecount) != 0) context->cursor.hintNode = 0;
    result = FindNextMatch(context);
    context->output = nullptr;
  }
  if (result == kOk) return kOk;
  if (result == kErrFileNotFound || result == kErrPathNotFound || result == kErrPathMissing ||
      result == kErrNotFound || result == kErrBTreeInconsistent)
    result = kErrNoMoreFiles;
  ReleaseFindContext(context);
  return result;
}

Result FindClose(ioreq* req) {
  ReleaseFindContext(LookUpFindContext(req->ir_fh));
  return kOk;
}

Result SearchDirectory(ioreq* req) {
  VolumeRecord* volume = nullptr;
  Result result = LookUpVolume(req, true, &volume);
  if (result != kOk) return result;
  if (req->ir_flags != kSearchFirst && req->ir_flags != kSearchNext) return kErrNotSupported;
  auto* record = static_cast<uint8_t*>(req->ir_data);
  if (record == nullptr) return kErrAccessDenied;

  // The matcher writes a full WIN32_FIND_DATAW, which the caller's small packed record can't hold,
  // so the match goes here first and is then converted.
  auto* found = static_cast<WIN32_FIND_DATAW*>(ArenaAlloc(sizeof(WIN32_FIND_DATAW)));
  if (found == nullptr) return kErrNoMemory;
  std::memset(found, 0, sizeof(WIN32_FIND_DATAW));
  FindContext* context = nullptr;

  if (req->ir_flags == kSearchFirst) {
    uint32_t handle = kNoSearchHandle;
    context = AllocateFindContext(&handle);
    StoreLe32(record + kSkLocalFsdOffset, handle);
    record[kSkAttrOffset] = static_cast<uint8_t>(req->ir_attr);
    if (context == nullptr) {
      result = kErrNoMemory;
    } else if (!ValidPath(req->ir_ppath)) {
      result = kErrPathNotFound;
    } else {
      context->volume = volume;
      context->output = found;
      context->attributeMask = req->ir_attr;
      context->matchFilter = FcbPredicate;
      context->outputPath = nullptr;
      const bool wildcards = SetFcbPattern(context, req->ir_ppath);
      context->matchSemantics = wildcards ? UFLG_META : UFLG_DOS;
      // The pattern itself stays in the context; a next call reads only the handle back from the
      // record.
      std::memset(record + kSkPatternOffset, '?', kSkPatternBytes);
      result = SearchPath(context, req->ir_ppath);
      if (result == kOk) {
        FillSearchRecord(record, context);
        // A single answer ends the search; the next call finds no context.
        if (!wildcards || context->labelReturned != 0) {
          ReleaseFindContext(context);
          context = nullptr;
        }
      }
    }
  } else {
    // The record carries the handle between calls, so the caller must hand back the same bytes the
    // previous call filled in.
    context = LookUpFindContext(LoadLe32(record + kSkLocalFsdOffset));
    if (context == nullptr) {
      result = kErrNoMoreFiles;
    } else {
      context->output = found;
      result = FindNextMatch(context);
      if (result == kOk) FillSearchRecord(record, context);
      if (result == kErrNotFound) result = kErrNoMoreFiles;
    }
  }

  // A surviving context would otherwise keep pointing at found, which is released below.
  if (context != nullptr) context->output = nullptr;
  req->ir_aux2 = nullptr;
  if (result != kOk) {
    ReleaseFindContext(context);
    // Overwrites the handle so that the record no longer refers to the context just released.
    StoreLe32(record + kSkLocalFsdOffset, kNoSearchHandle);
  }
  ArenaRelease(found, sizeof(WIN32_FIND_DATAW));
  return result;
}

void NotifyDirectoryChange(const void* name, uint32_t directoryID, VolumeRecord* volume, bool inserted) {
  // The catalog's changes keep the folders' unique names up to date themselves.
  if (g_handles.finds == nullptr || volume == nullptr || name == nullptr) return;
  for (uint32_t i = 0; i < kFindSlots; ++i) {
    FindContext& context = g_handles.finds[i];
    ForkControl& cursor = context.cursor;
    // Only the volume is tested here, because the hint is dropped for listings of other folders on
    // it too; the folder test comes after that.
    if (context.inUse == 0 || cursor.volume != volume) continue;
    // The tree may have changed under the hint; the ordinal stays authoritative.
    cursor.hintNode = 0;
    // Before its first entry a listing has nothing to keep in step.
    if (cursor.directoryID != directoryID || cursor.entryOrdinal == 0) continue;
    // The comparison has to be the one that orders this volume's catalog, or the test below would
    // misjudge which side of the cursor the name falls on.
    int16_t order = 0;
    if (volume->kind == kVolumeKindHfs) {
      order = CompareHfsNames(static_cast<const uint8_t*>(name), cursor.entry.key.name.hfs);
    } else if (volume->kind == kVolumeKindHfsPlus && volume->binaryNameOrder != 0) {
      order = CompareHfsxBinaryNames(static_cast<const uint16_t*>(name), cursor.entry.key.name.hfsPlus);
    } else if (volume->kind == kVolumeKindHfsPlus) {
      order = CompareHfsPlusNames(static_cast<const uint16_t*>(name), cursor.entry.key.name.hfsPlus);
    } else {
      continue;
    }
    // A name sorting after the cursor's entry is still ahead of the listing and will be met, or be
    // gone, in the normal course.
    if (order > 0) continue;
    if (inserted) {
      // With the cursor at ordinal 5, a name inserted before its entry pushes that entry to 6.
      ++cursor.entryOrdinal;
    } else if (cursor.entryOrdinal != 0) {
      // Removing an earlier name moves the entry from 5 to 4. Removing the entry itself (order 0)
      // also steps back, since its successor takes over ordinal 5 and would otherwise be skipped.
      --cursor.entryOrdinal;
    }
  }
}
