#include "path/folder_names.h"

#include <cstring>

#include "catalog/catalog_lookup.h"
#include "catalog/enumeration.h"
#include "format/folder_link_format.h"
#include "kernel/ifsmgr_chars.h"
#include "kernel/vmm.h"
#include "memory/arena.h"
#include "names/name_order.h"
#include "names/text_encoding.h"
#include "names/unicode_normalize.h"
#include "names/windows_names.h"
#include "record/name_epoch.h"
#include "record/volume_record.h"
#include "shared/mac_names.h"
#include "typemap/ext_map.h"

namespace {

constexpr uint16_t kDot = 0x2E;
constexpr uint16_t kUnderscore = 0x5F;
constexpr uint16_t kTilde = 0x7E;
constexpr uint32_t kRootFolder = 2;
constexpr uint32_t kJournaledBit = 0x2000;  // volume attributes
// Longest long name a tail may produce: what HFS+ can hold.
constexpr uint32_t kMaxUniqueUnits = 255;

struct NamedEntry {
  uint32_t longAt;  // offset in the pool; the name is NUL-terminated there
  uint32_t macAt;   // offset in the pool of the Mac name: its length, then its units
  uint16_t longLength;
  uint16_t macCrc;  // of the Mac name: tails stay the same whatever else the folder holds
  uint8_t cut;      // the long name is longer than the volume takes
  uint8_t tails;    // kLongTail, kNumberedTail: what the entry took for another's sake
  uint32_t upperHash;
  uint32_t shortGroup;  // ShortGroup of baseShort
  uint16_t shortName[kShortNameUnits];
  uint16_t baseShort[kShortNameUnits];  // made from the long name alone
};

constexpr uint8_t kLongTail = 1;
constexpr uint8_t kNumberedTail = 2;
// Numbered tails from here on keep at most two letters of the basis, so they
// can repeat names of bases that ShortGroup tells apart.
constexpr uint32_t kWideNumber = 10000;

struct FolderTable {
  const VolumeRecord* volume;
  uint32_t identity;
  uint32_t folder;
  uint32_t mapStamp;
  uint32_t count;  // entries for ordinals 1..count
  uint32_t capacity;
  NamedEntry* entries;
  uint16_t* pool;
  uint32_t poolUsed;
  uint32_t poolCapacity;
  uint32_t* longSlots;  // open addressing: ordinal, 0 for a free slot
  uint32_t* shortSlots;
  uint32_t* upperSlots;  // long names upper-cased, as IFSMgr compares them
  uint32_t slotCount;    // a power of two
  uint32_t longTails;    // entries whose long name took a tail
  uint32_t cutNames;     // entries whose long name is cut
  uint8_t wideNumbers;   // some short name took a numbered tail of kWideNumber or more
};

// A few folders are kept, so that walking a path back and forth between a folder
// and the folders above it does not name them again each time.
constexpr uint32_t kKeptFolders = 4;
FolderTable g_tables[kKeptFolders];
uint32_t g_nextVictim = 0;
uint32_t g_epochSeen = 0;
FolderTable* g_current = &g_tables[0];

void FreeBlock(void* block) {
  if (block != nullptr) _HeapFree(block, 0);
}

// Grows *block (elements of size bytes, *capacity of them) to hold need; false
// when the heap cannot give it.
bool Reserve(void** block, uint32_t* capacity, uint32_t size, uint32_t need) {
  if (need <= *capacity) return true;
  uint32_t grown = *capacity < 64 ? 64 : *capacity;
  while (grown < need) grown *= 2;
  void* larger = _HeapAllocate(grown * size, 0);
  if (larger == nullptr) return false;
  if (*block != nullptr) {
    std::memcpy(larger, *block, static_cast<size_t>(*capacity) * size);
    _HeapFree(*block, 0);
  }
  *block = larger;
  *capacity = grown;
  return true;
}

uint32_t MapStamp() {
  uint32_t h = 2166136261u;
  const auto* bytes = reinterpret_cast<const uint8_t*>(g_extMap.entries);
  const uint32_t count = g_extMap.count > kExtMapMaxLinks ? kExtMapMaxLinks : g_extMap.count;
  for (uint32_t i = 0; i < count * sizeof(ExtMapEntry); ++i) h = (h ^ bytes[i]) * 16777619u;
  return (h ^ count) * 16777619u;
}

uint16_t* LongOf(uint32_t ordinal) {
  return g_current->pool + g_current->entries[ordinal - 1].longAt;
}

uint32_t Units(const uint16_t* s, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && s[n] != 0) ++n;
  return n;
}

uint32_t HashName(const uint16_t* name, uint32_t count) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t unit = name[i];
    if (unit >= 0x61 && unit <= 0x7A) unit -= 0x20;
    h = (h ^ unit) * 16777619u;
  }
  return h;
}

// The slot holding name, or the free slot where it would go.
uint32_t* Probe(uint32_t* slots, bool longNames, const uint16_t* name, uint32_t count) {
  const uint32_t mask = g_current->slotCount - 1;
  for (uint32_t at = HashName(name, count) & mask;; at = (at + 1) & mask) {
    const uint32_t ordinal = slots[at];
    if (ordinal == 0) return &slots[at];
    const uint16_t* held = longNames ? LongOf(ordinal) : g_current->entries[ordinal - 1].shortName;
    const uint32_t heldCount =
        longNames ? g_current->entries[ordinal - 1].longLength : Units(held, kShortNameUnits);
    if (NamesEqual(name, count, held, heldCount)) return &slots[at];
  }
}

void Drop() {
  FreeBlock(g_current->entries);
  FreeBlock(g_current->pool);
  FreeBlock(g_current->longSlots);
  FreeBlock(g_current->shortSlots);
  FreeBlock(g_current->upperSlots);
  *g_current = FolderTable{};
}

