// Apple partition map entries, one per 512-byte block; read only.
#pragma once
#include <cstdint>

#include "format/records.h"

// The type text starting with these nine bytes marks an HFS partition.
constexpr char kAppleHfsPartitionType[] = "Apple_HFS";

// src holds at least the first 80 bytes of the entry.
void DecodePartitionMapEntry(const uint8_t* src, PartitionMapEntryInfo* entry);
