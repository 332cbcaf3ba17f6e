/*
 * Moves volume headers between their big-endian disk bytes and one host-order record, field by
 * field at fixed offsets. Both formats fill the same record, with the 16-bit HFS counts widened to
 * the 32-bit fields HFS Plus uses. Decoding validates nothing: signatures, sizes and counts come
 * through as read, so a caller has to check them before relying on them. Each encoder uses the
 * same offsets as its decoder, so an offset changed in one must change in the other.
 */
#include "format/volume_header_codec.h"

#include <cstring>

#include "format/date_codec.h"
#include "format/endian.h"
#include "format/fork_codec.h"

namespace {

// The MDB keeps only a B-tree file's size in bytes; its block count follows.
void DecodeHfsTreeFork(const uint8_t* sizeField, const uint8_t* extentField, uint32_t clumpSize,
                       uint32_t blockSize, ForkInfo* fork) {
  // Only the low size word is set. The high word stays zero because DecodeMdb has cleared the
  // record, so this has to run after that memset.
  fork->logicalSizeLow = ReadBE32(sizeField);
  fork->clumpSize = clumpSize;
  // LocateVolume decodes a block before checking that it is an MDB, so a zero block size can
  // arrive here and must not reach the division; the count then stays 0. Otherwise a size of 24576
  // with 2048-byte blocks gives 12, and a remainder is dropped.
  if (blockSize != 0) fork->totalBlocks = fork->logicalSizeLow / blockSize;
  DecodeHfsExtentRecord(extentField, fork->extents);
}

}  // namespace

void DecodeMdb(const uint8_t* src, VolumeHeaderInfo* header) {
  std::memset(header, 0, sizeof(*header));
  header->signature = ReadBE16(src);
  header->createDate = DecodeLocalDate(src + 2);
  header->modifyDate = DecodeLocalDate(src + 6);
  // The MDB holds 16 attribute bits, so the upper half of the record's word is zero, and EncodeMdb
  // writes back just the low half.
  header->attributes = ReadBE16(src + 10);
  header->rootFileCount = ReadBE16(src + 12);
  header->bitmapStart = ReadBE16(src + 14);
  header->nextAllocation = ReadBE16(src + 16);
  header->totalBlocks = ReadBE16(src + 18);
  header->blockSize = ReadBE32(src + 20);
  header->hfsClumpSize = ReadBE32(src + 24);
  header->firstAllocBlock = ReadBE16(src + 28);
  header->nextCatalogID = ReadBE32(src + 30);
  header->freeBlocks = ReadBE16(src + 34);
  uint8_t nameLength = src[36];
  // The length byte comes from disk and could be as high as 255. Capping it at 27 keeps the copy
  // within the name field, bytes 37 to 63, and within volumeName, whose remaining bytes are
  // already zero.
  if (nameLength > kMdbVolumeNameMax) nameLength = kMdbVolumeNameMax;
  header->volumeName[0] = nameLength;
  std::memcpy(header->volumeName + 1, src + 37, nameLength);
  header->backupDate = DecodeLocalDate(src + 64);
  header->backupSequence = ReadBE16(src + 68);
  header->writeCount = ReadBE32(src + 70);
  header->rootFolderCount = ReadBE16(src + 82);
  header->fileCount = ReadBE32(src + 84);
  header->folderCount = ReadBE32(src + 88);
  std::memcpy(header->finderInfo, src + 92, 32);
  header->embeddedSignature = ReadBE16(src + 124);
  header->embeddedStart = ReadBE16(src + 126);
  header->embeddedCount = ReadBE16(src + 128);
  // The helper divides by blockSize, so that field must be decoded before these calls. The layout
  // is tight: the extents at 134 take 12 bytes up to the catalog size at 146, and those at 150 end
  // at 162, the size of the MDB.
  DecodeHfsTreeFork(src + 130, src + 134, ReadBE32(src + 74), header->blockSize, &header->extentsFile);
  DecodeHfsTreeFork(src + 146, src + 150, ReadBE32(src + 78), header->blockSize, &header->catalogFile);
}

// The block counts of the two tree files are not stored, since decoding derives them again from
// the byte size and the block size.
void EncodeMdb(uint8_t* dst, const VolumeHeaderInfo& header) {
  WriteBE16(dst, header.signature);
  EncodeLocalDate(dst + 2, header.createDate);
  EncodeLocalDate(dst + 6, header.modifyDate);
  WriteBE16(dst + 10, static_cast<uint16_t>(header.attributes));
  WriteBE16(dst + 12, header.rootFileCount);
  WriteBE16(dst + 14, header.bitmapStart);
  // This value, totalBlocks and freeBlocks are 32-bit in the record but 16-bit on disk. Anything
  // above 65535 loses its high bits, 65537 becoming 1, so they must be in range before the call.
  WriteBE16(dst + 16, static_cast<uint16_t>(header.nextAllocation));
  WriteBE16(dst + 18, static_cast<uint16_t>(header.totalBlocks));
  WriteBE32(dst + 20, header.blockSize);
  WriteBE32(dst + 24, header.hfsClumpSize);
  WriteBE16(dst + 28, header.firstAllocBlock);
  WriteBE32(dst + 30, header.nextCatalogID);
  WriteBE16(dst + 34, static_cast<uint16_t>(header.freeBlocks));
  uint8_t nameLength = header.volumeName[0];
  if (nameLength > kMdbVolumeNameMax) nameLength = kMdbVolumeNameMax;
  dst[36] = nameLength;
  // Only nameLength bytes are written. If a 4-byte name replaces one of 10, the six bytes after it
  // keep what the buffer held, and the length byte alone marks the end.
  std::memcpy(dst + 37, header.volumeName + 1, nameLength);
  EncodeLocalDate(dst + 64, header.backupDate);
  WriteBE16(dst + 68, header.backupSequence);
  WriteBE32(dst + 70, header.writeCount);
  WriteBE32(dst + 74, header.extentsFile.clumpSize);
  WriteBE32(dst + 78, header.catalogFile.clumpSize);
  WriteBE16(dst + 82, header.rootFolderCount);
  WriteBE32(dst + 84, header.fileCount);
  WriteBE32(dst + 88, header.folderCount);
  std::memcpy(dst + 92, header.finderInfo, 32);
  WriteBE16(dst + 124, header.embeddedSignature);
  WriteBE16(dst + 126, header.embeddedStart);
  WriteBE16(dst + 128, header.embeddedCount);
  WriteBE32(dst + 130, header.extentsFile.logicalSizeLow);
  EncodeHfsExtentRecord(dst + 134, header.extentsFile.extents);
  WriteBE32(dst + 146, header.catalogFile.logicalSizeLow);
  EncodeHfsExtentRecord(dst + 150, header.catalogFile.extents);
}