bool IsFolderRecord(uint16_t type) {
  return type == kHfsFolderRecord || type == kHfsPlusFolderRecord;
}
bool IsFileRecord(uint16_t type) {
  return type == kHfsFileRecord || type == kHfsPlusFileRecord;
}

bool MacNameIs(const CatalogName* name, uint32_t unitWidth, const char* text) {
  const uint32_t length = MacNameLength(name, unitWidth);
  if (length != std::strlen(text)) return false;
  for (uint32_t i = 0; i < length; ++i)
    if (MacNameUnit(name, unitWidth, i) != static_cast<uint8_t>(text[i])) return false;
  return true;
}

// "\0\0\0\0HFS+ Private Data", the folder of hard-linked files: kept out by its
// name, not by the NULs that happen to make its Windows name empty.
bool IsFileLinkStore(const CatalogName* name) {
  constexpr char kText[] = "HFS+ Private Data";
  constexpr uint32_t kNuls = 4;
  if (MacNameLength(name, 2) != kNuls + sizeof(kText) - 1) return false;
  for (uint32_t i = 0; i < kNuls; ++i)
    if (MacNameUnit(name, 2, i) != 0) return false;
  for (uint32_t i = 0; i + 1 < sizeof(kText); ++i)
    if (MacNameUnit(name, 2, kNuls + i) != static_cast<uint8_t>(kText[i])) return false;
  return true;
}

// Entries Mac OS keeps out of sight: the stores of hard-link targets and, in the root
// of a journaled volume, the journal files.
bool KeptFromWindows(const VolumeRecord* volume, uint32_t folder, const CatalogEntry& record) {
  if (volume->kind == kVolumeKindHfs || folder != kRootFolder) return false;
  const CatalogName* name = &record.key.name;
  if (IsFolderRecord(record.recordType) &&
      (MacNameIs(name, 2, kFolderLinkStoreName) || IsFileLinkStore(name)))
    return true;
  if ((volume->header.attributes & kJournaledBit) == 0 || !IsFileRecord(record.recordType)) return false;
  return MacNameIs(name, 2, ".journal") || MacNameIs(name, 2, ".journal_info_block");
}

// Names made only of dots show as as many underscores.
uint32_t DotsName(const CatalogName* name, uint32_t unitWidth, uint16_t* longName) {
  const uint32_t length = MacNameLength(name, unitWidth);
  if (length == 0 || length > kHfsPlusNameMax) return 0;
  for (uint32_t i = 0; i < length; ++i)
    if (MacNameUnit(name, unitWidth, i) != kDot) return 0;
  for (uint32_t i = 0; i < length; ++i) longName[i] = kUnderscore;
  longName[length] = 0;
  return length;
}

uint16_t MacNameCrc(const CatalogName* name, uint32_t unitWidth) {
  uint16_t units[kHfsPlusNameMax + 1];
  uint32_t length = MacNameLength(name, unitWidth);
  if (length > kHfsPlusNameMax) length = kHfsPlusNameMax;
  for (uint32_t i = 0; i < length; ++i) units[i] = MacNameUnit(name, unitWidth, i);
  return NameCrc16(units, length, nullptr);
}

bool AppendName(const uint16_t* name, uint32_t count, uint32_t* at) {
  void* pool = g_current->pool;
  if (!Reserve(&pool, &g_current->poolCapacity, 2, g_current->poolUsed + count + 1)) return false;
  g_current->pool = static_cast<uint16_t*>(pool);
  *at = g_current->poolUsed;
  std::memcpy(g_current->pool + *at, name, count * 2);
  g_current->pool[*at + count] = 0;
  g_current->poolUsed += count + 1;
  return true;
}

bool AppendMacName(const CatalogName* name, uint32_t unitWidth, uint32_t* at) {
  uint32_t length = MacNameLength(name, unitWidth);
  if (length > kHfsPlusNameMax) length = kHfsPlusNameMax;
  void* pool = g_current->pool;
  if (!Reserve(&pool, &g_current->poolCapacity, 2, g_current->poolUsed + length + 1)) return false;
  g_current->pool = static_cast<uint16_t*>(pool);
  *at = g_current->poolUsed;
  g_current->pool[*at] = static_cast<uint16_t>(length);
  for (uint32_t i = 0; i < length; ++i) g_current->pool[*at + 1 + i] = MacNameUnit(name, unitWidth, i);
  g_current->poolUsed += length + 1;
  return true;
}

// Reads the folder's entries with the names each would have alone.
Result ReadEntries(VolumeRecord* volume, uint32_t folder) {
  auto* cursor = static_cast<ForkControl*>(ArenaAlloc(sizeof(ForkControl)));
  if (cursor == nullptr) return kErrNoMemory;
  std::memset(static_cast<void*>(cursor), 0, sizeof(ForkControl));
  cursor->volume = volume;
  constexpr uint32_t kNameBytes = kLongNameUnits * 2;
  auto* longName = static_cast<uint16_t*>(ArenaAlloc(kNameBytes));
  if (longName == nullptr) {
    ArenaRelease(cursor, sizeof(ForkControl));
    return kErrNoMemory;
  }
  const uint32_t unitWidth = volume->nameCharSize == 2 ? 2 : 1;
  Result status = StartEnumeration(volume, folder, cursor);
  while (status == kOk) {
    const CatalogEntry& record = cursor->entry;
    const uint32_t ordinal = cursor->entryOrdinal;
    void* entries = g_current->entries;
    if (ordinal == 0 || !Reserve(&entries, &g_current->capacity, sizeof(NamedEntry), ordinal)) {
      status = kErrNoMemory;
      break;
    }
    g_current->entries = static_cast<NamedEntry*>(entries);
    for (; g_current->count < ordinal; ++g_current->count)
      g_current->entries[g_current->count] = NamedEntry{};
    longName[0] = 0;
    const bool named = IsFolderRecord(record.recordType) || IsFileRecord(record.recordType);
    if (named && !KeptFromWindows(volume, folder, record)) {
      const bool file = IsFileRecord(record.recordType);
      // Short names are made once the long names are unique.
      EntryLongName(&record.key.name, unitWidth, file ? record.file.userInfo.fdType : nullptr,
                    file ? record.file.userInfo.fdCreator : nullptr, longName);
      if (longName[0] == 0) DotsName(&record.key.name, unitWidth, longName);
    }
    NamedEntry& entry = g_current->entries[ordinal - 1];
    entry.longLength = static_cast<uint16_t>(Units(longName, kLongNameUnits - 1));
    entry.macCrc = MacNameCrc(&record.key.name, unitWidth);
    if (!AppendName(longName, entry.longLength, &entry.longAt) ||
        !AppendMacName(&record.key.name, unitWidth, &entry.macAt)) {
      status = kErrNoMemory;
      break;
    }
    status = NextDirectoryEntry(cursor);
  }
  ArenaRelease(longName, kNameBytes);
  ArenaRelease(cursor, sizeof(ForkControl));
  return status == kErrBTreeInconsistent ? kOk : status;
}

