// The image read as the driver's recognition reads the device: floppies hold
// HFS at the start; other devices may carry an Apple partition map whose first
// "Apple_HFS" entry is the volume; an HFS volume may wrap an HFS+ one.
#include "cli/volume_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "format/endian.h"
#include "format/journal_codec.h"
#include "format/journal_walk.h"
#include "format/partition_codec.h"
#include "format/records.h"
#include "format/volume_header_codec.h"
#include "format/volume_location.h"

namespace cli {
namespace {

constexpr uint32_t kBlock = 512;

class Device {
 public:
  explicit Device(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // One 512-byte block; false past the end or on a read error.
  bool Read(uint64_t block, uint8_t* out) const {
    const uint64_t offset = block * kBlock;
    if (offset + kBlock > size_) return false;
    return pread(fd_, out, kBlock, static_cast<off_t>(offset)) == static_cast<ssize_t>(kBlock);
  }
  // Bytes anywhere in the image; false past the end or on a read error.
  bool ReadBytes(uint64_t offset, uint32_t length, uint8_t* out) const {
    if (offset > size_ || length > size_ - offset) return false;
    return pread(fd_, out, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
  }
  uint64_t blocks() const { return size_ / kBlock; }
  // A SectorSource over the image.
  static Result ReadSector(void* context, uint32_t block, const uint8_t** data) {
    auto* self = static_cast<Device*>(context);
    if (!self->Read(block, self->buffer_)) return kErrSectorNotFound;
    *data = self->buffer_;
    return kOk;
  }
  SectorSource source() { return SectorSource{ReadSector, this}; }

 private:
  int fd_;
  uint64_t size_;
  uint8_t buffer_[kBlock];
};

void TakeHeader(const VolumeHeaderInfo& h, VolumeProbe* probe) {
  probe->blockSize = h.blockSize;
  probe->totalBlocks = h.totalBlocks;
  probe->freeBlocks = h.freeBlocks;
  probe->fileCount = h.fileCount;
  probe->folderCount = h.folderCount;
  probe->softwareLock = (h.attributes & 0x8000) != 0;
  probe->hardwareLock = (h.attributes & 0x0080) != 0;
  probe->cleanlyUnmounted = (h.attributes & 0x0100) != 0;
  probe->signature = h.signature;
  probe->created = h.createDate;
  probe->modified = h.modifyDate;
}

// A journal as the walker reads it: from the image, the volume at start.
struct JournalReader {
  const Device* dev;
  uint64_t at;  // the journal's first byte in the image
  // Where the journal's transactions leave the volume header, when they hold it.
  uint8_t header[kBlock];
  bool headerFound;
};

Result ReadJournalBytes(void* context, uint64_t offset, uint32_t length, uint8_t* into) {
  const auto* r = static_cast<const JournalReader*>(context);
  return r->dev->ReadBytes(r->at + offset, length, into) ? kOk : kErrSectorNotFound;
}

// The HFS+ volume header lies 1024 bytes into the volume.
Result TakeHeaderBlock(void* context, uint64_t volumeOffset, const uint8_t* data, uint32_t bytes) {
  auto* r = static_cast<JournalReader*>(context);
  constexpr uint64_t kHeaderAt = 1024;
  if (volumeOffset <= kHeaderAt && kHeaderAt + kBlock <= volumeOffset + bytes) {
    std::memcpy(r->header, data + (kHeaderAt - volumeOffset), kBlock);
    r->headerFound = true;
  }
  return kOk;
}

// A journal holding transactions: damaged unless every one holds together as
// the driver checks them; the volume header as they leave it goes to probe.
ProbedJournal WalkPending(const Device& dev, const VolumeHeaderInfo& h, uint64_t start,
                          const JournalInfo& info, const uint8_t* headerBlock, VolumeProbe* probe) {
  JournalReader reader = {&dev, start * kBlock + info.offset, {}, false};
  std::vector<uint8_t> scratch(64 * 1024);
  JournalWalk walk = {};
  walk.read = ReadJournalBytes;
  walk.block = TakeHeaderBlock;
  walk.context = &reader;
  walk.scratch = scratch.data();
  walk.scratchSize = static_cast<uint32_t>(scratch.size());
  walk.volumeBytes = uint64_t{h.totalBlocks} * h.blockSize;
  walk.journalOffset = info.offset;
  walk.journalSize = info.size;
  JournalWalkSummary summary = {};
  if (WalkJournal(headerBlock, walk, &summary) != kOk) return ProbedJournal::kDamaged;
  probe->journalBytes = summary.bytes;
  if (reader.headerFound) {
    VolumeHeaderInfo replayed;
    DecodeHfsPlusVolumeHeader(reader.header, &replayed);
    TakeHeader(replayed, probe);
  }
  return ProbedJournal::kPending;
}

// Same rule as the driver's: an empty journal inside the volume leaves it
// writable, one holding transactions is replayed when they hold together.
ProbedJournal ProbeJournal(const Device& dev, const VolumeHeaderInfo& h, uint64_t start, bool embedded,
                           VolumeProbe* probe) {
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
  if (header.start == header.end) return ProbedJournal::kEmpty;
  // A wrapped volume's own journal is not the one the driver uses.
  if (embedded) return ProbedJournal::kPending;
  return WalkPending(dev, h, start, info, block, probe);
}

// What the driver would mount with the device read as this shape. A read
// failure (a short image) leaves nothing found, as the driver would refuse it.
void ProbeAs(Device& dev, const DeviceShape& shape, VolumeProbe* probe) {
  VolumeLocation where;
  if (LocateVolume(dev.source(), shape, &where) != kOk) return;
  switch (where.format) {
    case LocatedFormat::kNone:
      return;
    case LocatedFormat::kIso9660:
      probe->format = ProbedFormat::kIso9660;
      return;
    case LocatedFormat::kHfs:
      probe->format = ProbedFormat::kHfs;
      break;
    case LocatedFormat::kHfsPlus:
      probe->format = where.embedded ? ProbedFormat::kHfsPlusWrapped : ProbedFormat::kHfsPlus;
      break;
    case LocatedFormat::kHfsx:
      probe->format = where.embedded ? ProbedFormat::kHfsPlusWrapped : ProbedFormat::kHfsx;
      break;
  }
  probe->partitionMap = where.partitionMap;
  probe->startBlock = where.start;
  probe->sizeBlocks = where.size;
  TakeHeader(where.header, probe);
  if (probe->format != ProbedFormat::kHfs) {
    probe->journal = ProbeJournal(dev, where.header, where.start, where.embedded, probe);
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
  Device dev(fd, static_cast<uint64_t>(st.st_size));
  const bool floppy = drive.kind == win9x::DriveKind::kFloppy;
  const bool cdrom = drive.kind == win9x::DriveKind::kCdRom;
  const uint32_t sectorSize = drive.sectorSize != 0 ? drive.sectorSize : (cdrom ? 2048 : 512);
  ProbeAs(dev, DeviceShape{floppy, cdrom, sectorSize}, probe);
  if (probe->format == ProbedFormat::kNone && !floppy && !cdrom) {
    // A map written for the other sector size is the usual reason a hybrid CD
    // or magneto-optical image shows nothing as a hard disk.
    const uint32_t other = sectorSize == 2048 ? 512 : 2048;
    VolumeProbe elsewhere;
    ProbeAs(dev, DeviceShape{false, false, other}, &elsewhere);
    if (elsewhere.partitionMap && elsewhere.format != ProbedFormat::kNone) probe->otherMapSectorSize = other;
  }
  if (probe->sizeBlocks == 0 && dev.blocks() > probe->startBlock)
    probe->sizeBlocks = dev.blocks() - probe->startBlock;
  close(fd);
  return true;
}

std::string ExistingContent(const std::string& image) {
  const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return "";
  }
  Device dev(fd, static_cast<uint64_t>(st.st_size));
  std::string found;
  for (const uint32_t sectorSize : {512u, 2048u}) {
    VolumeProbe probe;
    ProbeAs(dev, DeviceShape{false, false, sectorSize}, &probe);
    if (probe.format != ProbedFormat::kNone && probe.format != ProbedFormat::kIso9660) {
      found = probe.format == ProbedFormat::kHfs ? "an HFS volume" : "an HFS Plus volume";
      break;
    }
    // A map whose entries hold no HFS volume is still somebody's disk.
    uint8_t block[kBlock];
    PartitionMapEntryInfo entry{};
    if (dev.Read(sectorSize / kBlock, block)) {
      DecodePartitionMapEntry(block, &entry);
      if (entry.signature == kPartitionMapSignature) {
        found = "an Apple partition map";
        break;
      }
    }
  }
  close(fd);
  return found;
}

}  // namespace cli
