/*
 * Converts catalog keys and leaf records between node bytes and CatalogEntry, with one family of
 * helpers for HFS and one for HFS+. Decoding reads the key first, because its length places the
 * record, then the record type, which gives the size to check before a field decoder runs.
 * Encoding also starts with the key, whose recomputed length decides where the record goes. The
 * field helpers do no bounds checks of their own, except for the HFS+ thread name, and fields a
 * format lacks mostly stay at the zeros set before decoding.
 */
#include "format/catalog_codec.h"

#include <algorithm>
#include <cstring>

#include "format/date_codec.h"
#include "format/endian.h"
#include "format/fork_codec.h"

namespace {

// The size of the largest variant, so that a clear through the folder member also reaches the tail
// of a longer one.
constexpr size_t kRecordPartSize =
    std::max({sizeof(CatalogFolderInfo), sizeof(CatalogFileInfo), sizeof(CatalogThreadInfo)});

// All variants share their start address.
void ClearRecordPart(CatalogEntry* entry) {
  std::memset(&entry->folder, 0, kRecordPartSize);
}

void ClearKey(CatalogKeyInfo* key, uint16_t nameKind) {
  std::memset(key, 0, sizeof(*key));
  key->nameKind = nameKind;
}

// The date HFS records lack; HFS+ code expects one.
constexpr MacDate kEpoch = {1, 1, 1904, 0, 0, 0};

// --- HFS records ---

void DecodeHfsFolder(const uint8_t* r, CatalogFolderInfo* f) {
  // The type at bytes 0 and 1 is stored by the caller. Permissions and text encoding have no place
  // in an HFS folder, so they keep the zeros of ClearRecordPart.
  f->flags = ReadBE16(r + 2);
  f->valence = ReadBE16(r + 4);
  f->folderID = ReadBE32(r + 6);
  f->createDate = DecodeLocalDate(r + 10);
  f->contentModDate = DecodeLocalDate(r + 14);
  f->backupDate = DecodeLocalDate(r + 18);
  DecodeDInfo(r + 22, &f->userInfo);
  DecodeDXInfo(r + 38, &f->finderInfo);
  for (int i = 0; i < 4; ++i) f->reserved[i] = ReadBE32(r + 54 + i * 4);
  f->accessDate = kEpoch;
  // HFS keeps no separate attribute date, so the content date stands in. The encoder writes
  // neither this nor the access date.
  f->attributeModDate = f->contentModDate;
}

void EncodeHfsFolder(uint8_t* r, const CatalogFolderInfo& f) {
  WriteBE16(r, f.recordType);
  WriteBE16(r + 2, f.flags);
  WriteBE16(r + 4, static_cast<uint16_t>(f.valence));
  WriteBE32(r + 6, f.folderID);
  EncodeLocalDate(r + 10, f.createDate);
  EncodeLocalDate(r + 14, f.contentModDate);
  EncodeLocalDate(r + 18, f.backupDate);
  EncodeDInfo(r + 22, f.userInfo);
  EncodeDXInfo(r + 38, f.finderInfo);
  for (int i = 0; i < 4; ++i) WriteBE32(r + 54 + i * 4, f.reserved[i]);
}

void DecodeHfsFork(const uint8_t* logical, const uint8_t* physical, const uint8_t* extents,
                   uint16_t clumpSize, uint32_t blockSize, ForkInfo* fork) {
  fork->logicalSizeHigh = 0;
  fork->logicalSizeLow = ReadBE32(logical);
  // HFS records the physical length in bytes. With 4096-byte blocks, 12288 becomes 3 blocks, and a
  // remainder is dropped. A zero block size gives 0 blocks instead of a division by zero.
  fork->totalBlocks = blockSize != 0 ? ReadBE32(physical) / blockSize : 0;
  fork->clumpSize = clumpSize;
  DecodeHfsExtentRecord(extents, fork->extents);
}

void DecodeHfsFile(const uint8_t* r, uint32_t blockSize, CatalogFileInfo* f) {
  f->flags = r[2];
  f->hfsFileType = r[3];
  DecodeFInfo(r + 4, &f->userInfo);
  f->fileID = ReadBE32(r + 20);
  f->hfsDataStartBlock = ReadBE16(r + 24);
  f->hfsRsrcStartBlock = ReadBE16(r + 34);
  f->createDate = DecodeLocalDate(r + 44);
  f->contentModDate = DecodeLocalDate(r + 48);
  f->backupDate = DecodeLocalDate(r + 52);
  DecodeFXInfo(r + 56, &f->finderInfo);
  // The record has a single clump size, so both forks receive the same value.
  const uint16_t clumpSize = ReadBE16(r + 72);
  DecodeHfsFork(r + 26, r + 30, r + 74, clumpSize, blockSize, &f->dataFork);
  DecodeHfsFork(r + 36, r + 40, r + 86, clumpSize, blockSize, &f->resourceFork);
  f->reserved2 = ReadBE32(r + 98);
  f->accessDate = kEpoch;
  f->attributeModDate = f->contentModDate;
}

void EncodeHfsFile(uint8_t* r, const CatalogFileInfo& f, uint32_t blockSize) {
  WriteBE16(r, f.recordType);
  r[2] = static_cast<uint8_t>(f.flags);
  r[3] = f.hfsFileType;
  EncodeFInfo(r + 4, f.userInfo);
  WriteBE32(r + 20, f.fileID);
  WriteBE16(r + 24, f.hfsDataStartBlock);
  WriteBE32(r + 26, f.dataFork.logicalSizeLow);
  // Undoes the division made in decoding: 3 blocks of 4096 give 12288 again. The block size must
  // therefore be the one used to decode, or the physical length on disk changes. The product is
  // held in 32 bits.
  WriteBE32(r + 30, f.dataFork.totalBlocks * blockSize);
  WriteBE16(r + 34, f.hfsRsrcStartBlock);
  WriteBE32(r + 36, f.resourceFork.logicalSizeLow);
  WriteBE32(r + 40, f.resourceFork.totalBlocks * blockSize);
  EncodeLocalDate(r + 44, f.createDate);
  EncodeLocalDate(r + 48, f.contentModDate);
  EncodeLocalDate(r + 52, f.backupDate);
  EncodeFXInfo(r + 56, f.finderInfo);
  // One field serves both forks, and it is filled from the data fork. A clump size changed only in
  // the resource fork does not reach the disk.
  WriteBE16(r + 72, static_cast<uint16_t>(f.dataFork.clumpSize));
  EncodeHfsExtentRecord(r + 74, f.dataFork.extents);
  EncodeHfsExtentRecord(r + 86, f.resourceFork.extents);
  WriteBE32(r + 98, f.reserved2);
}

void DecodeHfsThread(const uint8_t* r, CatalogThreadInfo* t) {
  t->reserved1 = ReadBE32(r + 2);
  t->reserved2 = ReadBE32(r + 6);
  t->parentID = ReadBE32(r + 10);
  // The 32 bytes travel raw; the length seen by callers obeys the key rule.
  std::memcpy(t->name.hfs, r + 14, 32);
  // The terminator sits after the length byte and 31 characters, so the buffer needs at least 33
  // bytes.
  t->name.hfs[32] = 0;
  // A length byte of 40 gives nameLength 0, yet name.hfs[0] still holds 40. Code that walks the
  // name should go by nameLength.
  t->nameLength = r[14] <= kHfsNameMax ? r[14] : 0;
  t->nameKind = kNameKindHfs;
}

void EncodeHfsThread(uint8_t* r, const CatalogThreadInfo& t) {
  WriteBE16(r, t.recordType);
  WriteBE32(r + 2, t.reserved1);
  WriteBE32(r + 6, t.reserved2);
  WriteBE32(r + 10, t.parentID);
  // Copies the raw 32 bytes back, length byte and any bytes behind the name included, so an
  // untouched thread is written as it was read. nameLength is not consulted: a rename has to
  // change name.hfs itself.
  std::memcpy(r + 14, t.name.hfs, 32);
}

// --- HFS+ records ---

void DecodeHfsPlusFolder(const uint8_t* r, CatalogFolderInfo* f) {
  f->flags = ReadBE16(r + 2);
  f->valence = ReadBE32(r + 4);
  f->folderID = ReadBE32(r + 8);
  f->createDate = DecodeGmtDate(r + 12);
  f->contentModDate = DecodeGmtDate(r + 16);
  f->attributeModDate = DecodeGmtDate(r + 20);
  f->accessDate = DecodeGmtDate(r + 24);
  f->backupDate = DecodeGmtDate(r + 28);
  for (int i = 0; i < 4; ++i) f->permissions[i] = ReadBE32(r + 32 + i * 4);
  DecodeDInfo(r + 48, &f->userInfo);
  DecodeDXInfo(r + 64, &f->finderInfo);
  f->textEncoding = ReadBE32(r + 80);
  // HFS+ has one reserved word here where HFS has four; the other three elements stay zero from
  // the clear.
  f->reserved[0] = ReadBE32(r + 84);
}

void EncodeHfsPlusFolder(uint8_t* r, const CatalogFolderInfo& f) {
  WriteBE16(r, f.recordType);
  WriteBE16(r + 2, f.flags);
  WriteBE32(r + 4, f.valence);
  WriteBE32(r + 8, f.folderID);
  EncodeGmtDate(r + 12, f.createDate);
  EncodeGmtDate(r + 16, f.contentModDate);
  EncodeGmtDate(r + 20, f.attributeModDate);
  EncodeGmtDate(r + 24, f.accessDate);
  EncodeGmtDate(r + 28, f.backupDate);
  for (int i = 0; i < 4; ++i) WriteBE32(r + 32 + i * 4, f.permissions[i]);
  EncodeDInfo(r + 48, f.userInfo);
  EncodeDXInfo(r + 64, f.finderInfo);
  WriteBE32(r + 80, f.textEncoding);
  WriteBE32(r + 84, f.reserved[0]);
}

void DecodeHfsPlusFile(const uint8_t* r, CatalogFileInfo* f) {
  f->flags = ReadBE16(r + 2);
  // Reserved words are carried along so that rewriting the record puts back what was on disk. The
  // HFS-only fields, the file type and the two start blocks, stay zero.
  f->reserved1 = ReadBE32(r + 4);
  f->fileID = ReadBE32(r + 8);
  f->createDate = DecodeGmtDate(r + 12);
  f->contentModDate = DecodeGmtDate(r + 16);
  f->attributeModDate = DecodeGmtDate(r + 20);
  f->accessDate = DecodeGmtDate(r + 24);
  f->backupDate = DecodeGmtDate(r + 28);
  for (int i = 0; i < 4; ++i) f->permissions[i] = ReadBE32(r + 32 + i * 4);
  DecodeFInfo(r + 48, &f->userInfo);
  DecodeFXInfo(r + 64, &f->finderInfo);
  f->textEncoding = ReadBE32(r + 80);
  f->reserved2 = ReadBE32(r + 84);
  DecodeForkData(r + 88, &f->dataFork);
  // Each fork takes 80 bytes, which puts the resource fork at 88 + 80 = 168.
  DecodeForkData(r + 168, &f->resourceFork);
}

void EncodeHfsPlusFile(uint8_t* r, const CatalogFileInfo& f) {
  WriteBE16(r, f.recordType);
  WriteBE16(r + 2, f.flags);
  WriteBE32(r + 4, f.reserved1);
  WriteBE32(r + 8, f.fileID);
  EncodeGmtDate(r + 12, f.createDate);
  EncodeGmtDate(r + 16, f.contentModDate);
  EncodeGmtDate(r + 20, f.attributeModDate);
  EncodeGmtDate(r + 24, f.accessDate);
  EncodeGmtDate(r + 28, f.backupDate);
  for (int i = 0; i < 4; ++i) WriteBE32(r + 32 + i * 4, f.permissions[i]);
  EncodeFInfo(r + 48, f.userInfo);
  EncodeFXInfo(r + 64, f.finderInfo);
  WriteBE32(r + 80, f.textEncoding);
  WriteBE32(r + 84, f.reserved2);
  EncodeForkData(r + 88, f.dataFork);
  EncodeForkData(r + 168, f.resourceFork);
}

// The caller has checked that the fixed part fits in `available` bytes.
bool DecodeHfsPlusThread(const uint8_t* r, uint32_t available, CatalogThreadInfo* t) {
  t->reserved1 = ReadBE16(r + 2);
  t->reserved2 = 0;
  t->parentID = ReadBE32(r + 4);
  uint32_t length = ReadBE16(r + 8);
  // Cutting to the format's maximum does not count as incomplete: a length of 300 with enough
  // bytes behind it becomes 255 and the result is still true.
  if (length > kHfsPlusNameMax) length = kHfsPlusNameMax;
  bool complete = true;
  // Whole UTF-16 units that fit after the fixed part. With 16 bytes there, room is 8, so a name of
  // 20 units is cut to 8 and the result is false. The subtraction would wrap if the caller had not
  // checked the fixed part.
  const uint32_t room = (available - kHfsPlusThreadRecordBaseSize) / 2;
  if (length > room) {
    length = room;
    complete = false;
  }
  t->name.hfsPlus[0] = static_cast<uint16_t>(length);
  for (uint32_t i = 0; i < length; ++i) t->name.hfsPlus[1 + i] = ReadBE16(r + 10 + i * 2);
  t->name.hfsPlus[1 + length] = 0;
  t->nameLength = static_cast<uint16_t>(length);
  t->nameKind = kNameKindHfsPlus;
  return complete;
}

void EncodeHfsPlusThread(uint8_t* r, const CatalogThreadInfo& t) {
  WriteBE16(r, t.recordType);
  WriteBE16(r + 2, static_cast<uint16_t>(t.reserved1));
  WriteBE32(r + 4, t.parentID);
  // The count comes from the buffer's first element, not from nameLength. Above 255 it is cut to
  // 255, unlike in the key encoder, which then writes an empty name.
  uint16_t length = t.name.hfsPlus[0];
  if (length > kHfsPlusNameMax) length = kHfsPlusNameMax;
  WriteBE16(r + 8, length);
  for (uint32_t i = 0; i < length; ++i) WriteBE16(r + 10 + i * 2, t.name.hfsPlus[1 + i]);
}

uint16_t HfsRecordSize(uint16_t recordType) {
  switch (recordType) {
    case kHfsFolderRecord:
      return kHfsFolderRecordSize;
    case kHfsFileRecord:
      return kHfsFileRecordSize;
    case kHfsFolderThreadRecord:
    case kHfsFileThreadRecord:
      return kHfsThreadRecordSize;
    default:
      // Zero marks a type this format does not know; the record decoder tests for it before it
      // touches the record part.
      return 0;
  }
}

// Fixed part only for threads; the name follows.
uint16_t HfsPlusRecordSize(uint16_t recordType) {
  switch (recordType) {
    case kHfsPlusFolderRecord:
      return kHfsPlusFolderRecordSize;
    case kHfsPlusFileRecord:
      return kHfsPlusFileRecordSize;
    case kHfsPlusFolderThreadRecord:
    case kHfsPlusFileThreadRecord:
      return kHfsPlusThreadRecordBaseSize;
    default:
      return 0;
  }
}

}  // namespace