// A later entry repeating a long name takes "~" and three letters before its
// extension, as a name too long for the volume does.
// *passedLater is set when a name held by an entry after it was passed over:
// made in catalog order, the entry would have taken that name.
bool TailedLongName(uint32_t ordinal, bool* passedLater) {
  NamedEntry& entry = g_current->entries[ordinal - 1];
  uint16_t name[kLongNameUnits];
  const uint16_t* base = LongOf(ordinal);
  const uint16_t* extension = nullptr;
  const uint32_t extensionLength = NameExtension(base, entry.longLength, &extension);
  uint32_t stem = entry.longLength - extensionLength;
  if (stem + 4 + extensionLength > kMaxUniqueUnits) stem = kMaxUniqueUnits - 4 - extensionLength;
  for (uint16_t salt = 0;; ++salt) {
    const uint16_t seed[2] = {entry.macCrc, salt};
    uint16_t tail[kCrcTailUnits];
    NameCrc16(seed, salt == 0 ? 1 : 2, tail);
    uint32_t n = 0;
    for (uint32_t i = 0; i < stem; ++i) name[n++] = base[i];
    for (uint32_t i = 0; i < 4; ++i) name[n++] = tail[i];
    for (uint32_t i = 0; i < extensionLength; ++i) name[n++] = extension[i];
    const uint32_t holder = *Probe(g_current->longSlots, true, name, n);
    if (holder != 0) {
      if (holder > ordinal) *passedLater = true;
      continue;
    }
    uint32_t at = 0;
    if (!AppendName(name, n, &at)) return false;
    entry.longAt = at;
    entry.longLength = static_cast<uint16_t>(n);
    return true;
  }
}

bool ShortNameFree(uint32_t ordinal, const uint16_t* name) {
  const uint32_t count = Units(name, kShortNameUnits);
  if (*Probe(g_current->shortSlots, false, name, count) != 0) return false;
  const uint32_t holder = *Probe(g_current->longSlots, true, name, count);
  return holder == 0 || holder == ordinal;
}

// Where the last numbered tail's search may start again for the same basis: every
// lower number was taken, by a short name or by the long name of an entry other
// than the one asking, and names are only added while a folder is named.
struct NumberHint {
  uint16_t stem[9];
  uint16_t extension[5];
  uint32_t next;  // 0: no hint
};
NumberHint g_numberHint;

// The stem a numbered tail keeps (up to "~", "." or 8 units; "_" when none) and
// the extension with its dot (up to 4 units) of a short name of count units.
void SplitBasis(const uint16_t* shortName, uint32_t count, uint16_t* stem, uint32_t* stemLength,
                uint16_t* extension, uint32_t* extensionLength) {
  *stemLength = 0;
  *extensionLength = 0;
  uint32_t i = 0;
  for (; i < count && shortName[i] != kDot && shortName[i] != kTilde && *stemLength < 8; ++i)
    stem[(*stemLength)++] = shortName[i];
  while (i < count && shortName[i] != kDot) ++i;
  for (; i < count && *extensionLength < 4; ++i) extension[(*extensionLength)++] = shortName[i];
  if (*stemLength == 0) stem[(*stemLength)++] = kUnderscore;
}

// Entries whose short names can meet share this: the extension and the first three
// units of the stem (ASCII without case, as names compare), which every numbered
// tail below kWideNumber keeps, and which a name equal to one of them has too.
uint32_t ShortGroup(const uint16_t* name, uint32_t count) {
  uint16_t stem[9] = {};
  uint16_t extension[5] = {};
  uint32_t stemLength = 0;
  uint32_t extensionLength = 0;
  SplitBasis(name, count, stem, &stemLength, extension, &extensionLength);
  if (stemLength > 3) stemLength = 3;
  uint32_t h = HashName(stem, stemLength);
  h = (h ^ kTilde) * 16777619u;
  return h ^ HashName(extension, extensionLength);
}

