// The HFS master directory block and the HFS Plus volume header, both at byte
// 1024 of the volume, decoded into and encoded from one VolumeHeaderInfo.
// Buffers hold at least kMdbSize / kHfsPlusVolumeHeaderSize bytes.
#pragma once
#include <cstdint>

#include "format/records.h"

// Clears the whole record first: fields HFS has no source for stay zero.
void DecodeMdb(const uint8_t* src, VolumeHeaderInfo* header);
// Writes the 162 MDB bytes; the rest of the block is left as it was.
void EncodeMdb(uint8_t* dst, const VolumeHeaderInfo& header);

// Clears the HFS-only fields.
void DecodeHfsPlusVolumeHeader(const uint8_t* src, VolumeHeaderInfo* header);
void EncodeHfsPlusVolumeHeader(uint8_t* dst, const VolumeHeaderInfo& header);
