#include "path/path_walk.h"

#include <cstring>

#include "catalog/catalog_lookup.h"
#include "catalog/enumeration.h"
#include "catalog/folder_links.h"
#include "catalog/hard_links.h"
#include "memory/arena.h"
#include "memory/scratch.h"
#include "names/long_name_memory.h"
#include "names/unicode_normalize.h"
#include "names/windows_names.h"
#include "path/folder_names.h"
#include "record/volume_record.h"
#include "typemap/ext_map.h"

namespace {

constexpr uint16_t kSpace = 0x20;
constexpr uint16_t kDot = 0x2E;
constexpr uint16_t kInvisible = 0x4000;   // Finder flag
constexpr uint16_t kFileLocked = 0x0001;  // file record flags
// NameMatches compares cut names only for elements that agree this far.
constexpr uint32_t kCutNamePrefix = 10;

bool IsFolderRecord(uint16_t type) {
  return type == kHfsFolderRecord || type == kHfsPlusFolderRecord;
}
bool IsFileRecord(uint16_t type) {
  return type == kHfsFileRecord || type == kHfsPlusFileRecord;
}

uint32_t UnitCount(const uint16_t* s, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

uint32_t ElementUnits(const PathElement* element) {
  return element->pe_length >= 2 ? (element->pe_length - 2u) / 2u : 0;
}

FILETIME FileTime(const MacDate& date) {
  const uint64_t t = MacDateToWin32Time(date);
  return FILETIME{static_cast<uint32_t>(t), static_cast<uint32_t>(t >> 32)};
}

void ClearNames(WIN32_FIND_DATAW* entry) {
  std::memset(entry->cFileName, 0, sizeof(entry->cFileName));
  std::memset(entry->cAlternateFileName, 0, sizeof(entry->cAlternateFileName));
}

bool ShowResourceForks() {
  return ExtMapOptionSet(kOptionShowResourceForks);
}

// A context without a filter of its own matches by the long-name rules.
bool Accepts(const FindContext* context) {
  return context->matchFilter != nullptr ? context->matchFilter(context) : LongNamePredicate(context);
}

// Recalls the entry's full Windows name and, for kinds 3 and 4, adds its short or
// long name to the output path.
Result AppendMatch(FindContext* context, bool prefix) {
  RecallLongName(context->output->cFileName, context->volume);
  ParsedPath* path = context->outputPath;
  if (path == nullptr || (context->pathMode != kPathModeShort && context->pathMode != kPathModeLong))
    return kOk;
  const uint16_t* name =
      context->pathMode == kPathModeLong ? context->output->cFileName : context->output->cAlternateFileName;
  const uint32_t units = UnitCount(name, context->pathMode == kPathModeLong ? MAX_PATH - 1 : 13);
  const uint32_t total = path->pp_totalLength;
  const uint32_t elementBytes = 2 + 2 * units;
  // The element and the NUL unit after it must fit the caller's buffer.
  if (total + elementBytes + 2 > context->outputPathCapacity || total + elementBytes > 0xFFFF)
    return kErrNameTooLong;
  auto* at = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(path) + total);
  at[0] = static_cast<uint16_t>(elementBytes);
  for (uint32_t i = 0; i < units; ++i) at[1 + i] = name[i];
  at[1 + units] = 0;
  path->pp_totalLength = static_cast<uint16_t>(total + elementBytes);
  if (prefix) path->pp_prefixLength = path->pp_totalLength;
  return kOk;
}

void ClearTypeCreator(FindContext* context) {
  std::memset(context->entryType, 0, 4);
  std::memset(context->entryCreator, 0, 4);
}

// The creation date of folder `folder`, or the volume's when it cannot be read.
MacDate FolderCreateDate(VolumeRecord* volume, uint32_t folder) {
  MacDate date = volume->header.createDate;
  auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
  if (cursor == nullptr) return date;
  auto* record = static_cast<CatalogEntry*>(ArenaAlloc(sizeof(CatalogEntry)));
  if (record != nullptr) {
    if (LookupFolderByID(folder, cursor, record, volume) == kOk && IsFolderRecord(record->recordType))
      date = record->folder.createDate;
    ArenaRelease(record, sizeof(CatalogEntry));
  }
  ArenaRelease(cursor, sizeof(BTreeCursor));
  return date;
}

// A hard link lists as the file it stands for: that file's sizes, times, locked
// and invisible flags and codes (where attribute changes through the link go).
// The names stay the link's own, as the folder's names were made.
Result ApplyHardLink(FindContext* context) {
  if (!IsFileHardLink(context->volume, context->cursor.entry)) return kOk;
  void* raw = nullptr;
  auto* target = ScratchTake<CatalogEntry>(&raw);
  if (target == nullptr) return kErrNoMemory;
  const Result r = FollowHardLink(context->volume, context->cursor.entry, target);
  if (r == kOk) {
    WIN32_FIND_DATAW* entry = context->output;
    const CatalogFileInfo& file = target->file;
    const ForkInfo& fork = context->resourceForkMode != 0 ? file.resourceFork : file.dataFork;
    entry->nFileSizeHigh = fork.logicalSizeHigh;
    entry->nFileSizeLow = fork.logicalSizeLow;
    entry->ftCreationTime = FileTime(file.createDate);
    entry->ftLastWriteTime = FileTime(file.contentModDate);
    entry->ftLastAccessTime = entry->ftLastWriteTime;
    entry->dwFileAttributes &= ~static_cast<uint32_t>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    if ((file.flags & kFileLocked) != 0) entry->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    if ((file.userInfo.fdFlags & kInvisible) != 0) entry->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    std::memcpy(context->entryType, file.userInfo.fdType, 4);
    std::memcpy(context->entryCreator, file.userInfo.fdCreator, 4);
  }
  ScratchGive<CatalogEntry>(raw);
  return r == kErrNotFound ? kOk : r;  // a broken link lists as itself
}

// A folder link lists as its folder: a folder with that folder's dates and
// hidden flag, under the link's own names. A broken one lists as itself.
Result ApplyFolderLink(FindContext* context) {
  if (!IsFolderLink(context->volume, context->cursor.entry)) return kOk;
  void* raw = nullptr;
  auto* target = ScratchTake<CatalogEntry>(&raw);
  if (target == nullptr) return kErrNoMemory;
  const Result r = FollowFolderLink(context->volume, context->cursor.entry, target);
  if (r == kOk) {
    WIN32_FIND_DATAW* entry = context->output;
    const CatalogFolderInfo& folder = target->folder;
    entry->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    if ((folder.userInfo.frFlags & kInvisible) != 0) entry->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    entry->nFileSizeHigh = 0;
    entry->nFileSizeLow = 0;
    entry->ftCreationTime = FileTime(folder.createDate);
    entry->ftLastWriteTime = FileTime(folder.contentModDate);
    entry->ftLastAccessTime = entry->ftLastWriteTime;
    ClearTypeCreator(context);
  }
  ScratchGive<CatalogEntry>(raw);
  return r == kErrNotFound ? kOk : r;
}

// The folder a walk goes on in from the entry at the cursor, a folder or a
// folder link; 0x201F for a broken link.
Result FolderToEnter(FindContext* context, uint32_t* folder) {
  const CatalogEntry& entry = context->cursor.entry;
  if (IsFolderRecord(entry.recordType)) {
    *folder = entry.folder.folderID;
    return kOk;
  }
  void* raw = nullptr;
  auto* target = ScratchTake<CatalogEntry>(&raw);
  if (target == nullptr) return kErrNoMemory;
  const Result r = FollowFolderLink(context->volume, entry, target);
  if (r == kOk) *folder = target->folder.folderID;
  ScratchGive<CatalogEntry>(raw);
  return r == kErrNotFound ? kErrPathMissing : r;
}

// True for an entry a path can go through: a folder, or a link to one.
bool Enterable(const FindContext* context, const CatalogEntry& record) {
  return IsFolderRecord(record.recordType) || IsFolderLink(context->volume, record);
}

// Builds and tests the entry at the listing's cursor: appended when accepted,
// 0x2021 when refused.
Result TestEntry(FindContext* context) {
  EntryFindData(context->output, &context->cursor.entry, context->resourceForkMode, context->volume,
                context->entryType, context->entryCreator);
  const Result named = ApplyFolderNames(context->volume, context->cursor.directoryID,
                                        context->cursor.entryOrdinal, context->output);
  if (named != kOk) return named;
  const Result linked = ApplyHardLink(context);
  if (linked != kOk) return linked;
  const Result folderLinked = ApplyFolderLink(context);
  if (folderLinked != kOk) return folderLinked;
  if (Accepts(context)) return AppendMatch(context, false);
  return kErrNotFound;
}

// Builds and tests children from the listing's current state on; the first accepted
// one is appended.
Result ScanForMatch(FindContext* context, Result status) {
  while (status == kOk) {
    const Result tested = TestEntry(context);
    if (tested != kErrNotFound) return tested;
    status = NextDirectoryEntry(&context->cursor);
  }
  return status == kErrBTreeInconsistent ? kErrNotFound : status;
}

// True when the entry an exact search names can be found by key rather than by
// walking the folder (the long-name or the 8.3 rules decide the match, see
// LongNamePredicate).
bool ExactSearch(const FindContext* context) {
  if (g_lookupsWalkFolders || context->pattern[0] == 0) return false;
  if (context->matchFilter != nullptr && context->matchFilter != LongNamePredicate) return false;
  return (context->matchSemantics & UFLG_META) == 0;
}

bool LongNameSearch(const FindContext* context) {
  return (context->attributeMask & kSearchLongName) != 0;
}

// The ordinal of the entry of folder that the search's exact name is listed
// under; 0 when the search must walk the folder, or (for 8.3 names, which are
// unique in a folder) when no entry has it.
uint32_t ExactlyNamedEntry(const FindContext* context, uint32_t folder) {
  if (!ExactSearch(context)) return 0;
  const uint32_t count = UnitCount(context->pattern, kPatternUnits);
  if (!LongNameSearch(context))
    return FolderEntryWithShortName(context->volume, folder, context->pattern, count);
  return FolderEntryNamed(context->volume, folder, context->pattern, count, true);
}

}  // namespace