// A later entry repeating a short name (or another entry's long name) takes a
// numbered tail, "~1" upwards, in place of the end of its basis; returns the number.
uint32_t NumberedShortName(uint32_t ordinal, uint16_t* shortName) {
  uint16_t stem[9] = {};
  uint16_t extension[5] = {};
  uint32_t stemLength = 0;
  uint32_t extensionLength = 0;
  SplitBasis(shortName, Units(shortName, kShortNameUnits), stem, &stemLength, extension, &extensionLength);
  const bool hinted = g_numberHint.next != 0 && std::memcmp(g_numberHint.stem, stem, sizeof(stem)) == 0 &&
                      std::memcmp(g_numberHint.extension, extension, sizeof(extension)) == 0;
  // A number refused only for another entry's long name may suit a later entry
  // (the one with that long name): the hint never passes it.
  uint32_t heldByLongName = 0;
  for (uint32_t number = hinted ? g_numberHint.next : 1;; ++number) {
    uint16_t digits[8];
    uint32_t digitCount = 0;
    for (uint32_t v = number; v != 0; v /= 10) digits[digitCount++] = static_cast<uint16_t>('0' + v % 10);
    const uint32_t keep = stemLength + 1 + digitCount > 8 ? 8 - 1 - digitCount : stemLength;
    uint16_t candidate[kShortNameUnits] = {};
    uint32_t n = 0;
    for (uint32_t k = 0; k < keep; ++k) candidate[n++] = stem[k];
    candidate[n++] = kTilde;
    while (digitCount > 0) candidate[n++] = digits[--digitCount];
    for (uint32_t k = 0; k < extensionLength; ++k) candidate[n++] = extension[k];
    const uint32_t count = Units(candidate, kShortNameUnits);
    if (*Probe(g_current->shortSlots, false, candidate, count) != 0) continue;
    const uint32_t holder = *Probe(g_current->longSlots, true, candidate, count);
    if (holder != 0 && holder != ordinal) {
      if (heldByLongName == 0) heldByLongName = number;
      continue;
    }
    std::memcpy(shortName, candidate, sizeof(candidate));
    std::memcpy(g_numberHint.stem, stem, sizeof(stem));
    std::memcpy(g_numberHint.extension, extension, sizeof(extension));
    g_numberHint.next = heldByLongName != 0 ? heldByLongName : number + 1;
    return number;
  }
}

// Empty slots for the table's entries and extra more, at most half full.
bool ClearSlots(uint32_t extra = 0) {
  uint32_t slots = 16;
  while (slots < 2 * (g_current->count + extra) + 2) slots *= 2;
  FolderTable& t = *g_current;
  if (slots > t.slotCount || t.longSlots == nullptr || t.shortSlots == nullptr || t.upperSlots == nullptr) {
    FreeBlock(t.longSlots);
    FreeBlock(t.shortSlots);
    FreeBlock(t.upperSlots);
    t.longSlots = static_cast<uint32_t*>(_HeapAllocate(slots * 4, 0));
    t.shortSlots = static_cast<uint32_t*>(_HeapAllocate(slots * 4, 0));
    t.upperSlots = static_cast<uint32_t*>(_HeapAllocate(slots * 4, 0));
    t.slotCount = slots;
    if (t.longSlots == nullptr || t.shortSlots == nullptr || t.upperSlots == nullptr) return false;
  }
  std::memset(t.longSlots, 0, t.slotCount * 4);
  std::memset(t.shortSlots, 0, t.slotCount * 4);
  std::memset(t.upperSlots, 0, t.slotCount * 4);
  return true;
}

// The name upper-cased as IFSMgr compares names, NUL-terminated in upper
// (kLongNameUnits units); its hash.
uint32_t UpperForm(const uint16_t* name, uint32_t count, uint16_t* upper) {
  if (count > kLongNameUnits - 1) count = kLongNameUnits - 1;
  std::memcpy(upper, name, count * 2);
  upper[count] = 0;
  UniToUpper(upper, upper, (count + 1) * 2);
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < count; ++i) h = (h ^ upper[i]) * 16777619u;
  return h;
}

// The upper slot holding an entry whose upper-cased long name is upper, or the
// free slot where it would go.
uint32_t* ProbeUpper(const uint16_t* upper, uint32_t count, uint32_t hash) {
  const uint32_t mask = g_current->slotCount - 1;
  uint16_t held[kLongNameUnits];
  for (uint32_t at = hash & mask;; at = (at + 1) & mask) {
    const uint32_t ordinal = g_current->upperSlots[at];
    if (ordinal == 0) return &g_current->upperSlots[at];
    const NamedEntry& entry = g_current->entries[ordinal - 1];
    if (entry.upperHash != hash || entry.longLength != count) continue;
    UpperForm(LongOf(ordinal), entry.longLength, held);
    if (std::memcmp(held, upper, count * 2) == 0) return &g_current->upperSlots[at];
  }
}

// Sets the entry's upper-cased hash and whether its long name is cut when fitted
// to the volume.
void NoteUpperAndCut(const VolumeRecord* volume, uint32_t ordinal) {
  NamedEntry& entry = g_current->entries[ordinal - 1];
  uint16_t work[kLongNameUnits];
  entry.upperHash = UpperForm(LongOf(ordinal), entry.longLength, work);
  bool shortened = false;
  FitNameToVolume(LongOf(ordinal), entry.longLength, volume, work, kFittedNameUnits, &shortened);
  entry.cut = shortened ? 1 : 0;
}

void InsertUpper(uint32_t ordinal) {
  const NamedEntry& entry = g_current->entries[ordinal - 1];
  uint16_t upper[kLongNameUnits];
  UpperForm(LongOf(ordinal), entry.longLength, upper);
  *ProbeUpper(upper, entry.longLength, entry.upperHash) = ordinal;
}

