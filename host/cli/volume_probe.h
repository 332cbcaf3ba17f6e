// Facts about an image that no IFS request carries, for `quillfer info`: which
// format, where the volume starts, its file and folder counts and its lock.
// Read straight from the image by the same rules the driver uses to find the
// volume, with the format decoders only (no driver state is touched).
#pragma once
#include <cstdint>
#include <string>

#include "format/mac_date.h"
#include "win9x/ios.h"

namespace cli {

enum class ProbedFormat : uint8_t {
  kNone,            // nothing the driver would mount
  kHfs,             // HFS
  kHfsPlus,         // HFS+
  kHfsPlusWrapped,  // HFS+ embedded in an HFS wrapper
  kHfsx,            // HFSX ("HX"): case-sensitive HFS+
  kIso9660,         // a CD-ROM with an ISO 9660 descriptor, refused as such
};

// The HFS+ journal as the driver sees it when it opens the volume.
enum class ProbedJournal : uint8_t {
  kNone,        // not journaled
  kEmpty,       // journaled, nothing to replay: writable
  kPending,     // holds an interrupted change: the driver replays it when it opens the volume
  kDamaged,     // holds transactions that do not hold together: the driver refuses the volume
  kUnreadable,  // on another device or unreadable: write-protected
};

struct VolumeProbe {
  ProbedFormat format = ProbedFormat::kNone;
  bool partitionMap = false;  // found through an Apple partition map entry
  uint64_t startBlock = 0;    // 512-byte block of the device where the volume starts
  uint64_t sizeBlocks = 0;    // its length in 512-byte blocks (to the device's end when nothing gives it)
  uint32_t blockSize = 0;     // allocation block size
  uint32_t totalBlocks = 0;
  uint32_t freeBlocks = 0;
  uint32_t fileCount = 0;     // as the volume header keeps them
  uint32_t folderCount = 0;   // not counting the root folder
  bool softwareLock = false;  // attributes bit 15
  bool hardwareLock = false;  // attributes bit 7
  // Attributes bit 8: cleared while a system has the volume in use, so a
  // volume without it was not put away (a crash, a killed mount, in use).
  bool cleanlyUnmounted = false;
  uint16_t signature = 0;  // of the header the facts come from
  // The counts, dates and attributes above are the volume header's as the
  // journal's transactions leave it (what the driver shows once it replayed them).
  ProbedJournal journal = ProbedJournal::kNone;
  uint64_t journalBytes = 0;  // kPending: bytes of the blocks its transactions put back
  // To the second, in local time: the IFS requests carry dates in DOS form,
  // which keeps only even seconds.
  MacDate created{};
  MacDate modified{};
  // Nothing was found as asked, but an Apple partition map laid out for this
  // other sector size (512 or 2048) holds a volume; 0 otherwise.
  uint32_t otherMapSectorSize = 0;
};

// Reads the image as a device of that kind and sector size would show it.
// False with *error set when the image cannot be read at all.
bool ProbeVolume(const std::string& image, const win9x::DriveOptions& drive, VolumeProbe* probe,
                 std::string* error);

const char* ProbedFormatName(ProbedFormat format);

// What format would destroy: "" for a new, empty or unrecognised image, else
// what it holds ("an HFS+ volume", "an Apple partition map"), looked for on
// 512- and 2048-byte sectors alike.
std::string ExistingContent(const std::string& image);

}  // namespace cli
