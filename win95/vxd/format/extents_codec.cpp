/*
 * Converts extents-overflow records between their big-endian disk bytes and ExtentsEntry, once for
 * HFS and once for HFS+. Each entry function runs the key function of its format, then gives the
 * bytes right after the key to the extent-record codec. The two formats differ in field widths, so
 * their offsets cannot be shared.
 */
#include "format/extents_codec.h"

#include "format/endian.h"
#include "format/fork_codec.h"

void DecodeHfsExtentsKey(const uint8_t* src, ExtentsEntry* entry) {
  entry->keyLength = src[0];
  entry->forkType = src[1];
  entry->fileID = ReadBE32(src + 2);
  entry->startBlock = ReadBE16(src + 6);
}

void EncodeHfsExtentsKey(uint8_t* dst, ExtentsEntry* entry) {
  entry->keyLength = kHfsExtentsKeyLength;
  // The length byte does not count itself: 1 + 4 + 2 = 7 of the key's 8 bytes.
  dst[0] = static_cast<uint8_t>(kHfsExtentsKeyLength);
  dst[1] = entry->forkType;
  WriteBE32(dst + 2, entry->fileID);
  WriteBE16(dst + 6, static_cast<uint16_t>(entry->startBlock));
}

void DecodeHfsPlusExtentsKey(const uint8_t* src, ExtentsEntry* entry) {
  entry->keyLength = ReadBE16(src);
  entry->forkType = src[2];
  entry->fileID = ReadBE32(src + 4);
  entry->startBlock = ReadBE32(src + 8);
}

void EncodeHfsPlusExtentsKey(uint8_t* dst, ExtentsEntry* entry) {
  entry->keyLength = kHfsPlusExtentsKeyLength;
  WriteBE16(dst, kHfsPlusExtentsKeyLength);
  dst[2] = entry->forkType;
  // Pad byte, cleared so that no stale buffer content is stored; it counts in the length: 1 + 1 +
  // 4 + 4 = 10.
  dst[3] = 0;
  WriteBE32(dst + 4, entry->fileID);
  WriteBE32(dst + 8, entry->startBlock);
}

void DecodeHfsExtentsEntry(const uint8_t* src, ExtentsEntry* entry) {
  DecodeHfsExtentsKey(src, entry);
  // Later code may walk all eight slots; stale ones must not look like extents.
  for (uint32_t i = kHfsExtentsPerRecord; i < kExtentsPerRecord; ++i) entry->extents[i] = {};
  // Fills slots 0-2 only, hence the clearing above.
  DecodeHfsExtentRecord(src + 8, entry->extents);
}

void EncodeHfsExtentsEntry(uint8_t* dst, ExtentsEntry* entry) {
  EncodeHfsExtentsKey(dst, entry);
  EncodeHfsExtentRecord(dst + 8, entry->extents);
}

void DecodeHfsPlusExtentsEntry(const uint8_t* src, ExtentsEntry* entry) {
  DecodeHfsPlusExtentsKey(src, entry);
  DecodeHfsPlusExtentRecord(src + 12, entry->extents);
}

void EncodeHfsPlusExtentsEntry(uint8_t* dst, ExtentsEntry* entry) {
  EncodeHfsPlusExtentsKey(dst, entry);
  EncodeHfsPlusExtentRecord(dst + 12, entry->extents);
}