Result MakeUnique(const VolumeRecord* volume) {
  if (!ClearSlots()) return kErrNoMemory;
  g_numberHint = NumberHint{};

  // Long names first, so that no short name can take another entry's long name.
  for (uint32_t ordinal = 1; ordinal <= g_current->count; ++ordinal) {
    const NamedEntry& entry = g_current->entries[ordinal - 1];
    if (entry.longLength == 0) continue;
    if (*Probe(g_current->longSlots, true, LongOf(ordinal), entry.longLength) != 0) {
      bool passedLater = false;  // later entries are not in the slots yet
      if (!TailedLongName(ordinal, &passedLater)) return kErrNoMemory;
      g_current->entries[ordinal - 1].tails = kLongTail;
      ++g_current->longTails;
    }
    *Probe(g_current->longSlots, true, LongOf(ordinal), entry.longLength) = ordinal;
  }
  for (uint32_t ordinal = 1; ordinal <= g_current->count; ++ordinal) {
    NamedEntry& entry = g_current->entries[ordinal - 1];
    if (entry.longLength == 0) continue;
    MakeShortName(LongOf(ordinal), false, entry.baseShort);
    entry.shortGroup = ShortGroup(entry.baseShort, Units(entry.baseShort, kShortNameUnits));
    std::memcpy(entry.shortName, entry.baseShort, sizeof(entry.shortName));
    if (!ShortNameFree(ordinal, entry.shortName)) {
      if (NumberedShortName(ordinal, entry.shortName) >= kWideNumber) g_current->wideNumbers = 1;
      entry.tails |= kNumberedTail;
    }
    *Probe(g_current->shortSlots, false, entry.shortName, Units(entry.shortName, kShortNameUnits)) = ordinal;
    NoteUpperAndCut(volume, ordinal);
    g_current->cutNames += entry.cut;
    InsertUpper(ordinal);
  }
  return kOk;
}

Result TableFor(VolumeRecord* volume, uint32_t folder) {
  // Something below changed a folder or let a volume go since these were made.
  if (g_epochSeen != g_folderNamesEpoch) DropFolderNames();
  const uint32_t stamp = MapStamp();
  for (FolderTable& table : g_tables) {
    if (table.entries != nullptr && table.volume == volume && table.identity == volume->volumeHandle &&
        table.folder == folder && table.mapStamp == stamp) {
      g_current = &table;
      return kOk;
    }
  }
  // A table a change let go is used before one still kept.
  g_current = nullptr;
  for (FolderTable& table : g_tables) {
    if (table.entries == nullptr) {
      g_current = &table;
      break;
    }
  }
  if (g_current == nullptr) {
    g_current = &g_tables[g_nextVictim];
    g_nextVictim = (g_nextVictim + 1) % kKeptFolders;
  }
  Drop();
  ++g_folderNamesMade;
  Result status = ReadEntries(volume, folder);
  if (status == kOk) status = MakeUnique(volume);
  if (status != kOk) {
    Drop();
    return status;
  }
  g_current->volume = volume;
  g_current->identity = volume->volumeHandle;
  g_current->folder = folder;
  g_current->mapStamp = stamp;
  return kOk;
}

// The kept table of folder, if any, made current.
bool KeptTable(const VolumeRecord* volume, uint32_t folder) {
  if (g_epochSeen != g_folderNamesEpoch) return false;
  const uint32_t stamp = MapStamp();
  for (FolderTable& table : g_tables) {
    if (table.entries != nullptr && table.volume == volume && table.identity == volume->volumeHandle &&
        table.folder == folder && table.mapStamp == stamp) {
      g_current = &table;
      return true;
    }
  }
  return false;
}

// Mac names (length, then units) in catalog order.
int16_t CompareMacNames(const VolumeRecord* volume, const uint16_t* a, const uint16_t* b) {
  if (volume->kind == kVolumeKindHfs) {
    uint8_t x[kHfsNameMax + 1];
    uint8_t y[kHfsNameMax + 1];
    x[0] = static_cast<uint8_t>(a[0] > kHfsNameMax ? kHfsNameMax : a[0]);
    y[0] = static_cast<uint8_t>(b[0] > kHfsNameMax ? kHfsNameMax : b[0]);
    for (uint32_t i = 0; i < x[0]; ++i) x[1 + i] = static_cast<uint8_t>(a[1 + i]);
    for (uint32_t i = 0; i < y[0]; ++i) y[1 + i] = static_cast<uint8_t>(b[1 + i]);
    return CompareHfsNames(x, y);
  }
  return volume->binaryNameOrder != 0 ? CompareHfsxBinaryNames(a, b) : CompareHfsPlusNames(a, b);
}