bool DecodeHfsCatalogKey(const uint8_t* src, uint32_t available, CatalogKeyInfo* key) {
  if (available < kHfsCatalogKeyMinSize) {
    ClearKey(key, kNameKindHfs);
    return false;
  }
  key->keyLength = src[0];
  key->reserved = src[1];
  key->parentID = ReadBE32(src + 2);
  // The length byte does not count itself: a 3-character name has keyLength 9 and needs 10 bytes.
  // This length and the name's are each held against the available bytes, not against each other.
  bool complete = 1u + key->keyLength <= available;
  uint32_t length = src[6];
  if (length > kHfsNameMax) length = 0;
  if (kHfsCatalogKeyMinSize + length > available) {
    // Cannot wrap, since shorter input was turned away at the top.
    length = available - kHfsCatalogKeyMinSize;
    complete = false;
  }
  key->name.hfs[0] = static_cast<uint8_t>(length);
  std::memcpy(key->name.hfs + 1, src + 7, length);
  key->name.hfs[1 + length] = 0;
  key->nameLength = static_cast<uint16_t>(length);
  key->nameKind = kNameKindHfs;
  return complete;
}

bool DecodeHfsPlusCatalogKey(const uint8_t* src, uint32_t available, CatalogKeyInfo* key) {
  if (available < kHfsPlusCatalogKeyMinSize) {
    ClearKey(key, kNameKindHfsPlus);
    return false;
  }
  key->keyLength = ReadBE16(src);
  // An HFS+ key has a two-byte length and no reserved byte, so the field is only given a defined
  // value.
  key->reserved = 0;
  key->parentID = ReadBE32(src + 2);
  // The two length bytes are not counted in keyLength: 5 units give 6 + 10 = 16, or 18 bytes in
  // all. The sum is made in 32 bits, so even 65535 does not wrap.
  bool complete = 2u + key->keyLength <= available;
  uint32_t length = ReadBE16(src + 6);
  if (length > kHfsPlusNameMax) length = kHfsPlusNameMax;
  const uint32_t room = (available - kHfsPlusCatalogKeyMinSize) / 2;
  if (length > room) {
    length = room;
    complete = false;
  }
  key->name.hfsPlus[0] = static_cast<uint16_t>(length);
  for (uint32_t i = 0; i < length; ++i) key->name.hfsPlus[1 + i] = ReadBE16(src + 8 + i * 2);
  key->name.hfsPlus[1 + length] = 0;
  key->nameLength = static_cast<uint16_t>(length);
  key->nameKind = kNameKindHfsPlus;
  return complete;
}

