// Apple partition map entries, one per 512-byte block; read only.
#pragma once
#include <cstdint>

#include "format/records.h"

// The type text starting with these nine bytes marks an HFS partition.
constexpr char kAppleHfsPartitionType[] = "Apple_HFS";

// src holds at least the first 80 bytes of the entry.
void DecodePartitionMapEntry(const uint8_t* src, PartitionMapEntryInfo* entry);

// A whole entry: the fields above, the name, pmLgDataStart 0 and pmDataCnt
// the partition's length, and the status flags; the rest of the 512 bytes zero.
void EncodePartitionMapEntry(uint8_t* dst, const PartitionMapEntryInfo& entry, const char* name,
                             uint32_t status);
// Block 0 of a partitioned disk: signature, block size and count, no drivers;
// the rest of the 512 bytes zero.
void EncodeDriverDescriptor(uint8_t* dst, uint16_t blockSize, uint32_t blockCount);
