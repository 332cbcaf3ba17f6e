// Extents-overflow leaf records, key and data together. The encoders always
// write the standard key length (7 for HFS, 10 for HFS+) and store it back.
// Buffers hold at least kHfsExtentsRecordSize / kHfsPlusExtentsRecordSize
// bytes, or the key size for the key-only calls.
#pragma once
#include <cstdint>

#include "format/records.h"

// Slots 3-7 of an HFS record come out zero.
void DecodeHfsExtentsEntry(const uint8_t* src, ExtentsEntry* entry);
void EncodeHfsExtentsEntry(uint8_t* dst, ExtentsEntry* entry);
void DecodeHfsPlusExtentsEntry(const uint8_t* src, ExtentsEntry* entry);
void EncodeHfsPlusExtentsEntry(uint8_t* dst, ExtentsEntry* entry);

// The key alone (index records): keyLength, forkType, fileID, startBlock;
// the extents are not touched. The HFS key is 8 bytes, the HFS+ key 12.
void DecodeHfsExtentsKey(const uint8_t* src, ExtentsEntry* entry);
void EncodeHfsExtentsKey(uint8_t* dst, ExtentsEntry* entry);
void DecodeHfsPlusExtentsKey(const uint8_t* src, ExtentsEntry* entry);
void EncodeHfsPlusExtentsKey(uint8_t* dst, ExtentsEntry* entry);