uint16_t EncodeHfsCatalogKey(uint8_t* dst, CatalogKeyInfo* key) {
  uint8_t length = key->name.hfs[0];
  if (length > kHfsNameMax) length = 0;
  // The 6 covers the reserved byte, the parent ID and the name length. Three characters give 9,
  // and 10 bytes are written.
  key->keyLength = static_cast<uint16_t>(6 + length);
  dst[0] = static_cast<uint8_t>(key->keyLength);
  dst[1] = key->reserved;
  WriteBE32(dst + 2, key->parentID);
  dst[6] = length;
  std::memcpy(dst + 7, key->name.hfs + 1, length);
  return static_cast<uint16_t>(1 + key->keyLength);
}

uint16_t EncodeHfsPlusCatalogKey(uint8_t* dst, CatalogKeyInfo* key) {
  uint16_t length = key->name.hfsPlus[0];
  if (length > kHfsPlusNameMax) length = 0;
  key->keyLength = static_cast<uint16_t>(6 + 2 * length);
  WriteBE16(dst, key->keyLength);
  WriteBE32(dst + 2, key->parentID);
  WriteBE16(dst + 6, length);
  for (uint32_t i = 0; i < length; ++i) WriteBE16(dst + 8 + i * 2, key->name.hfsPlus[1 + i]);
  return static_cast<uint16_t>(2 + key->keyLength);
}

