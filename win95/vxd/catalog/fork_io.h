// The data path of an open fork: opening the data or resource fork of a file
// into a ForkControl, the position, and moving bytes between a caller's buffer
// and the disk. Whole allocation blocks and whole 512-byte blocks go straight
// between the buffer and the disk; only partial 512-byte blocks pass through
// the block cache.
#pragma once
#include <cstdint>

#include "catalog/fork_control.h"
#include "format/records.h"
#include "format/result.h"

struct VolumeRecord;

// Modes of TransferWithinBlock.
constexpr uint8_t kTransferRead = 0;
// Write keeping the rest of a partly written 512-byte block (read first).
constexpr uint8_t kTransferWrite = 1;
// Write beyond the fork's previous end: a partly written 512-byte block starts
// as zeros and is not read.
constexpr uint8_t kTransferWriteNew = 2;

// Looks the file up (name length-prefixed in the volume's name unit) and opens
// its data fork, or its resource fork when resource is set, at position 0.
// fc->fork points into fc->entry, so the ForkControl must not be copied while
// open. 0x2021 when the name is a folder (or thread), lookup codes otherwise.
[[nodiscard]] Result OpenFork(VolumeRecord* volume, uint32_t parentID, const void* name, bool resource,
                              ForkControl* fc);
// As OpenFork, for the record a lookup of the same request has just read: the
// catalog is not searched for it again.
[[nodiscard]] Result OpenFoundFork(VolumeRecord* volume, const CatalogEntry& found, bool resource,
                                   ForkControl* fc);

uint32_t GetPosition(const ForkControl* fc);
// The low 32 bits of the fork's logical size.
uint32_t GetLength(const ForkControl* fc);
// 0x201A when position exceeds the length (the position is then unchanged).
[[nodiscard]] Result SetPosition(ForkControl* fc, uint32_t position);

// MapForkBlock for the allocation block holding fork->position, with a
// scratch cursor. 0x202A without scratch memory.
[[nodiscard]] Result MapPosition(ExtentInfo* extent, ForkControl* fork);

// Reads up to count bytes at the position, cut at the fork's end; *done gets
// the bytes read and the position advances by them, also when a failure ends
// the transfer part-way. A read at or past the end answers 0 with *done 0.
// 0x2032 when the fork's extents do not cover its length or point beyond the
// volume.
[[nodiscard]] Result ReadFork(ForkControl* fc, void* buffer, uint32_t count, uint32_t* done);

// blocks whole allocation blocks from the position (which is on an allocation
// block boundary), straight between buffer and disk, one disk request per
// contiguous run of the fork (split only above the 16-bit request limit).
[[nodiscard]] Result TransferBlocks(uint8_t* buffer, uint32_t blocks, bool write, ForkControl* fc);
// count bytes from the position, not beyond the current allocation block
// (0x2012 otherwise, and for an unknown mode); *done is added to.
[[nodiscard]] Result TransferWithinBlock(uint8_t* buffer, uint32_t count, uint32_t* done, uint8_t mode,
                                         ForkControl* fc);