ComposedElement::ComposedElement(const uint16_t* element, uint32_t elementCount, const VolumeRecord* volume)
    : units(element), count(elementCount) {
  if (volume->kind == kVolumeKindHfs || !NameMayNormalise(element, elementCount)) return;
  // Long names on HFS+ are shown composed: so is what they are matched with.
  bytes_ = (kMaxDecompositionGrowth * elementCount + 1) * 2;
  buffer_ = static_cast<uint16_t*>(ArenaAlloc(bytes_));
  if (buffer_ == nullptr) return;
  count = ComposedName(element, elementCount, buffer_, kMaxDecompositionGrowth * elementCount);
  buffer_[count] = 0;
  units = buffer_;
}

ComposedElement::~ComposedElement() {
  if (buffer_ != nullptr) ArenaRelease(buffer_, bytes_);
}

namespace {

// A NUL inside an element would end the name early: "\0x" would match as an
// empty name, which every entry does.
bool ElementHasNul(const PathElement* element) {
  const uint32_t count = ElementUnits(element);
  for (uint32_t i = 0; i < count; ++i)
    if (element->pe_unichars[i] == 0) return true;
  return false;
}

}  // namespace

bool ParsedPathValid(const ParsedPath* path) {
  if (path == nullptr) return false;
  const uint32_t total = path->pp_totalLength;
  const uint32_t prefix = path->pp_prefixLength;
  if (total < 4 || prefix < 4 || prefix > total) return false;
  uint32_t offset = 4;
  const auto* base = reinterpret_cast<const uint8_t*>(path);
  while (offset < prefix) {
    if (offset + 2 > prefix) return false;
    const auto* element = reinterpret_cast<const PathElement*>(base + offset);
    const uint16_t length = element->pe_length;
    if (length < 2 || (length & 1) != 0 || offset + length > prefix || ElementHasNul(element)) return false;
    offset += length;
  }
  if (prefix < total) {
    if (prefix + 2 > total) return false;
    const auto* element = reinterpret_cast<const PathElement*>(base + prefix);
    const uint16_t length = element->pe_length;
    if (length < 2 || (length & 1) != 0 || prefix + length > total || ElementHasNul(element)) return false;
  }
  return true;
}