bool DecodeHfsCatalogRecord(const uint8_t* src, uint32_t available, uint32_t blockSize, CatalogEntry* entry) {
  // The key has to be decoded first, as the second test uses its length. That test asks for two
  // bytes past the key, enough to read the record type. On failure the clear leaves no fields of
  // an earlier record in the entry.
  if (!DecodeHfsCatalogKey(src, available, &entry->key) ||
      HfsCatalogRecordOffset(entry->key.keyLength) + 2 > available) {
    ClearRecordPart(entry);
    return false;
  }
  const uint32_t offset = HfsCatalogRecordOffset(entry->key.keyLength);
  const uint8_t* r = src + offset;
  const uint16_t recordType = ReadBE16(r);
  const uint16_t size = HfsRecordSize(recordType);
  // Returns before the clear, so the variant may still hold an earlier record's fields; callers
  // must look at recordType before using them.
  if (size == 0) {
    entry->recordType = recordType;
    return true;
  }
  // The clear wipes recordType too, so the type is stored only after the size check has passed. A
  // record that is cut short thus leaves type 0 behind.
  ClearRecordPart(entry);
  if (offset + size > available) return false;
  entry->recordType = recordType;
  switch (recordType) {
    case kHfsFolderRecord:
      DecodeHfsFolder(r, &entry->folder);
      break;
    case kHfsFileRecord:
      DecodeHfsFile(r, blockSize, &entry->file);
      break;
    // Only the two thread types get here, because unknown ones returned above with size 0.
    default:
      DecodeHfsThread(r, &entry->thread);
      break;
  }
  return true;
}

