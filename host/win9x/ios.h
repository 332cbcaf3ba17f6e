// The host I/O supervisor: a table of drives, each backed by a disk-image file,
// served to the driver through the IOS records of kernel/ios.h. Also the
// controls tests use to make a drive misbehave and to watch the requests that
// reach IOS.
//
// Locking: the driver-side services (IOS_SendCommand, IOS_Requestor_Service,
// the linkage block's routines, registration) are called with the CPU held.
// The functions below are called WITHOUT the CPU held; those that touch records
// the driver reads take the CPU themselves.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kernel/ios.h"

namespace win9x {

enum class DriveKind : uint8_t { kHardDisk, kFloppy, kCdRom };

struct DriveOptions {
  DriveKind kind = DriveKind::kHardDisk;
  // Device sector size: 0 takes the kind's own (512; CD-ROM 2048). A hard disk
  // (or magneto-optical disk) may have 2048; floppies 512, CD-ROMs 2048 only.
  uint32_t sectorSize = 0;
  bool readOnly = false;  // DCB_DEV_WRITEABLE clear; CD-ROMs always are
  // Drive number: -1 chooses (floppies 0 then 1, other kinds 2 upward);
  // floppies must be 0 or 1, other kinds 2 to 25.
  int drive = -1;
  // The VRP's partition offset in device sectors. The requester adds it when
  // requesterAddsOffset (VRP_demand_flags 0x4000), IOS adds it to requests
  // marked IORF_LOGICAL_START_SECTOR otherwise.
  uint32_t partitionOffset = 0;
  bool requesterAddsOffset = false;
  // Reads reach the calldown chain with a SCSI request block of this command
  // (SCSIOP_READ10 or SCSIOP_READ12), as from a requester that builds its own;
  // 0: no SRB.
  uint8_t srbCommand = 0;
  // The drive's companion file (IOR_COMPANION_*); empty: none.
  std::string companionPath;
};

// Attaches an image as a drive. Returns the drive number, or -1 with *error set
// (file missing, drive number taken or out of range, sector size not allowed).
// Registered drivers get the DCB configuration event for a new CD-ROM.
int IosAttachImage(const std::string& path, const DriveOptions& options, std::string* error = nullptr);
// The drive disappears for IOS (no DCB). Its records stay valid in memory until
// IosReset, so a driver that still holds them reads a drive that has gone.
bool IosDetachDrive(int drive);
// Detaches every drive, forgets every registration and waits for completions.
void IosReset();

DCB* IosDriveDcb(int drive);
VRP* IosDriveVrp(int drive);

// One request as the driver handed it to IOS_SendCommand, and what became of it.
constexpr uint64_t kNotReached = ~uint64_t{0};
struct IosRequestRecord {
  uint16_t func = 0;
  uint32_t startSector = 0;  // IOR_start_addr low word as sent
  uint32_t count = 0;        // IOR_xfer_count
  uint32_t flags = 0;        // IOR_flags as sent
  uint32_t privateClient = 0;
  uint8_t volDesignator = 0;
  uint16_t ioctlFunction = 0;
  uint16_t status = 0xFFFF;  // IOR_status at completion; 0xFFFF while in flight
  // Absolute device sector where the transfer went (after the calldown chain and
  // any partition offset), or kNotReached when IOS refused the request before
  // the device.
  uint64_t deviceSector = kNotReached;
};

// The drive's requests, oldest first. Only the most recent tens of thousands are
// kept; a request still in flight when older ones are dropped keeps status 0xFFFF.
std::vector<IosRequestRecord> IosRequestLog(int drive);
void IosClearRequestLog(int drive);
// ISP_CREATE_IOP allocations not yet released.
uint32_t IosIopsInUse();

// The next `times` requests of function func (IOR_READ, IOR_WRITE or
// IOR_FLUSH_DRIVE) that touch device sectors [firstSector, lastSector] fail with
// status; times 0 = until cleared. A flush touches sector 0.
void IosFailRequests(int drive, uint16_t func, uint16_t status, uint32_t times = 1, uint64_t firstSector = 0,
                     uint64_t lastSector = ~uint64_t{0});
void IosClearFailures(int drive);
// The medium refuses writes with IORS_WRITE_PROTECT (the DCB still says writeable).
void IosSetWriteProtected(int drive, bool on);
// Puts another medium in (path empty: the same image again): the media
// generation advances, the VRP's event flags show a possible change and the next
// media check reports it once.
bool IosChangeMedium(int drive, const std::string& path = std::string());
// Takes the medium out: transfers fail with IORS_NO_MEDIA, media checks fail.
void IosEjectMedium(int drive);
uint32_t IosMediaGeneration(int drive);

// Completion mode: false (default) runs the transfer on the caller's thread with
// the CPU released and calls the completion routine before IOS_SendCommand
// returns; true hands it to an IOS worker thread that calls the completion
// routine later (requests with IORF_SYNC_COMMAND are still done at once).
void IosSetAsyncCompletion(bool on);

// Called with the CPU released just before each image transfer, with the
// request; tests use it to hold a request inside its disk transfer.
void IosSetTransferGate(std::function<void(int drive, const IosRequestRecord&)> gate);

// Called with the CPU released after each write has reached the image or the
// drive's companion file (target), with where it went (bytes from the file's
// start) and what it wrote; tests use it to rebuild the disk as a crash part
// way through an operation leaves it. IOR_FLUSH_DRIVE runs fdatasync on the
// image, IOR_COMPANION_FLUSH on the companion; once it succeeded the capture
// is called with data null and bytes 0: a sync point of that file, before
// which every write to it is on the disk for good. A discarded companion is
// reported as a write of 0 bytes with data non-null.
enum CaptureTarget : int { kCaptureImage = 0, kCaptureCompanion = 1 };
using IosWriteCapture =
    std::function<void(int drive, int target, uint64_t offset, const uint8_t* data, uint64_t bytes)>;
void IosSetWriteCapture(IosWriteCapture capture);

}  // namespace win9x
