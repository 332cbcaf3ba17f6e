// Building blocks of the larger codecs: HFS+ fork data, HFS and HFS+ extent
// records, Finder information. Each takes a pointer to the on-disk bytes,
// which the caller guarantees hold the whole structure.
#pragma once
#include <cstdint>

#include "format/records.h"

void DecodeForkData(const uint8_t* src, ForkInfo* fork);
void EncodeForkData(uint8_t* dst, const ForkInfo& fork);

// Widens three 16-bit descriptors into slots 0-2; slots 3-7 are not touched.
void DecodeHfsExtentRecord(const uint8_t* src, ExtentInfo* extents);
// Writes the low 16 bits of slots 0-2.
void EncodeHfsExtentRecord(uint8_t* dst, const ExtentInfo* extents);
void DecodeHfsPlusExtentRecord(const uint8_t* src, ExtentInfo* extents);
void EncodeHfsPlusExtentRecord(uint8_t* dst, const ExtentInfo* extents);

void DecodeFInfo(const uint8_t* src, FInfo* info);
void EncodeFInfo(uint8_t* dst, const FInfo& info);
void DecodeFXInfo(const uint8_t* src, FXInfo* info);
void EncodeFXInfo(uint8_t* dst, const FXInfo& info);
void DecodeDInfo(const uint8_t* src, DInfo* info);
void EncodeDInfo(uint8_t* dst, const DInfo& info);
void DecodeDXInfo(const uint8_t* src, DXInfo* info);
void EncodeDXInfo(uint8_t* dst, const DXInfo& info);
