/*
 * Translates partition map blocks between big-endian disk bytes and host-order values at fixed
 * offsets; signatures and ranges are left for the caller to check.
 */
#include "format/partition_codec.h"

#include <cstring>

#include "format/endian.h"

void DecodePartitionMapEntry(const uint8_t* src, PartitionMapEntryInfo* entry) {
  entry->signature = ReadBE16(src);
  entry->mapBlockCount = ReadBE32(src + 4);
  entry->partitionStart = ReadBE32(src + 8);
  entry->partitionBlockCount = ReadBE32(src + 12);
  std::memcpy(entry->partitionType, src + 48, 32);
  // The type may fill all 32 bytes on disk with no terminator, so this extra zero ends it.
  entry->partitionType[32] = 0;
}

void EncodePartitionMapEntry(uint8_t* dst, const PartitionMapEntryInfo& entry, const char* name,
                             uint32_t status) {
  std::memset(dst, 0, kPartitionMapEntrySize);
  WriteBE16(dst, entry.signature);
  WriteBE32(dst + 4, entry.mapBlockCount);
  WriteBE32(dst + 8, entry.partitionStart);
  WriteBE32(dst + 12, entry.partitionBlockCount);
  // Copying at most 31 bytes leaves the 32nd at the zero set by the memset, so a longer name is
  // cut but still terminated.
  std::strncpy(reinterpret_cast<char*>(dst + 16), name, 31);
  std::memcpy(dst + 48, entry.partitionType, 32);
  WriteBE32(dst + 84, entry.partitionBlockCount);
  WriteBE32(dst + 88, status);
}

void EncodeDriverDescriptor(uint8_t* dst, uint16_t blockSize, uint32_t blockCount) {
  std::memset(dst, 0, kPartitionMapEntrySize);
  WriteBE16(dst, kDriverDescriptorSignature);
  WriteBE16(dst + 2, blockSize);
  WriteBE32(dst + 4, blockCount);
}
