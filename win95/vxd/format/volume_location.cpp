/*
 * Works out where on a device the volume starts and which format it has, counting positions in
 * 512-byte blocks whatever the device's sector size. LocateVolume drives the rest: it rules out
 * ISO 9660 on a CD, looks for an HFS partition, then tries an MDB, an HFS Plus volume embedded in
 * it, and last a bare HFS Plus header. Headers are decoded first and checked afterwards. An
 * unrecognised volume is not an error: the result is kOk and the format keeps its initial value.
 */
#include "format/volume_location.h"

#include <cstring>

#include "format/endian.h"
#include "format/partition_codec.h"
#include "format/volume_header_codec.h"

namespace {

constexpr uint32_t kSector = 512;

// Accepts whole multiples of 512 up to 65535 sectors: 4096 passes as 8 sectors, while 0 and 1000
// fail.
bool BlockSizeSound(uint32_t blockSize) {
  return blockSize >= kSector && blockSize % kSector == 0 && blockSize / kSector <= 0xFFFF;
}

Result ReadHeader(const SectorSource& source, uint64_t start, bool hfs, VolumeHeaderInfo* header) {
  // The sum is made in 64 bits so that a start near the top, such as 0xFFFFFFFE, is refused
  // instead of wrapping round to block 0.
  if (start + kVolumeHeaderBlock > 0xFFFFFFFFu) return kErrBadMdb;
  const uint8_t* data = nullptr;
  const Result r = source.read(source.context, static_cast<uint32_t>(start + kVolumeHeaderBlock), &data);
  if (r != kOk) return r;
  if (hfs) {
    DecodeMdb(data, header);
  } else {
    DecodeHfsPlusVolumeHeader(data, header);
  }
  return kOk;
}

}  // namespace

bool IsIsoDescriptor(const uint8_t* block) {
  return block[1] == 'C' && block[2] == 'D' && block[3] == '0' && block[4] == '0';
}

Result FindHfsPartition(const SectorSource& source, uint32_t step, PartitionPlace* place) {
  *place = PartitionPlace{};
  // Entries lie one device sector apart: with 2048-byte sectors step is 4 and entry 2 is at block
  // 8. A step of 0 would read block 0 each time.
  if (step == 0) step = 1;
  uint32_t mapEntries = 0;
  for (uint32_t i = 1; i <= kMaxPartitionMapEntries; ++i) {
    const uint64_t block = static_cast<uint64_t>(i) * step;
    if (block > 0xFFFFFFFFu) return kOk;
    const uint8_t* data = nullptr;
    const Result r = source.read(source.context, static_cast<uint32_t>(block), &data);
    if (r != kOk) return r;
    PartitionMapEntryInfo entry = {};
    DecodePartitionMapEntry(data, &entry);
    if (entry.signature != kPartitionMapSignature) return kOk;
    // Only the first entry's count is used. For 3 entries this holds 4, and the test at the loop's
    // end stops after i = 3.
    if (i == 1) mapEntries = entry.mapBlockCount + 1;
    if (std::memcmp(entry.partitionType, kAppleHfsPartitionType, 9) == 0) {
      const uint64_t start = static_cast<uint64_t>(entry.partitionStart) * step;
      const uint64_t size = static_cast<uint64_t>(entry.partitionBlockCount) * step;
      if (start > 0xFFFFFFFFu || size > 0xFFFFFFFFu) return kErrBadMdb;
      place->found = true;
      place->start = static_cast<uint32_t>(start);
      place->size = static_cast<uint32_t>(size);
      return kOk;
    }
    if (!(i + 1 < mapEntries)) return kOk;
  }
  return kOk;
}

Result CheckMdbFields(const VolumeHeaderInfo& header) {
  if (header.signature != kHfsSignature) return kErrBadSignature;
  // The volume header occupies block 2, so the bitmap cannot start before block 3.
  if (header.bitmapStart < 3 || header.totalBlocks == 0 || header.hfsClumpSize < 512 ||
      !BlockSizeSound(header.blockSize)) {
    return kErrBadMdb;
  }
  return kOk;
}