bool NameMatches(const uint16_t* element, uint32_t count, const uint16_t* name, uint32_t length,
                 const VolumeRecord* volume) {
  if (NamesEqual(element, count, name, length)) return true;
  if (volume->kind != kVolumeKindHfs || count < kCutNamePrefix || length < kCutNamePrefix) return false;
  if (!NamesEqual(element, kCutNamePrefix, name, kCutNamePrefix)) return false;
  uint16_t fitted[kHfsNameMax + 1];
  bool shortened = false;
  const uint32_t n = FitNameToVolume(element, count, volume, fitted, kHfsNameMax + 1, &shortened);
  return NamesEqual(fitted, n, name, length);
}

bool LongNamePredicate(const FindContext* context) {
  const WIN32_FIND_DATAW* entry = context->output;
  if (entry->cFileName[0] == 0) return false;
  const uint32_t attributes = entry->dwFileAttributes;
  const uint32_t search = context->attributeMask;
  if ((attributes & FILE_ATTRIBUTE_LABEL) != 0 && (search & FILE_ATTRIBUTE_LABEL) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0 && (search & FILE_ATTRIBUTE_HIDDEN) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      ((search & FILE_ATTRIBUTE_DIRECTORY) == 0 || context->resourceForkMode != 0))
    return false;
  const uint32_t mustHave = (search >> kSearchMustHaveShift) & kSearchMustHaveMask;
  if ((attributes & mustHave) != mustHave) return false;
  if (context->pattern[0] == 0) return true;

  if ((search & kSearchLongName) == 0)
    return IFSMgr_MetaMatch(context->pattern, entry->cAlternateFileName, context->matchSemantics) != 0;

  // A name without wildcards that some entry is listed under (long name first, then
  // short name) reaches that entry and no other.
  const bool exact = (context->matchSemantics & UFLG_META) == 0;
  if (exact && context->cursor.entryOrdinal != 0) {
    const uint32_t named = FolderEntryNamed(context->volume, context->cursor.directoryID, context->pattern,
                                            UnitCount(context->pattern, kPatternUnits), true);
    if (named != 0) return named == context->cursor.entryOrdinal;
  }
  if (IFSMgr_MetaMatch(context->pattern, entry->cFileName, context->matchSemantics) != 0) return true;
  // Else a name may still be found in its cut form: the pattern fitted to the volume
  // against the long name, or the pattern against the long name fitted.
  constexpr uint32_t kFittedBytes = kFittedNameUnits * 2;
  auto* fitted = static_cast<uint16_t*>(ArenaAlloc(kFittedBytes));
  if (fitted == nullptr) return false;
  bool shortened = false;
  bool match = false;
  if (exact) {
    FitNameToVolume(context->pattern, UnitCount(context->pattern, kPatternUnits), context->volume, fitted,
                    kFittedNameUnits, &shortened);
    match = shortened && IFSMgr_MetaMatch(fitted, entry->cFileName, context->matchSemantics) != 0;
  }
  if (!match) {
    FitNameToVolume(entry->cFileName, UnitCount(entry->cFileName, MAX_PATH - 1), context->volume, fitted,
                    kFittedNameUnits, &shortened);
    match = shortened && IFSMgr_MetaMatch(context->pattern, fitted, context->matchSemantics) != 0;
  }
  ArenaRelease(fitted, kFittedBytes);
  return match;
}

