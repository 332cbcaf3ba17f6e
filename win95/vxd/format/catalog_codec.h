// Catalog keys and leaf records of both formats. Records are variable length
// and come from nodes a hostile disk controls, so the decoders take the
// number of bytes available at src and never read past it.
#pragma once
#include <cstdint>

#include "format/records.h"

// Keys. A name length above the format's maximum is taken as empty (HFS) or
// cut to 255 units (HFS+). Returns false when the key (its declared length
// or its name) runs past the available bytes; the name is then cut to what
// lies inside them.
bool DecodeHfsCatalogKey(const uint8_t* src, uint32_t available, CatalogKeyInfo* key);
bool DecodeHfsPlusCatalogKey(const uint8_t* src, uint32_t available, CatalogKeyInfo* key);

// Write the key with the length taken from the name buffer's first element
// (0 when above 31 for HFS, above 255 for HFS+), store the recomputed
// keyLength back and return the bytes written, length field included.
uint16_t EncodeHfsCatalogKey(uint8_t* dst, CatalogKeyInfo* key);
uint16_t EncodeHfsPlusCatalogKey(uint8_t* dst, CatalogKeyInfo* key);

// Offset of the record data from the key start.
inline uint32_t HfsCatalogRecordOffset(uint16_t keyLength) {
  return (1u + keyLength + 1u) & ~1u;
}
inline uint32_t HfsPlusCatalogRecordOffset(uint16_t keyLength) {
  return (2u + keyLength + 1u) & ~1u;
}

// Decode the key, then the record after it. HFS needs the allocation block
// size to turn physical lengths into block counts. An unknown recordType is
// stored in recordType and the rest of the record part is left untouched.
// Returns false when the key or the record runs past the available bytes;
// recordType is then 0 unless only a thread's name was cut short.
bool DecodeHfsCatalogRecord(const uint8_t* src, uint32_t available, uint32_t blockSize, CatalogEntry* entry);
bool DecodeHfsPlusCatalogRecord(const uint8_t* src, uint32_t available, CatalogEntry* entry);

// Encode key and record (dst has room for kHfsCatalogRecordMaxEncoded /
// kHfsPlusCatalogRecordMaxEncoded bytes). *length is the key part, rounded
// up to even for HFS, plus the record size; for an HFS+ thread that is
// kHfsPlusThreadRecordCountedSize and the caller adds 2 + 2 x name length for
// the name, which is written all the same. An unknown recordType writes the
// key alone and counts only the key part.
void EncodeHfsCatalogRecord(uint8_t* dst, CatalogEntry* entry, uint32_t blockSize, uint16_t* length);
void EncodeHfsPlusCatalogRecord(uint8_t* dst, CatalogEntry* entry, uint16_t* length);
