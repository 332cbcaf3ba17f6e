/*
 * Translates fixed-layout pieces of HFS and HFS+ catalog and extent records between big-endian
 * disk bytes and host structures. Every decoder has an encoder that uses the same offsets, so a
 * change to one side has to be made on the other too. Nothing here judges the values; they are
 * only widened, narrowed or reordered. Both extent formats share ExtentInfo, which lets callers
 * treat HFS and HFS+ extents alike once decoded.
 */
#include "format/fork_codec.h"

#include <cstring>

#include "format/endian.h"

namespace {

// The cast restores the sign: bytes FF F6 read as 0xFFF6 and become -10.
int16_t ReadI16(const uint8_t* p) {
  return static_cast<int16_t>(ReadBE16(p));
}
void WriteI16(uint8_t* p, int16_t v) {
  WriteBE16(p, static_cast<uint16_t>(v));
}

}  // namespace

// Takes 80 bytes: 8 of logical size, 4 of clump size, 4 of block count, then the extent record of
// 64 at offset 16.
void DecodeForkData(const uint8_t* src, ForkInfo* fork) {
  ReadBE64(src, &fork->logicalSizeHigh, &fork->logicalSizeLow);
  fork->clumpSize = ReadBE32(src + 8);
  fork->totalBlocks = ReadBE32(src + 12);
  DecodeHfsPlusExtentRecord(src + 16, fork->extents);
}

void EncodeForkData(uint8_t* dst, const ForkInfo& fork) {
  WriteBE64(dst, fork.logicalSizeHigh, fork.logicalSizeLow);
  WriteBE32(dst + 8, fork.clumpSize);
  WriteBE32(dst + 12, fork.totalBlocks);
  EncodeHfsPlusExtentRecord(dst + 16, fork.extents);
}

void DecodeHfsExtentRecord(const uint8_t* src, ExtentInfo* extents) {
  for (uint32_t i = 0; i < kHfsExtentsPerRecord; ++i) {
    // Four bytes per descriptor, start before count: slot 2 is read from offsets 8 and 10.
    extents[i].startBlock = ReadBE16(src + i * 4);
    extents[i].blockCount = ReadBE16(src + i * 4 + 2);
  }
}

void EncodeHfsExtentRecord(uint8_t* dst, const ExtentInfo* extents) {
  for (uint32_t i = 0; i < kHfsExtentsPerRecord; ++i) {
    // The disk field is 16 bits wide, so a start block above 65535 would not survive a round trip.
    WriteBE16(dst + i * 4, static_cast<uint16_t>(extents[i].startBlock));
    WriteBE16(dst + i * 4 + 2, static_cast<uint16_t>(extents[i].blockCount));
  }
}

void DecodeHfsPlusExtentRecord(const uint8_t* src, ExtentInfo* extents) {
  for (uint32_t i = 0; i < kExtentsPerRecord; ++i) {
    // Eight bytes per descriptor, so slot 7 is read from offsets 56 and 60.
    extents[i].startBlock = ReadBE32(src + i * 8);
    extents[i].blockCount = ReadBE32(src + i * 8 + 4);
  }
}

void EncodeHfsPlusExtentRecord(uint8_t* dst, const ExtentInfo* extents) {
  for (uint32_t i = 0; i < kExtentsPerRecord; ++i) {
    WriteBE32(dst + i * 8, extents[i].startBlock);
    WriteBE32(dst + i * 8 + 4, extents[i].blockCount);
  }
}

void DecodeFInfo(const uint8_t* src, FInfo* info) {
  // Type and creator are four raw characters each: no byte swap, and no terminator is added.
  std::memcpy(info->fdType, src, 4);
  std::memcpy(info->fdCreator, src + 4, 4);
  info->fdFlags = ReadBE16(src + 8);
  // The vertical coordinate comes first on disk, here and in the other Finder points.
  info->fdLocation.v = ReadI16(src + 10);
  info->fdLocation.h = ReadI16(src + 12);
  info->fdFldr = ReadI16(src + 14);
}

void EncodeFInfo(uint8_t* dst, const FInfo& info) {
  std::memcpy(dst, info.fdType, 4);
  std::memcpy(dst + 4, info.fdCreator, 4);
  WriteBE16(dst + 8, info.fdFlags);
  WriteI16(dst + 10, info.fdLocation.v);
  WriteI16(dst + 12, info.fdLocation.h);
  WriteI16(dst + 14, info.fdFldr);
}

void DecodeFXInfo(const uint8_t* src, FXInfo* info) {
  info->fdIconID = ReadI16(src);
  // The reserved words at offsets 2, 4 and 6 are carried along so that decoding and encoding again
  // does not lose them.
  for (int i = 0; i < 3; ++i) info->fdReserved[i] = ReadI16(src + 2 + i * 2);
  info->fdScript = src[8];
  info->fdXFlags = src[9];
  info->fdComment = ReadI16(src + 10);
  info->fdPutAway = ReadBE32(src + 12);
}

void EncodeFXInfo(uint8_t* dst, const FXInfo& info) {
  WriteI16(dst, info.fdIconID);
  for (int i = 0; i < 3; ++i) WriteI16(dst + 2 + i * 2, info.fdReserved[i]);
  dst[8] = info.fdScript;
  dst[9] = info.fdXFlags;
  WriteI16(dst + 10, info.fdComment);
  WriteBE32(dst + 12, info.fdPutAway);
}

void DecodeDInfo(const uint8_t* src, DInfo* info) {
  info->frRect.top = ReadI16(src);
  info->frRect.left = ReadI16(src + 2);
  info->frRect.bottom = ReadI16(src + 4);
  info->frRect.right = ReadI16(src + 6);
  info->frFlags = ReadBE16(src + 8);
  info->frLocation.v = ReadI16(src + 10);
  info->frLocation.h = ReadI16(src + 12);
  info->frView = ReadI16(src + 14);
}

void EncodeDInfo(uint8_t* dst, const DInfo& info) {
  WriteI16(dst, info.frRect.top);
  WriteI16(dst + 2, info.frRect.left);
  WriteI16(dst + 4, info.frRect.bottom);
  WriteI16(dst + 6, info.frRect.right);
  WriteBE16(dst + 8, info.frFlags);
  WriteI16(dst + 10, info.frLocation.v);
  WriteI16(dst + 12, info.frLocation.h);
  WriteI16(dst + 14, info.frView);
}

void DecodeDXInfo(const uint8_t* src, DXInfo* info) {
  info->frScroll.v = ReadI16(src);
  info->frScroll.h = ReadI16(src + 2);
  info->frOpenChain = ReadBE32(src + 4);
  // One 16-bit value here, where DecodeFXInfo reads the same offsets as two separate bytes; byte 8
  // is the high half.
  info->frScriptXFlags = ReadBE16(src + 8);
  info->frComment = ReadI16(src + 10);
  info->frPutAway = ReadBE32(src + 12);
}

// The fields fill all 16 bytes (2 + 2 + 4 + 2 + 2 + 4), so dst needs no clearing beforehand.
void EncodeDXInfo(uint8_t* dst, const DXInfo& info) {
  WriteI16(dst, info.frScroll.v);
  WriteI16(dst + 2, info.frScroll.h);
  WriteBE32(dst + 4, info.frOpenChain);
  WriteBE16(dst + 8, info.frScriptXFlags);
  WriteI16(dst + 10, info.frComment);
  WriteBE32(dst + 12, info.frPutAway);
}