void MakeFcbForm(const uint16_t* name, uint16_t* fcb) {
  for (uint32_t i = 0; i < kFcbUnits; ++i) fcb[i] = kSpace;
  uint32_t position = 0;
  for (uint32_t i = 0; i < kShortNameUnits && name[i] != 0; ++i) {
    if (name[i] == kDot) {
      position = 8;
      continue;
    }
    if (position < kFcbUnits) fcb[position++] = name[i];
  }
}

bool FcbPredicate(const FindContext* context) {
  const WIN32_FIND_DATAW* entry = context->output;
  if (entry->cAlternateFileName[0] == 0) return false;
  const uint32_t attributes = entry->dwFileAttributes;
  const uint32_t search = context->attributeMask;
  if ((attributes & FILE_ATTRIBUTE_LABEL) != 0) {
    if ((search & FILE_ATTRIBUTE_LABEL) == 0) return false;
  } else if ((search & 0x3F) == FILE_ATTRIBUTE_LABEL) {
    return false;  // a label-only search
  }
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0 && (search & FILE_ATTRIBUTE_HIDDEN) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      ((search & FILE_ATTRIBUTE_DIRECTORY) == 0 || context->resourceForkMode != 0))
    return false;
  uint16_t fcb[kFcbUnits];
  MakeFcbForm(entry->cAlternateFileName, fcb);
  return IFSMgr_MetaMatch(context->pattern, fcb, context->matchSemantics) != 0;
}

