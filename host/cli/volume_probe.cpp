// The image read as the driver's recognition reads the device: floppies hold
// HFS at the start; other devices may carry an Apple partition map whose first
// "Apple_HFS" entry is the volume; an HFS volume may wrap an HFS+ one.
#include "cli/volume_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "format/endian.h"
#include "format/journal_codec.h"
#include "format/partition_codec.h"
#include "format/records.h"
#include "format/volume_header_codec.h"

namespace cli {
namespace {

constexpr uint32_t kBlock = 512;
constexpr uint16_t kPartitionEntrySignature = 0x504D;  // "PM"
constexpr uint64_t kCdromDescriptorBlock = 64;
// A hostile map may claim millions of entries; the driver stops at the first
// HFS entry, so a real one is found long before this.
constexpr uint32_t kMaxMapEntries = 4096;

class Device {
 public:
  explicit Device(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // One 512-byte block; false past the end or on a read error.
  bool Read(uint64_t block, uint8_t* out) const {
    const uint64_t offset = block * kBlock;
    if (offset + kBlock > size_) return false;
    return pread(fd_, out, kBlock, static_cast<off_t>(offset)) == static_cast<ssize_t>(kBlock);
  }
  uint64_t blocks() const { return size_ / kBlock; }

 private:
  int fd_;
  uint64_t size_;
};

void TakeHeader(const VolumeHeaderInfo& h, VolumeProbe* probe) {
  probe->blockSize = h.blockSize;
  probe->totalBlocks = h.totalBlocks;
  probe->freeBlocks = h.freeBlocks;
  probe->fileCount = h.fileCount;
  probe->folderCount = h.folderCount;
  probe->softwareLock = (h.attributes & 0x8000) != 0;
  probe->hardwareLock = (h.attributes & 0x0080) != 0;
  probe->signature = h.signature;
  probe->created = h.createDate;
  probe->modified = h.modifyDate;
}

bool HfsMdbSound(const VolumeHeaderInfo& h) {
  return h.signature == kHfsSignature && h.bitmapStart >= 3 && h.totalBlocks != 0 && h.hfsClumpSize >= 512 &&
         h.blockSize >= 512 && h.blockSize % 512 == 0;
}

bool HfsPlusHeaderSound(const VolumeHeaderInfo& h) {
  return h.totalBlocks != 0 && h.blockSize >= 512 && h.blockSize % 512 == 0;
}

// Same rule as the driver's: only an empty journal inside the volume leaves it writable.
ProbedJournal ProbeJournal(const Device& dev, const VolumeHeaderInfo& h, uint64_t start) {
  if ((h.attributes & 0x2000) == 0 || h.journalInfoBlock == 0) return ProbedJournal::kNone;
  uint8_t block[kBlock];
  const uint64_t perBlock = h.blockSize / kBlock;
  if (h.journalInfoBlock >= h.totalBlocks || !dev.Read(start + h.journalInfoBlock * perBlock, block)) {
    return ProbedJournal::kUnreadable;
  }
  JournalInfo info;
  DecodeJournalInfo(block, &info);
  if ((info.flags & kJournalOnOtherDevice) != 0 || (info.flags & kJournalInFileSystem) == 0) {
    return ProbedJournal::kUnreadable;
  }
  if ((info.flags & kJournalNeedsInit) != 0) return ProbedJournal::kEmpty;
  if (info.offset % kBlock != 0 || info.offset >= uint64_t{h.totalBlocks} * h.blockSize ||
      !dev.Read(start + info.offset / kBlock, block)) {
    return ProbedJournal::kUnreadable;
  }
  JournalHeaderInfo header;
  DecodeJournalHeader(block, &header);
  if (!header.valid) return ProbedJournal::kUnreadable;
  return header.start == header.end ? ProbedJournal::kEmpty : ProbedJournal::kPending;
}

// The first partition map entry whose type starts "Apple_HFS", as blocks of 512.
void ScanPartitionMap(const Device& dev, uint32_t step, VolumeProbe* probe) {
  uint8_t block[kBlock];
  uint32_t mapEntries = 2;
  for (uint32_t i = 1; i < mapEntries && i < kMaxMapEntries; ++i) {
    if (!dev.Read(uint64_t{i} * step, block)) return;
    PartitionMapEntryInfo entry;
    DecodePartitionMapEntry(block, &entry);
    if (entry.signature != kPartitionEntrySignature) return;
    if (i == 1) mapEntries = entry.mapBlockCount + 1;
    if (std::memcmp(entry.partitionType, kAppleHfsPartitionType, 9) == 0) {
      probe->partitionMap = true;
      probe->startBlock = uint64_t{entry.partitionStart} * step;
      probe->sizeBlocks = uint64_t{entry.partitionBlockCount} * step;
      return;
    }
  }
}

void ProbeAt(const Device& dev, bool floppy, VolumeProbe* probe) {
  uint8_t block[kBlock];
  if (!dev.Read(probe->startBlock + kVolumeHeaderBlock, block)) return;
  const uint16_t signature = ReadBE16(block);
  VolumeHeaderInfo h;
  if (signature == kHfsSignature) {
    DecodeMdb(block, &h);
    if (!HfsMdbSound(h)) return;
    probe->format = ProbedFormat::kHfs;
    TakeHeader(h, probe);
    if (floppy || h.embeddedSignature != kHfsPlusSignature) return;
    // The wrapper's allocation blocks locate the embedded volume.
    const uint64_t perBlock = h.blockSize / kBlock;
    const uint64_t start = probe->startBlock + h.firstAllocBlock + h.embeddedStart * perBlock;
    if (!dev.Read(start + kVolumeHeaderBlock, block) || ReadBE16(block) != kHfsPlusSignature) return;
    VolumeHeaderInfo inner;
    DecodeHfsPlusVolumeHeader(block, &inner);
    if (!HfsPlusHeaderSound(inner)) return;
    probe->format = ProbedFormat::kHfsPlusWrapped;
    probe->startBlock = start;
    probe->sizeBlocks = h.embeddedCount * perBlock;
    TakeHeader(inner, probe);
    probe->journal = ProbeJournal(dev, inner, start);
  } else if (!floppy && (signature == kHfsPlusSignature || signature == kHfsxSignature)) {
    DecodeHfsPlusVolumeHeader(block, &h);
    if (!HfsPlusHeaderSound(h)) return;
    probe->format = signature == kHfsPlusSignature ? ProbedFormat::kHfsPlus : ProbedFormat::kHfsx;
    TakeHeader(h, probe);
    probe->journal = ProbeJournal(dev, h, probe->startBlock);
  }
}

}  // namespace

const char* ProbedFormatName(ProbedFormat format) {
  switch (format) {
    case ProbedFormat::kHfs:
      return "HFS";
    case ProbedFormat::kHfsPlus:
      return "HFS+";
    case ProbedFormat::kHfsPlusWrapped:
      return "HFS+ in an HFS wrapper";
    case ProbedFormat::kHfsx:
      return "HFSX (case-sensitive HFS+)";
    case ProbedFormat::kIso9660:
      return "ISO 9660";
    case ProbedFormat::kNone:
      break;
  }
  return "unknown";
}

bool ProbeVolume(const std::string& image, const win9x::DriveOptions& drive, VolumeProbe* probe,
                 std::string* error) {
  *probe = VolumeProbe{};
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (error) *error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  const Device dev(fd, static_cast<uint64_t>(st.st_size));
  const bool floppy = drive.kind == win9x::DriveKind::kFloppy;
  const bool cdrom = drive.kind == win9x::DriveKind::kCdRom;
  uint32_t sectorSize = drive.sectorSize != 0 ? drive.sectorSize : (cdrom ? 2048 : 512);

  uint8_t block[kBlock];
  if (cdrom && dev.Read(kCdromDescriptorBlock, block) && std::memcmp(block + 1, "CD00", 4) == 0) {
    probe->format = ProbedFormat::kIso9660;
  } else {
    if (!floppy) ScanPartitionMap(dev, cdrom ? 1 : sectorSize / kBlock, probe);
    ProbeAt(dev, floppy, probe);
  }
  if (probe->format == ProbedFormat::kNone && !floppy && !cdrom) {
    // A map written for the other sector size is the usual reason a hybrid CD
    // or magneto-optical image shows nothing as a hard disk.
    const uint32_t other = sectorSize == 2048 ? 512 : 2048;
    VolumeProbe elsewhere;
    ScanPartitionMap(dev, other / kBlock, &elsewhere);
    if (elsewhere.partitionMap) {
      ProbeAt(dev, false, &elsewhere);
      if (elsewhere.format != ProbedFormat::kNone) probe->otherMapSectorSize = other;
    }
  }
  if (probe->sizeBlocks == 0 && dev.blocks() > probe->startBlock)
    probe->sizeBlocks = dev.blocks() - probe->startBlock;
  close(fd);
  return true;
}

}  // namespace cli
