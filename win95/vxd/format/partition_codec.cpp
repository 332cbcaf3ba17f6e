#include "format/partition_codec.h"

#include <cstring>

#include "format/endian.h"

void DecodePartitionMapEntry(const uint8_t* src, PartitionMapEntryInfo* entry) {
  entry->signature = ReadBE16(src);
  entry->mapBlockCount = ReadBE32(src + 4);
  entry->partitionStart = ReadBE32(src + 8);
  entry->partitionBlockCount = ReadBE32(src + 12);
  std::memcpy(entry->partitionType, src + 48, 32);
  entry->partitionType[32] = 0;
}