Result CheckHfsPlusHeaderFields(const VolumeHeaderInfo& header) {
  // HFSX is accepted only with version 5, whereas the version of an "H+" header is not looked at.
  const bool hfsx = header.signature == kHfsxSignature && header.version == kHfsxVersion;
  if (header.signature != kHfsPlusSignature && !hfsx) return kErrBadSignature;
  if (header.totalBlocks == 0 || !BlockSizeSound(header.blockSize)) return kErrBadHfsPlusHeader;
  return kOk;
}

bool EmbeddedVolumeExtent(const VolumeHeaderInfo& wrapper, uint64_t* start, uint64_t* size) {
  if (wrapper.signature != kHfsSignature || wrapper.embeddedSignature != kHfsPlusSignature) return false;
  // With 4096-byte blocks perBlock is 8, so firstAllocBlock 16 and embeddedStart 10 give a start
  // of 96, relative to the wrapper's own start.
  const uint64_t perBlock = wrapper.blockSize / kSector;
  *start = wrapper.firstAllocBlock + uint64_t{wrapper.embeddedStart} * perBlock;
  *size = uint64_t{wrapper.embeddedCount} * perBlock;
  return true;
}

Result LocateVolume(const SectorSource& source, const DeviceShape& shape, VolumeLocation* where) {
  *where = VolumeLocation{};
  if (!shape.floppy) {
    if (shape.cdrom) {
      const uint8_t* data = nullptr;
      const Result r = source.read(source.context, kIsoDescriptorBlock, &data);
      if (r != kOk) return r;
      // This test comes before the partition search, so a disc with both an ISO descriptor and an
      // Apple map is reported as ISO 9660.
      if (IsIsoDescriptor(data)) {
        where->format = LocatedFormat::kIso9660;
        return kOk;
      }
    }
    PartitionPlace place;
    const uint32_t step = shape.cdrom ? 1 : shape.sectorSize / kSector;
    const Result r = FindHfsPartition(source, step, &place);
    if (r != kOk) return r;
    if (place.found) {
      where->partitionMap = true;
      where->start = place.start;
      where->size = place.size;
    }
  }

  VolumeHeaderInfo header;
  Result r = ReadHeader(source, where->start, true, &header);
  if (r != kOk) return r;
  if (CheckMdbFields(header) == kOk) {
    where->format = LocatedFormat::kHfs;
    where->header = header;
    uint64_t start = 0;
    uint64_t size = 0;
    // Floppies stay plain HFS even when the MDB names an embedded volume.
    if (shape.floppy || !EmbeddedVolumeExtent(header, &start, &size)) return kOk;
    VolumeHeaderInfo inner;
    r = ReadHeader(source, where->start + start, false, &inner);
    if (r != kOk) return r;
    r = CheckHfsPlusHeaderFields(inner);
    // A bad inner header does not fail the call: the wrapper stays in place as an HFS volume and
    // the fault is recorded beside it. A failed read, by contrast, is returned.
    if (r != kOk) {
      where->embeddedFault = r;
      return kOk;
    }
    where->embedded = true;
    where->wrapper = header;
    where->header = inner;
    where->format = inner.signature == kHfsxSignature ? LocatedFormat::kHfsx : LocatedFormat::kHfsPlus;
    where->start += start;
    where->size = size;
    return kOk;
  }
  if (shape.floppy) return kOk;
  // With no valid MDB, the same block is decoded again as an HFS Plus header, which covers volumes
  // without a wrapper.
  r = ReadHeader(source, where->start, false, &header);
  if (r != kOk) return r;
  if (CheckHfsPlusHeaderFields(header) != kOk) return kOk;
  where->format = header.signature == kHfsxSignature ? LocatedFormat::kHfsx : LocatedFormat::kHfsPlus;
  where->header = header;
  return kOk;
}