void EntryFindData(WIN32_FIND_DATAW* entry, const CatalogEntry* record, uint8_t resourceForkMode,
                   const VolumeRecord* volume, uint8_t* type, uint8_t* creator) {
  entry->dwFileAttributes = 0;
  entry->dwReserved0 = 0;
  entry->dwReserved1 = 0;
  entry->nFileSizeHigh = 0;
  entry->nFileSizeLow = 0;
  entry->ftCreationTime = FILETIME{};
  entry->ftLastWriteTime = FILETIME{};
  if (type != nullptr) std::memset(type, 0, 4);
  if (creator != nullptr) std::memset(creator, 0, 4);

  const uint8_t* nameType = nullptr;
  const uint8_t* nameCreator = nullptr;
  if (IsFolderRecord(record->recordType)) {
    entry->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    if ((record->folder.userInfo.frFlags & kInvisible) != 0) entry->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    entry->ftCreationTime = FileTime(record->folder.createDate);
    entry->ftLastWriteTime = FileTime(record->folder.contentModDate);
  } else if (IsFileRecord(record->recordType)) {
    const CatalogFileInfo& file = record->file;
    const ForkInfo& fork = resourceForkMode != 0 ? file.resourceFork : file.dataFork;
    entry->nFileSizeHigh = fork.logicalSizeHigh;
    entry->nFileSizeLow = fork.logicalSizeLow;
    if ((file.userInfo.fdFlags & kInvisible) != 0) entry->dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
    if ((file.flags & kFileLocked) != 0) entry->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
    entry->ftCreationTime = FileTime(file.createDate);
    entry->ftLastWriteTime = FileTime(file.contentModDate);
    nameType = file.userInfo.fdType;
    nameCreator = file.userInfo.fdCreator;
    if (type != nullptr) std::memcpy(type, nameType, 4);
    if (creator != nullptr) std::memcpy(creator, nameCreator, 4);
  } else {
    entry->ftLastAccessTime = entry->ftLastWriteTime;
    ClearNames(entry);
    return;
  }
  entry->ftLastAccessTime = entry->ftLastWriteTime;
  ClearNames(entry);
  const uint32_t unitWidth = volume->nameCharSize == 2 ? 2 : 1;
  EntryNames(&record->key.name, unitWidth, nameType, nameCreator, false, entry->cFileName,
             entry->cAlternateFileName);
}