bool DecodeHfsPlusCatalogRecord(const uint8_t* src, uint32_t available, CatalogEntry* entry) {
  if (!DecodeHfsPlusCatalogKey(src, available, &entry->key) ||
      HfsPlusCatalogRecordOffset(entry->key.keyLength) + 2 > available) {
    ClearRecordPart(entry);
    return false;
  }
  const uint32_t offset = HfsPlusCatalogRecordOffset(entry->key.keyLength);
  const uint8_t* r = src + offset;
  const uint16_t recordType = ReadBE16(r);
  const uint16_t size = HfsPlusRecordSize(recordType);
  if (size == 0) {
    entry->recordType = recordType;
    return true;
  }
  ClearRecordPart(entry);
  if (offset + size > available) return false;
  entry->recordType = recordType;
  switch (recordType) {
    case kHfsPlusFolderRecord:
      DecodeHfsPlusFolder(r, &entry->folder);
      return true;
    case kHfsPlusFileRecord:
      DecodeHfsPlusFile(r, &entry->file);
      return true;
    default:
      // The size check above guarantees the fixed part that the thread decoder subtracts. Its
      // result is passed on, so a cut name returns false with the type and the shortened name in
      // place.
      return DecodeHfsPlusThread(r, available - offset, &entry->thread);
  }
}

