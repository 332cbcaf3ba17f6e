// The disk request layer: turns block reads and writes into IOS requests, waits
// for them, and answers the device questions recognition asks. Also the pieces
// that make Macintosh media readable here: the bounce sector for devices with
// sectors above 512 bytes, forced floppy geometry, and the CD-ROM request hook
// that reaches sectors 0 to 15.
#pragma once
#include <cstdint>

#include "format/result.h"
#include "kernel/ios.h"

struct VolumeRecord;
struct ioreq;

// Put into IOR_private_client of reads of CD-ROM sectors 0 to 15 (sent as 16 to
// 31); the hook recognises its own requests by it.
constexpr uint32_t kCdromMarker = 0x51464344;  // "QFCD"

constexpr uint32_t kBounceBufferSize = 2048;  // one device sector of up to 4 x 512 bytes
constexpr uint8_t kMaxSectorMultiple = 4;

// Device query modes.
constexpr uint32_t kDeviceQueryInitial = 0;
constexpr uint32_t kDeviceQueryAfterMount = 1;

// State of the layer. The bounce buffer is shared by every volume; bounceBusy
// keeps a second user (a flush running beside a request blocked in a transfer)
// out while a bounce sector is in flight.
struct DiskRequestState {
  uint8_t bounce[kBounceBufferSize];
  VolumeRecord* bounceOwner;  // whose sector the buffer holds, or null
  uint32_t bounceSector;
  uint16_t bounceBusy;
  uint16_t bounceWaiter;
};

extern DiskRequestState g_disk;

// The linkage block IOS fills at registration: the registration packet points at
// it, and this layer calls its service and I/O criteria routines.
extern ILB g_ilb;

// block and count are 512-byte blocks of the device (partition offset already
// added). Writes fail with 0x2026 before any request when the volume's
// notWriteable or writeProtectError is set.
[[nodiscard]] Result ReadSectors(uint32_t block, uint32_t count, void* buffer, VolumeRecord* volume);
[[nodiscard]] Result WriteSectors(uint32_t block, uint32_t count, const void* buffer, VolumeRecord* volume);

// Asks the drive to put what it was sent on the medium for good (IOR_FLUSH_DRIVE).
// 0 without a request when the volume cannot be written: nothing of ours is
// waiting there.
[[nodiscard]] Result FlushDisk(VolumeRecord* volume);

// The drive's companion file (IOR_COMPANION_*), in 512-byte units from its
// start. kErrNotSupported when the drive has none.
[[nodiscard]] Result CompanionRead(VolumeRecord* volume, uint32_t unit, uint32_t count, uint8_t* buffer);
[[nodiscard]] Result CompanionWrite(VolumeRecord* volume, uint32_t unit, uint32_t count, const uint8_t* data);
[[nodiscard]] Result CompanionFlush(VolumeRecord* volume);
// Empties the companion and removes it.
[[nodiscard]] Result CompanionDiscard(VolumeRecord* volume);

// Mode 0 (start of every mount attempt): device facts from the DCB and VRP;
// 8 when IOS knows no DCB for volume->drive. Mode 1 (after the volume header
// was read): floppy size and lock state from the header.
[[nodiscard]] Result DeviceQuery(uint32_t mode, VolumeRecord* volume);

// 0, 0x2046 when IOS reports a missing or changed medium, 0xF without a DCB.
// vrp null: the VRP of the drive's physical DCB.
[[nodiscard]] Result MediaCheck(uint8_t drive, VRP* vrp);
// False when the drive's VRP shows no possible medium change; otherwise runs the
// media check and answers true whatever it says.
bool EventMediaCheck(VolumeRecord* volume);

// Drops the bounce buffer's contents when this volume owns them.
void ForgetBounceSector(VolumeRecord* volume);

// Locks the pages of a caller's buffer for a transfer. *address becomes the
// locked mapping's address; *firstPage receives its first page. Returns the page
// count, 0 when nothing was locked (length 0 or failure).
uint32_t LockBuffer(uintptr_t* address, uint32_t length, bool intoBuffer, uintptr_t* firstPage);
void UnlockBuffer(uintptr_t firstPage, uint32_t pageCount);

// The 16-bit drive IOCTL: sends the caller's IOCTL to the drive, puts the
// device's return code into the client's AX and sets ir_error. Returns ir_error.
[[nodiscard]] Result IoctlPassThrough(ioreq* req, VolumeRecord* volume);

// The registration packet's event routine (an AEP): inserts the CD-ROM hook into
// each physical CD-ROM DCB as IOS configures it.
void AsyncEventRoutine(void* aep);
// Calldown routine of CD-ROM DCBs: moves marked reads back to their true sectors.
void CdromHook(IOP* iop);

// The drive's DCB, or null. physical: the physical DCB when this one is logical.
DCB* GetDcb(uint8_t drive, bool physical);
// IOR_status to a result code (below 16: success).
[[nodiscard]] Result MapIorStatus(uint16_t status);