// Index (from 0) of the first entry not ordering before mac; *same when it orders
// as mac.
uint32_t EntryIndexOf(const VolumeRecord* volume, const uint16_t* mac, bool* same) {
  uint32_t low = 0;
  uint32_t high = g_current->count;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (CompareMacNames(volume, g_current->pool + g_current->entries[middle].macAt, mac) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  *same = low < g_current->count &&
          CompareMacNames(volume, g_current->pool + g_current->entries[low].macAt, mac) == 0;
  return low;
}

// Fills the slots again from the entries, whose names are already unique, with
// room for extra more.
bool Rehash(uint32_t extra = 0) {
  if (!ClearSlots(extra)) return false;
  for (uint32_t ordinal = 1; ordinal <= g_current->count; ++ordinal) {
    const NamedEntry& entry = g_current->entries[ordinal - 1];
    if (entry.longLength == 0) continue;
    *Probe(g_current->longSlots, true, LongOf(ordinal), entry.longLength) = ordinal;
    *Probe(g_current->shortSlots, false, entry.shortName, Units(entry.shortName, kShortNameUnits)) = ordinal;
    InsertUpper(ordinal);
  }
  return true;
}

// An entry came in before ordinal from (delta 1) or went out (delta -1): the
// slots follow the ordinals of the entries after it.
void ShiftSlots(uint32_t from, int32_t delta) {
  uint32_t* const tables[3] = {g_current->longSlots, g_current->shortSlots, g_current->upperSlots};
  for (uint32_t* slots : tables) {
    for (uint32_t i = 0; i < g_current->slotCount; ++i)
      if (slots[i] >= from) slots[i] = static_cast<uint32_t>(static_cast<int32_t>(slots[i]) + delta);
  }
}

// Empties the long (longNames) or short name slot at, moving up the names probed
// past it so that every name stays reachable from its hash.
void EraseSlot(uint32_t* slots, bool longNames, uint32_t* at) {
  const uint32_t mask = g_current->slotCount - 1;
  uint32_t hole = static_cast<uint32_t>(at - slots);
  for (uint32_t i = (hole + 1) & mask; slots[i] != 0; i = (i + 1) & mask) {
    const NamedEntry& entry = g_current->entries[slots[i] - 1];
    const uint32_t home = (longNames ? HashName(LongOf(slots[i]), entry.longLength)
                                     : HashName(entry.shortName, Units(entry.shortName, kShortNameUnits))) &
                          mask;
    // A name whose home lies cyclically in (hole, i] is still reached.
    const bool reached = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (reached) continue;
    slots[hole] = slots[i];
    hole = i;
  }
  slots[hole] = 0;
}

bool InGroups(uint32_t group, const uint32_t* groups, uint32_t groupCount) {
  for (uint32_t i = 0; i < groupCount; ++i)
    if (groups[i] == group) return true;
  return false;
}

// Makes the short names of the entries of the given groups from ordinal from on
// again, in catalog order, as MakeUnique does; the entries before from and those
// of other groups cannot take or free any name these try. The long names must be
// settled. False when a number reaches kWideNumber: the table must be made again.
bool RenameGroups(uint32_t from, const uint32_t* groups, uint32_t groupCount) {
  NamedEntry* const entries = g_current->entries;
  for (uint32_t ordinal = from; ordinal <= g_current->count; ++ordinal) {
    NamedEntry& entry = entries[ordinal - 1];
    if (entry.longLength == 0 || entry.shortName[0] == 0 || !InGroups(entry.shortGroup, groups, groupCount))
      continue;
    uint32_t* slot =
        Probe(g_current->shortSlots, false, entry.shortName, Units(entry.shortName, kShortNameUnits));
    if (*slot == ordinal) EraseSlot(g_current->shortSlots, false, slot);
  }
  g_numberHint = NumberHint{};
  for (uint32_t ordinal = from; ordinal <= g_current->count; ++ordinal) {
    NamedEntry& entry = entries[ordinal - 1];
    if (entry.longLength == 0 || !InGroups(entry.shortGroup, groups, groupCount)) continue;
    std::memcpy(entry.shortName, entry.baseShort, sizeof(entry.shortName));
    entry.tails = static_cast<uint8_t>(entry.tails & ~kNumberedTail);
    if (!ShortNameFree(ordinal, entry.shortName)) {
      if (NumberedShortName(ordinal, entry.shortName) >= kWideNumber) return false;
      entry.tails |= kNumberedTail;
    }
    *Probe(g_current->shortSlots, false, entry.shortName, Units(entry.shortName, kShortNameUnits)) = ordinal;
  }
  return true;
}

// Reads the Mac name (length-prefixed, in the volume's unit) into units.
void MacUnits(const VolumeRecord* volume, const void* name, uint16_t* units) {
  const uint32_t unitWidth = volume->nameCharSize == 2 ? 2 : 1;
  uint32_t length = MacNameLength(name, unitWidth);
  if (length > kHfsPlusNameMax) length = kHfsPlusNameMax;
  units[0] = static_cast<uint16_t>(length);
  for (uint32_t i = 0; i < length; ++i) units[1 + i] = MacNameUnit(name, unitWidth, i);
}

// Adds a new entry to the current table as a rebuild would name it: the entries
// before it keep their names; when its long name passes over no later entry's,
// no other long name changes, and only the short names of its group after it are
// made again. False when the table must be made again instead.
bool InsertEntry(VolumeRecord* volume, uint32_t folder, const void* name) {
  uint16_t mac[kHfsPlusNameMax + 1];
  MacUnits(volume, name, mac);
  bool same = false;
  const uint32_t index = EntryIndexOf(volume, mac, &same);
  if (same) return false;

  auto* cursor = static_cast<BTreeCursor*>(ArenaAlloc(sizeof(BTreeCursor)));
  if (cursor == nullptr) return false;
  auto* record = static_cast<CatalogEntry*>(ArenaAlloc(sizeof(CatalogEntry)));
  constexpr uint32_t kNameBytes = kLongNameUnits * 2;
  auto* longName = record == nullptr ? nullptr : static_cast<uint16_t*>(ArenaAlloc(kNameBytes));
  bool fits = longName != nullptr && LookupByName(folder, name, cursor, record, volume) == kOk &&
              (IsFolderRecord(record->recordType) || IsFileRecord(record->recordType));
  NamedEntry entry{};
  fits = fits && g_current->wideNumbers == 0;
  if (fits) {
    const uint32_t unitWidth = volume->nameCharSize == 2 ? 2 : 1;
    longName[0] = 0;
    if (!KeptFromWindows(volume, folder, *record)) {
      const bool file = IsFileRecord(record->recordType);
      EntryLongName(&record->key.name, unitWidth, file ? record->file.userInfo.fdType : nullptr,
                    file ? record->file.userInfo.fdCreator : nullptr, longName);
      if (longName[0] == 0) DotsName(&record->key.name, unitWidth, longName);
    }
    entry.longLength = static_cast<uint16_t>(Units(longName, kLongNameUnits - 1));
    entry.macCrc = MacNameCrc(&record->key.name, unitWidth);
    fits = fits && AppendName(longName, entry.longLength, &entry.longAt) &&
           AppendMacName(&record->key.name, unitWidth, &entry.macAt);
  }
  if (longName != nullptr) ArenaRelease(longName, kNameBytes);
  if (record != nullptr) ArenaRelease(record, sizeof(CatalogEntry));
  ArenaRelease(cursor, sizeof(BTreeCursor));
  if (!fits) return false;

  void* entries = g_current->entries;
  if (!Reserve(&entries, &g_current->capacity, sizeof(NamedEntry), g_current->count + 1)) return false;
  g_current->entries = static_cast<NamedEntry*>(entries);
  // Slots grow only with the folder.
  if (2 * (g_current->count + 1) + 2 > g_current->slotCount && !Rehash(1)) return false;
  std::memmove(&g_current->entries[index + 1], &g_current->entries[index],
               (g_current->count - index) * sizeof(NamedEntry));
  g_current->entries[index] = entry;
  ++g_current->count;
  const uint32_t ordinal = index + 1;
  ShiftSlots(ordinal, 1);
  if (entry.longLength == 0) return true;

  const uint32_t holder = *Probe(g_current->longSlots, true, LongOf(ordinal), entry.longLength);
  if (holder > ordinal) return false;  // named first, it would take that entry's name
  NamedEntry& added = g_current->entries[index];
  if (holder != 0) {
    bool passedLater = false;
    if (!TailedLongName(ordinal, &passedLater) || passedLater) return false;
    added.tails = kLongTail;
    ++g_current->longTails;
  }
  // Another entry's short name that is now this one's long name would be refused.
  if (*Probe(g_current->shortSlots, false, LongOf(ordinal), added.longLength) != 0) return false;
  *Probe(g_current->longSlots, true, LongOf(ordinal), added.longLength) = ordinal;
  NoteUpperAndCut(volume, ordinal);
  g_current->cutNames += added.cut;
  InsertUpper(ordinal);
  MakeShortName(LongOf(ordinal), false, added.baseShort);
  added.shortGroup = ShortGroup(added.baseShort, Units(added.baseShort, kShortNameUnits));
  if (ShortNameFree(ordinal, added.baseShort)) {
    // No entry holds its short name, so none was refused it: only this one is new.
    std::memcpy(added.shortName, added.baseShort, sizeof(added.shortName));
    *Probe(g_current->shortSlots, false, added.shortName, Units(added.shortName, kShortNameUnits)) = ordinal;
    return true;
  }
  return RenameGroups(ordinal, &added.shortGroup, 1);
}

// Takes an entry out of the current table as a rebuild would: when no long name
// took a tail, none changes, and only the short names of the groups that could
// have been refused its names are made again. False when the table must be made
// again instead.
bool RemoveEntry(VolumeRecord* volume, const void* name) {
  if (g_current->longTails != 0 || g_current->wideNumbers != 0) return false;
  uint16_t mac[kHfsPlusNameMax + 1];
  MacUnits(volume, name, mac);
  bool same = false;
  const uint32_t index = EntryIndexOf(volume, mac, &same);
  if (!same) return false;
  const uint32_t ordinal = index + 1;
  const NamedEntry gone = g_current->entries[index];
  uint32_t groups[2] = {gone.shortGroup, gone.shortGroup};
  if (gone.longLength != 0) {
    const uint16_t* longName = LongOf(ordinal);
    if (gone.longLength < kShortNameUnits) groups[1] = ShortGroup(longName, gone.longLength);
    uint32_t* slot = Probe(g_current->longSlots, true, longName, gone.longLength);
    if (*slot == ordinal) EraseSlot(g_current->longSlots, true, slot);
    slot = Probe(g_current->shortSlots, false, gone.shortName, Units(gone.shortName, kShortNameUnits));
    if (*slot == ordinal) EraseSlot(g_current->shortSlots, false, slot);
  }
  g_current->cutNames -= gone.cut;
  std::memmove(&g_current->entries[index], &g_current->entries[index + 1],
               (g_current->count - index - 1) * sizeof(NamedEntry));
  --g_current->count;
  ShiftSlots(ordinal + 1, -1);
  // Entries before it too may have been refused its long name as a short name.
  const uint32_t from = gone.longLength < kShortNameUnits ? 1 : ordinal;
  if (gone.longLength != 0 && !RenameGroups(from, groups, 2)) return false;
  // Upper-cased names need not be unique, so a slot may stand for several
  // entries: those slots are made again.
  return Rehash();
}

// The name an entry was made with, from its Mac name (length, then units): Mac
// Roman read back on HFS; composed, with '/' as the ':' it was given as, on HFS+.
// Returns its length; 0 when an HFS byte stands for nothing.
uint32_t GivenName(const VolumeRecord* volume, const uint16_t* mac, uint16_t* out) {
  const uint32_t length = mac[0];
  if (volume->kind == kVolumeKindHfs) {
    for (uint32_t i = 0; i < length; ++i) {
      const uint16_t unit = mac[1 + i];
      out[i] = unit < 0x80 ? unit : kMacRomanHigh[(unit - 0x80) & 0x7F];
    }
    return length;
  }
  const uint32_t n = ComposedName(mac + 1, length, out, kHfsPlusNameMax);
  for (uint32_t i = 0; i < n; ++i)
    if (out[i] == u'/') out[i] = u':';
  return n;
}

// True when entry index (from 0) was made with name: letters compare as names do,
// ASCII case only, or every case for an upper-cased search pattern (upper: name
// upper-cased again by these rules).
bool MadeWith(const VolumeRecord* volume, uint32_t index, const uint16_t* name, const uint16_t* upper,
              uint32_t count) {
  const NamedEntry& entry = g_current->entries[index];
  if (entry.longLength == 0) return false;  // entries kept from Windows stay out of reach
  uint16_t given[kHfsPlusNameMax];
  const uint32_t n = GivenName(volume, g_current->pool + entry.macAt, given);
  if (upper == nullptr) return NamesEqual(name, count, given, n);
  UniToUpper(given, given, n * 2);
  return NamesEqual(upper, count, given, n);
}

// The entry of the current table stored under the Mac name the element would be
// created with: a name Windows shows altered (an HFS name in Mac Roman, a ':' kept
// as '/' on HFS+) is still found by the name it was made with. 0 when none.
uint32_t EntryWithMacName(const VolumeRecord* volume, const uint16_t* name, uint32_t count, bool upperCased) {
  CatalogName mac;
  if (!ExactMacName(name, count, volume, &mac)) return 0;
  // A pattern may come upper-cased by other rules than these: both sides are.
  uint16_t upper[kHfsPlusNameMax];
  if (upperCased) UniToUpper(upper, name, count * 2);
  const uint16_t* const upperName = upperCased ? upper : nullptr;
  uint16_t units[kHfsPlusNameMax + 1];
  MacUnits(volume, &mac, units);
  bool same = false;
  const uint32_t index = EntryIndexOf(volume, units, &same);
  if (same) return MadeWith(volume, index, name, upperName, count) ? index + 1 : 0;
  // HFS orders some accented capitals apart from their small letters (È, è), and
  // HFSX every capital apart from its small letter, so an upper-cased pattern can
  // miss its entry by key: those are sought one by one, for the names that need it
  // (accented on HFS; with a ':', which lists as '_', on HFSX).
  bool accented = false;
  bool colon = false;
  for (uint32_t i = 0; i < count; ++i) {
    accented = accented || name[i] >= 0x80;
    colon = colon || name[i] == u':';
  }
  const bool hfs = volume->kind == kVolumeKindHfs;
  if (!upperCased || !(hfs ? accented : volume->binaryNameOrder != 0 && colon)) return 0;
  for (uint32_t i = 0; i < g_current->count; ++i)
    if (MadeWith(volume, i, name, upperName, count)) return i + 1;
  return 0;
}

}  // namespace