void ResourceForkFolder(WIN32_FIND_DATAW* entry, const MacDate& date) {
  std::memset(static_cast<void*>(entry), 0, sizeof(WIN32_FIND_DATAW));
  entry->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
  entry->ftCreationTime = FileTime(date);
  entry->ftLastAccessTime = entry->ftCreationTime;
  entry->ftLastWriteTime = entry->ftCreationTime;
  for (uint32_t i = 0; i < ReservedNames.longLength; ++i) entry->cFileName[i] = ReservedNames.longName[i];
  for (uint32_t i = 0; i < ReservedNames.shortLength; ++i)
    entry->cAlternateFileName[i] = ReservedNames.shortName[i];
}

Result RootEntry(WIN32_FIND_DATAW* entry, VolumeRecord* volume) {
  std::memset(static_cast<void*>(entry), 0, sizeof(WIN32_FIND_DATAW));
  entry->dwFileAttributes = FILE_ATTRIBUTE_LABEL;
  entry->ftCreationTime = FileTime(volume->header.createDate);
  entry->ftLastWriteTime = FileTime(volume->header.modifyDate);
  entry->ftLastAccessTime = entry->ftLastWriteTime;
  auto* name = static_cast<CatalogName*>(ArenaAlloc(sizeof(CatalogName)));
  if (name == nullptr) return kErrNoMemory;
  const Result status = GetVolumeName(volume, name);
  if (status == kOk) {
    const uint32_t unitWidth = volume->nameCharSize == 2 ? 2 : 1;
    EntryNames(name, unitWidth, nullptr, nullptr, true, entry->cFileName, entry->cAlternateFileName);
  }
  ArenaRelease(name, sizeof(CatalogName));
  return status;
}

Result WalkPrefix(FindContext* context, const ParsedPath* path, uint32_t* folder) {
  if (path->pp_totalLength == 4) {
    *folder = kWalkRootParent;
    return kOk;
  }
  uint32_t current = kWalkRootFolder;
  const auto* base = reinterpret_cast<const uint8_t*>(path);
  uint32_t offset = 4;
  while (offset < path->pp_prefixLength) {
    const auto* element = reinterpret_cast<const PathElement*>(base + offset);
    offset += element->pe_length;
    const bool lastPrefix = offset >= path->pp_prefixLength;
    ComposedElement composed(element->pe_unichars, ElementUnits(element), context->volume);
    bool finished = false;
    const Result status =
        WalkElement(context, composed.units, composed.count, lastPrefix, &current, &finished);
    if (status != kOk) return status;
    if (finished) break;
  }
  *folder = current;
  return kOk;
}