// There is no memset here; the HFS-only fields are cleared one by one at the end instead. That
// matters because LocateVolume can pass a record that still holds a decoded MDB.
void DecodeHfsPlusVolumeHeader(const uint8_t* src, VolumeHeaderInfo* header) {
  header->signature = ReadBE16(src);
  header->version = ReadBE16(src + 2);
  header->attributes = ReadBE32(src + 4);
  std::memcpy(header->lastMountedVersion, src + 8, 4);
  header->lastMountedVersion[4] = 0;
  header->journalInfoBlock = ReadBE32(src + 12);
  header->createDate = DecodeGmtDate(src + 16);
  header->modifyDate = DecodeGmtDate(src + 20);
  header->backupDate = DecodeGmtDate(src + 24);
  header->checkedDate = DecodeGmtDate(src + 28);
  header->fileCount = ReadBE32(src + 32);
  header->folderCount = ReadBE32(src + 36);
  header->blockSize = ReadBE32(src + 40);
  header->totalBlocks = ReadBE32(src + 44);
  header->freeBlocks = ReadBE32(src + 48);
  header->nextAllocation = ReadBE32(src + 52);
  header->rsrcClumpSize = ReadBE32(src + 56);
  header->dataClumpSize = ReadBE32(src + 60);
  header->nextCatalogID = ReadBE32(src + 64);
  header->writeCount = ReadBE32(src + 68);
  ReadBE64(src + 72, &header->encodingsBitmapHigh, &header->encodingsBitmapLow);
  std::memcpy(header->finderInfo, src + 80, 32);
  // Five forks of 80 bytes follow one another from 112, so the last ends at 432 + 80 = 512, the
  // header's full size.
  DecodeForkData(src + 112, &header->allocationFile);
  DecodeForkData(src + 192, &header->extentsFile);
  DecodeForkData(src + 272, &header->catalogFile);
  DecodeForkData(src + 352, &header->attributesFile);
  DecodeForkData(src + 432, &header->startupFile);
  header->rootFileCount = 0;
  header->rootFolderCount = 0;
  std::memset(header->volumeName, 0, sizeof(header->volumeName));
  header->bitmapStart = 0;
  header->hfsClumpSize = 0;
  header->firstAllocBlock = 0;
  header->backupSequence = 0;
  header->embeddedSignature = 0;
  header->embeddedStart = 0;
  header->embeddedCount = 0;
}

// The HFS-only fields have no place in this header and are dropped, as is the zero that ends
// lastMountedVersion in memory.
void EncodeHfsPlusVolumeHeader(uint8_t* dst, const VolumeHeaderInfo& header) {
  WriteBE16(dst, header.signature);
  WriteBE16(dst + 2, header.version);
  WriteBE32(dst + 4, header.attributes);
  std::memcpy(dst + 8, header.lastMountedVersion, 4);
  WriteBE32(dst + 12, header.journalInfoBlock);
  EncodeGmtDate(dst + 16, header.createDate);
  EncodeGmtDate(dst + 20, header.modifyDate);
  EncodeGmtDate(dst + 24, header.backupDate);
  EncodeGmtDate(dst + 28, header.checkedDate);
  WriteBE32(dst + 32, header.fileCount);
  WriteBE32(dst + 36, header.folderCount);
  WriteBE32(dst + 40, header.blockSize);
  WriteBE32(dst + 44, header.totalBlocks);
  WriteBE32(dst + 48, header.freeBlocks);
  WriteBE32(dst + 52, header.nextAllocation);
  WriteBE32(dst + 56, header.rsrcClumpSize);
  WriteBE32(dst + 60, header.dataClumpSize);
  WriteBE32(dst + 64, header.nextCatalogID);
  WriteBE32(dst + 68, header.writeCount);
  WriteBE64(dst + 72, header.encodingsBitmapHigh, header.encodingsBitmapLow);
  std::memcpy(dst + 80, header.finderInfo, 32);
  EncodeForkData(dst + 112, header.allocationFile);
  EncodeForkData(dst + 192, header.extentsFile);
  EncodeForkData(dst + 272, header.catalogFile);
  EncodeForkData(dst + 352, header.attributesFile);
  EncodeForkData(dst + 432, header.startupFile);
}