void EncodeHfsCatalogRecord(uint8_t* dst, CatalogEntry* entry, uint32_t blockSize, uint16_t* length) {
  // Must run before the offset is taken, since it replaces keyLength with the value for the
  // current name. A 4-character name gives keyLength 10 and 11 bytes, and the record starts at the
  // even offset 12.
  EncodeHfsCatalogKey(dst, &entry->key);
  const uint32_t offset = HfsCatalogRecordOffset(entry->key.keyLength);
  uint8_t* r = dst + offset;
  // The entry's recordType picks the layout, while the helper writes the variant's own. The
  // decoders set only the entry's, so this relies on both being the same storage.
  switch (entry->recordType) {
    case kHfsFolderRecord:
      EncodeHfsFolder(r, entry->folder);
      break;
    case kHfsFileRecord:
      EncodeHfsFile(r, entry->file, blockSize);
      break;
    case kHfsFolderThreadRecord:
    case kHfsFileThreadRecord:
      EncodeHfsThread(r, entry->thread);
      break;
    default:
      break;
  }
  *length = static_cast<uint16_t>(offset + HfsRecordSize(entry->recordType));
}

void EncodeHfsPlusCatalogRecord(uint8_t* dst, CatalogEntry* entry, uint16_t* length) {
  EncodeHfsPlusCatalogKey(dst, &entry->key);
  const uint32_t offset = HfsPlusCatalogRecordOffset(entry->key.keyLength);
  uint8_t* r = dst + offset;
  uint16_t size = 0;
  switch (entry->recordType) {
    case kHfsPlusFolderRecord:
      EncodeHfsPlusFolder(r, entry->folder);
      size = kHfsPlusFolderRecordSize;
      break;
    case kHfsPlusFileRecord:
      EncodeHfsPlusFile(r, entry->file);
      size = kHfsPlusFileRecordSize;
      break;
    case kHfsPlusFolderThreadRecord:
    case kHfsPlusFileThreadRecord:
      EncodeHfsPlusThread(r, entry->thread);
      // For a 5-unit name the caller adds 2 + 10 = 12 bytes to the returned length.
      size = kHfsPlusThreadRecordCountedSize;
      break;
    default:
      break;
  }
  *length = static_cast<uint16_t>(offset + size);
}