Result WalkElement(FindContext* context, const uint16_t* units, uint32_t count, bool lastPrefix,
                   uint32_t* folder, bool* finished) {
  const uint32_t current = *folder;
  if (context->resourceForkMode == 0 && ShowResourceForks()) {
    ResourceForkFolder(context->output, context->volume->header.createDate);
    ClearTypeCreator(context);
    if (NameMatches(units, count, ReservedNames.longName, ReservedNames.longLength, context->volume) ||
        NameMatches(units, count, ReservedNames.shortName, ReservedNames.shortLength, context->volume)) {
      context->resourceForkMode = 1;
      // Only files lie inside the pseudo folder: nothing deeper can be walked.
      if (!lastPrefix) return kErrPathMissing;
      *finished = true;
      return AppendMatch(context, true);
    }
  }

  // A name some entry is listed under reaches that entry only; the cut form of a
  // long name is tried when no entry has the element as its name.
  const uint32_t named = FolderEntryNamed(context->volume, current, units, count, false);
  Result status = kOk;
  bool found = false;
  if (named != 0 && !g_lookupsWalkFolders) {
    // Straight to it by its Mac name rather than through every entry before it.
    status = SeekFolderEntry(context->volume, current, named, &context->cursor);
    found = status == kOk && Enterable(context, context->cursor.entry);
    if (status == kErrNotFound) status = kOk;
  } else {
    status = StartEnumeration(context->volume, current, &context->cursor);
  }
  while (status == kOk && !found && (named == 0 || g_lookupsWalkFolders)) {
    const CatalogEntry& record = context->cursor.entry;
    if (named != 0) {
      if (context->cursor.entryOrdinal == named) {
        found = Enterable(context, record);
        break;
      }
    } else if (Enterable(context, record)) {
      EntryFindData(context->output, &record, 0, context->volume, context->entryType, context->entryCreator);
      status = ApplyFolderNames(context->volume, current, context->cursor.entryOrdinal, context->output);
      if (status != kOk) return status;
      const WIN32_FIND_DATAW* entry = context->output;
      if (NameMatches(units, count, entry->cFileName, UnitCount(entry->cFileName, MAX_PATH),
                      context->volume)) {
        found = true;
        break;
      }
    }
    status = NextDirectoryEntry(&context->cursor);
  }
  if (!found) return status == kErrBTreeInconsistent || status == kOk ? kErrPathMissing : status;
  EntryFindData(context->output, &context->cursor.entry, 0, context->volume, context->entryType,
                context->entryCreator);
  status = ApplyFolderNames(context->volume, current, context->cursor.entryOrdinal, context->output);
  if (status != kOk) return status;
  uint32_t next = 0;
  status = FolderToEnter(context, &next);
  if (status != kOk) return status;
  const Result appended = AppendMatch(context, true);
  if (appended != kOk) return appended;
  *folder = next;
  return kOk;
}

Result FindFirstMatch(FindContext* context, uint32_t folder) {
  ForkControl& cursor = context->cursor;
  cursor.volume = context->volume;
  cursor.directoryID = folder;
  cursor.entryOrdinal = 0;
  cursor.hintNode = 0;
  cursor.hintIndex = 0;

  // Both filters refuse the label unless the search asks for it, so the volume
  // name is only read when it could be returned.
  const bool labelWanted = (context->attributeMask & FILE_ATTRIBUTE_LABEL) != 0;
  if (folder == kWalkRootParent || (folder == kWalkRootFolder && labelWanted)) {
    std::memset(static_cast<void*>(&cursor.entry), 0, sizeof(cursor.entry));
    ClearTypeCreator(context);
    const Result status = RootEntry(context->output, context->volume);
    if (status != kOk && folder == kWalkRootParent) return status;
    if (status == kOk && Accepts(context)) {
      const Result appended = AppendMatch(context, false);
      if (appended != kOk) return appended;
      context->labelReturned = 1;
      return kOk;
    }
    if (folder == kWalkRootParent) return kErrPathMissing;
  }

  if (context->resourceForkMode == 0 && ShowResourceForks()) {
    ResourceForkFolder(context->output, MacDate{});
    ClearTypeCreator(context);
    if (Accepts(context)) {
      // Its times are those of the folder it sits in; looked up only when shown.
      const MacDate date =
          folder < 3 ? context->volume->header.createDate : FolderCreateDate(context->volume, folder);
      ResourceForkFolder(context->output, date);
      const Result appended = AppendMatch(context, false);
      if (appended != kOk) return appended;
      context->pseudoFolderReturned = 1;
      context->restartPending = 1;
      return kOk;
    }
  }

  const uint32_t named = ExactlyNamedEntry(context, folder);
  if (named == 0 && ExactSearch(context) &&
      (!LongNameSearch(context) || FolderLacksName(context->volume, folder, context->pattern,
                                                   UnitCount(context->pattern, kPatternUnits)))) {
    // Nothing there can match: the walk would only reach the end.
    return kErrNotFound;
  }
  if (named != 0) {
    // Only the entry listed under the name can match: go straight to it.
    const Result sought = SeekFolderEntry(context->volume, folder, named, &cursor);
    if (sought != kOk) return sought;
    const Result tested = TestEntry(context);
    if (tested != kErrNotFound) return tested;
    // Every later entry would be refused too: the listing is over.
    return kErrNotFound;
  }
  return ScanForMatch(context, StartEnumeration(context->volume, folder, &cursor));
}