Result ApplyFolderNames(VolumeRecord* volume, uint32_t folder, uint32_t ordinal, WIN32_FIND_DATAW* entry) {
  const Result status = TableFor(volume, folder);
  if (status != kOk) return status;
  if (ordinal == 0 || ordinal > g_current->count) return kOk;
  const NamedEntry& named = g_current->entries[ordinal - 1];
  std::memset(entry->cFileName, 0, sizeof(entry->cFileName));
  std::memset(entry->cAlternateFileName, 0, sizeof(entry->cAlternateFileName));
  if (named.longLength == 0) return kOk;
  std::memcpy(entry->cFileName, LongOf(ordinal), named.longLength * 2u);
  std::memcpy(entry->cAlternateFileName, named.shortName, sizeof(named.shortName));
  return kOk;
}

uint32_t FolderEntryNamed(VolumeRecord* volume, uint32_t folder, const uint16_t* name, uint32_t count,
                          bool upperCased) {
  if (count == 0 || TableFor(volume, folder) != kOk || g_current->count == 0) return 0;
  const uint32_t byLong = *Probe(g_current->longSlots, true, name, count);
  if (byLong != 0) return byLong;
  if (count < kShortNameUnits) {
    const uint32_t byShort = *Probe(g_current->shortSlots, false, name, count);
    if (byShort != 0) return byShort;
  }
  return EntryWithMacName(volume, name, count, upperCased);
}