Result FindNextMatch(FindContext* context) {
  if (context->labelReturned != 0) return kErrNotFound;
  context->pseudoFolderReturned = 0;
  Result status;
  if (context->restartPending != 0) {
    context->restartPending = 0;
    status = StartEnumeration(context->volume, context->cursor.directoryID, &context->cursor);
  } else {
    status = NextDirectoryEntry(&context->cursor);
  }
  return ScanForMatch(context, status);
}

Result SearchPath(FindContext* context, const ParsedPath* path) {
  if (!ParsedPathValid(path)) {
    context->parentFound = 0;
    return kErrNotFound;
  }
  uint32_t folder = 0;
  const Result status = WalkPrefix(context, path, &folder);
  if (status != kOk) {
    context->parentFound = 0;
    return status;
  }
  context->parentFound = 1;
  return FindFirstMatch(context, folder);
}

Result ResolvePath(const ioreq* req, VolumeRecord* volume, WIN32_FIND_DATAW* entry, ParsedPath* outputPath,
                   uint32_t outputCapacity, uint32_t nameKind, uint16_t attributes, FindContext** context) {
  *context = nullptr;
  const ParsedPath* path = req->ir_ppath;
  if ((req->ir_attr & kSearchWildcards) != 0 || path == nullptr) return kErrNotFound;

  FindContext* found = AllocateFindContext(nullptr);
  if (found == nullptr) return kErrNoMemory;  // the tables were never set up
  *context = found;

  const bool buildPath = (nameKind == kPathModeShort || nameKind == kPathModeLong) && outputPath != nullptr &&
                         outputCapacity >= 6;
  if (buildPath) {
    outputPath->pp_totalLength = 4;
    outputPath->pp_prefixLength = 4;
    outputPath->pp_elements[0].pe_length = 0;
  }
  found->volume = volume;
  found->output = entry;
  found->matchFilter = LongNamePredicate;
  found->outputPath = buildPath ? outputPath : nullptr;
  found->outputPathCapacity = buildPath ? outputCapacity : 0;
  found->pathMode = static_cast<uint8_t>(nameKind);
  found->attributeMask = (req->ir_attr & 0xFFFF0000u) | attributes;
  found->matchSemantics = kMatchExact;
  found->cursor.volume = volume;

  if (!ParsedPathValid(path)) return kErrNotFound;  // parentFound stays clear
  if (path->pp_totalLength == 4) {
    found->attributeMask |= FILE_ATTRIBUTE_LABEL;
    found->pattern[0] = 0;
  } else {
    if (path->pp_prefixLength >= path->pp_totalLength) return kErrNotFound;
    const PathElement* last = IFSLastElement(path);
    const uint32_t count = ElementUnits(last);
    if (count == 0) return kErrNotFound;
    // Kept whole where it fits, so that an exact name is told from one it was cut to.
    const ComposedElement composed(last->pe_unichars, count, volume);
    if (composed.count < kPatternUnits) {
      for (uint32_t i = 0; i < composed.count; ++i) found->pattern[i] = composed.units[i];
      found->pattern[composed.count] = 0;
    } else {
      bool shortened = false;
      FitNameToVolume(composed.units, composed.count, volume, found->pattern, kPatternUnits, &shortened);
    }
    UniToUpper(found->pattern, found->pattern, kPatternUnits * 2);
  }
  return SearchPath(found, path);
}