uint32_t FolderEntryWithShortName(VolumeRecord* volume, uint32_t folder, const uint16_t* name,
                                  uint32_t count) {
  if (count == 0 || count >= kShortNameUnits || TableFor(volume, folder) != kOk || g_current->count == 0)
    return 0;
  return *Probe(g_current->shortSlots, false, name, count);
}

Result SeekFolderEntry(VolumeRecord* volume, uint32_t folder, uint32_t ordinal, ForkControl* cursor) {
  const Result status = TableFor(volume, folder);
  if (status != kOk) return status;
  if (ordinal == 0 || ordinal > g_current->count) return kErrNotFound;
  auto* name = static_cast<CatalogName*>(ArenaAlloc(sizeof(CatalogName)));
  if (name == nullptr) return kErrNoMemory;
  std::memset(name, 0, sizeof(CatalogName));
  const uint16_t* mac = g_current->pool + g_current->entries[ordinal - 1].macAt;
  const uint32_t length = mac[0];
  if (volume->nameCharSize == 2) {
    for (uint32_t i = 0; i <= length; ++i) name->hfsPlus[i] = mac[i];
  } else {
    for (uint32_t i = 0; i <= length && i < sizeof(name->hfs); ++i)
      name->hfs[i] = static_cast<uint8_t>(mac[i]);
  }
  const Result sought = SeekDirectoryEntry(volume, folder, name, ordinal, cursor);
  ArenaRelease(name, sizeof(CatalogName));
  return sought;
}

void FolderEntryChanged(VolumeRecord* volume, uint32_t folder, const void* name, bool added) {
  if (!KeptTable(volume, folder)) return;
  const bool kept =
      !g_lookupsWalkFolders && (added ? InsertEntry(volume, folder, name) : RemoveEntry(volume, name));
  if (!kept) Drop();
}

bool FolderLacksName(VolumeRecord* volume, uint32_t folder, const uint16_t* name, uint32_t count) {
  if (g_lookupsWalkFolders || count == 0 || count >= kLongNameUnits || TableFor(volume, folder) != kOk)
    return false;
  // Cut names match in their cut forms too: those are left to the walk.
  if (g_current->cutNames != 0) return false;
  uint16_t work[kLongNameUnits];
  bool shortened = false;
  FitNameToVolume(name, count, volume, work, kFittedNameUnits, &shortened);
  if (shortened) return false;
  if (*Probe(g_current->longSlots, true, name, count) != 0) return false;
  if (count < kShortNameUnits && *Probe(g_current->shortSlots, false, name, count) != 0) return false;
  const uint32_t hash = UpperForm(name, count, work);
  return *ProbeUpper(work, count, hash) == 0;
}

void DropFolderNames() {
  for (FolderTable& table : g_tables) {
    g_current = &table;
    Drop();
  }
  g_current = &g_tables[0];
  g_epochSeen = g_folderNamesEpoch;
}

void ClearFolderNames() {
  // The host heap outlives a driver restart: free what an earlier run kept.
  DropFolderNames();
  g_nextVictim = 0;
}
