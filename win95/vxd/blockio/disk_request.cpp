/*
 * Carries block transfers, flushes, companion requests and ioctls for a volume down to IOS and
 * waits for each to finish. Reads and writes count 512-byte blocks: with 512-byte sectors they go
 * straight to OneTransfer, with larger ones through LargeSectorTransfer, which uses the one bounce
 * sector in g_disk under a busy flag. CreateIop builds a request, SendAndWait sends it, and
 * ReleaseIop gives the packet back once the status has been read. DeviceQuery's first stage sets
 * the drive and sector multiple that transfers depend on, so it must come before them. Low CD-ROM
 * sectors are sent 16 too high, and CdromHook, put into the drive's calldown chain by
 * AsyncEventRoutine, takes the 16 off again.
 */
#include "blockio/disk_request.h"

#include <cstddef>
#include <cstring>

#include "format/endian.h"
#include "kernel/ifsmgr.h"
#include "kernel/vmm.h"
#include "record/volume_record.h"

DiskRequestState g_disk;
// While its service pointer is null, CallService reports failure; while its criteria pointer is
// null, OneTransfer just skips the double-buffer test.
ILB g_ilb;

namespace {

constexpr uint32_t kBlockSize = 512;
constexpr uint32_t kInitialIorFlags = IORF_HIGH_PRIORITY | IORF_BYPASS_VOLTRK | IORF_VERSION_002;  // 0x409
// In device sectors, not 512-byte blocks. OneTransfer adds it and CdromHook subtracts it, so both
// must use the same value.
constexpr uint32_t kCdromLowSectors = 16;
constexpr uint8_t kIopAllocFlags = 2;
constexpr uint32_t kHardwareLock = 0x80;
constexpr uint32_t kSoftwareLock = 0x8000;
constexpr uint32_t kSmallVolumeBlocks = 2000;

// Done word of a request waiting for its completion routine.
uint32_t* DoneWord(IOR* ior) {
  return &ior->IOR_requestor_usage[0];
}

// The handle is the IOR itself, as SendAndWait stored it. The done word is set before the wakeup
// so that the woken thread finds it set when it tests again.
void TransferDone(void* reqHandle) {
  IOR* ior = static_cast<IOR*>(reqHandle);
  *DoneWord(ior) = 1;
  IFSMgr_Wakeup(DoneWord(ior));
}

void CallService(ISP* isp) {
  if (g_ilb.ILB_service_rtn == nullptr) {
    // Any nonzero result counts as failure for the callers, so they need no test of their own for
    // a missing service routine.
    isp->ISP_result = 1;
    return;
  }
  g_ilb.ILB_service_rtn(isp);
}

IOR* CreateIop(const VRP* vrp, IOP** iopOut) {
  ISP_IOP_create isp{};
  isp.ISP_i_c_hdr.ISP_func = ISP_CREATE_IOP;
  // Eight bytes for each scatter/gather descriptor on top of the largest request: 17 descriptors
  // and a request size of 300 give 17 * 8 + 300 = 436 bytes.
  isp.ISP_IOP_size = static_cast<uint32_t>(vrp->VRP_max_sgd) * 8 + vrp->VRP_max_req_size;
  isp.ISP_delta_to_ior = vrp->VRP_delta_to_ior;
  isp.ISP_i_c_flags = kIopAllocFlags;
  CallService(&isp.ISP_i_c_hdr);
  if (isp.ISP_i_c_hdr.ISP_result != 0 || isp.ISP_IOP_ptr == nullptr) return nullptr;
  *iopOut = isp.ISP_IOP_ptr;
  // The IOR lies inside the IOP at an offset the VRP gives. Only the IOR is cleared below; what
  // precedes it in the packet is left as the service returned it.
  IOR* ior = reinterpret_cast<IOR*>(reinterpret_cast<uint8_t*>(isp.ISP_IOP_ptr) + vrp->VRP_delta_to_ior);
  std::memset(ior, 0, sizeof(IOR));
  // The descriptor list starts right behind the IOR.
  ior->IOR_sgd_lin_phys = ior + 1;
  ior->IOR_flags = kInitialIorFlags;
  return ior;
}

// Takes the IOP, the address that was allocated, not the IOR inside it. The IOR is gone
// afterwards, so its status must be read first.
void ReleaseIop(IOP* iop) {
  ISP_mem_dealloc isp{};
  isp.ISP_mem_da_hdr.ISP_func = ISP_DEALLOC_MEM;
  isp.ISP_mem_ptr_da = iop;
  CallService(&isp.ISP_mem_da_hdr);
}

void SendAndWait(IOR* ior, const VRP* vrp) {
  // A synchronous command is finished when IOS_SendCommand returns; no callback is set and nothing
  // would wake a waiter.
  if (ior->IOR_flags & IORF_SYNC_COMMAND) {
    IOS_SendCommand(ior, vrp->VRP_device_handle);
    return;
  }
  *DoneWord(ior) = 0;
  // Callback, handle and cleared done word must be in place before sending: the request may
  // complete before IOS_SendCommand returns, and clearing the word later would lose that
  // completion.
  ior->IOR_callback = TransferDone;
  ior->IOR_req_req_handle = ior;
  IOS_SendCommand(ior, vrp->VRP_device_handle);
  // Only the done word ends the wait; a wakeup by itself just leads to another test.
  for (;;) {
    // Tested with interrupts off so that a completion cannot slip in between the
    // test and the block.
    const uint32_t saved = SaveAndDisableInterrupts();
    if (*DoneWord(ior) != 0) {
      RestoreInterrupts(saved);
      return;
    }
    IFSMgr_Block(DoneWord(ior));
    RestoreInterrupts(saved);
  }
}

// One IOS request of count device sectors at device sector sector.
Result OneTransfer(uint32_t sector, uint32_t count, void* buffer, VolumeRecord* volume, bool write) {
  if (count == 0) return kOk;
  // The physical DCB is wanted because the geometry patched below is kept there.
  DCB* dcb = GetDcb(volume->deviceDrive, true);
  if (dcb == nullptr) return kErrNoDcbAtTransfer;
  const VRP* vrp = volume->vrp;
  if (vrp == nullptr) return kErrNoDcbAtTransfer;

  // 64 bits wide so that sector plus partition offset cannot wrap before the range test.
  uint64_t start = sector;
  // The partition offset is added exactly once: here when the VRP demands it (sector 100 with
  // offset 63 is sent as 163), otherwise the logical-start flag set below marks the sector as
  // volume-relative.
  const bool requesterAddsOffset = (vrp->VRP_demand_flags & VRP_dmd_partition_offset) != 0;
  if (requesterAddsOffset) start += vrp->VRP_partition_offset;
  // A start that does not fit the request's 32 bits would wrap to a low sector.
  if (start + count > 0x100000000ull) return kErrSectorNotFound;

  IOP* iop = nullptr;
  IOR* ior = CreateIop(vrp, &iop);
  if (ior == nullptr) return kErrGeneralFailure;
  if (!requesterAddsOffset) ior->IOR_flags |= IORF_LOGICAL_START_SECTOR;
  ior->IOR_func = write ? IOR_WRITE : IOR_READ;
  ior->IOR_start_addr[0] = static_cast<uint32_t>(start);
  ior->IOR_xfer_count = count;
  ior->IOR_buffer_ptr = buffer;
  ior->IOR_req_vol_handle = volume->vrp;
  ior->IOR_vol_designtr = volume->deviceDrive;
  if (g_ilb.ILB_io_criteria_rtn != nullptr && g_ilb.ILB_io_criteria_rtn(ior) != 0) {
    ior->IOR_flags |= IORF_DOUBLE_BUFFER;
  }
  // Tested on the address as sent, after any partition offset. Sector 5 goes out as 21 with the
  // marker, and CdromHook turns it back into 5; without the hook in the chain the wrong sector
  // would be read.
  if (!write && volume->isCDROM && ior->IOR_start_addr[0] < kCdromLowSectors) {
    ior->IOR_private_client = kCdromMarker;
    ior->IOR_start_addr[0] += kCdromLowSectors;
  }

  // A Macintosh floppy has no boot sector from which IOS could learn its geometry.
  const bool floppy = dcb->DCB_device_type == DCB_TYPE_FLOPPY;
  const uint32_t savedHeads = dcb->DCB_apparent_head_cnt;
  const uint32_t savedCylinders = dcb->DCB_apparent_cyl_cnt;
  const uint32_t savedSpt = dcb->DCB_apparent_spt;
  // 2 heads * 80 cylinders * 9 sectors = 1440, and with 18 sectors 2880. Any other size keeps the
  // geometry the DCB already has.
  if (floppy && (volume->floppySectors == 1440 || volume->floppySectors == 2880)) {
    dcb->DCB_apparent_head_cnt = 2;
    dcb->DCB_apparent_cyl_cnt = 80;
    dcb->DCB_apparent_spt = volume->floppySectors == 1440 ? 9 : 18;
  }

  SendAndWait(ior, vrp);
  // Read before ReleaseIop, since the status lies in the packet being freed.
  const Result result = MapIorStatus(ior->IOR_status);

  // Put back whether or not the transfer worked: the DCB belongs to the drive, not to this volume.
  if (floppy) {
    dcb->DCB_apparent_head_cnt = savedHeads;
    dcb->DCB_apparent_cyl_cnt = savedCylinders;
    dcb->DCB_apparent_spt = savedSpt;
  }
  ReleaseIop(iop);
  return result;
}

// The flag is tested again after each wakeup because another thread may have taken the bounce
// sector first. It does not nest: a holder that calls this again waits for itself.
void AcquireBounce() {
  while (g_disk.bounceBusy != 0) {
    g_disk.bounceWaiter = 1;
    IFSMgr_Block(&g_disk.bounceBusy);
  }
  g_disk.bounceBusy = 1;
}

void ReleaseBounce() {
  // Cleared before the wakeup, so the woken thread finds the sector free. A waiter that loses out
  // sets bounceWaiter again in its own loop.
  g_disk.bounceBusy = 0;
  if (g_disk.bounceWaiter != 0) {
    g_disk.bounceWaiter = 0;
    IFSMgr_Wakeup(&g_disk.bounceBusy);
  }
}

// The caller must hold the bounce sector. A hit needs both the same volume and the same sector
// number.
Result LoadBounceSector(uint32_t sector, VolumeRecord* volume) {
  if (g_disk.bounceOwner == volume && g_disk.bounceSector == sector) return kOk;
  // Ownership is dropped before the read, so a failed read that overwrote part of the buffer
  // cannot later pass for the old sector.
  g_disk.bounceOwner = nullptr;
  const Result r = OneTransfer(sector, 1, g_disk.bounce, volume, false);
  if (r != kOk) return r;
  g_disk.bounceOwner = volume;
  g_disk.bounceSector = sector;
  return kOk;
}

// Copies count blocks at blockInSector between the caller's buffer and the bounce
// sector; a write then sends the sector. A failed write leaves the buffer holding
// bytes the disk may not have, so it is dropped.
Result BouncePiece(uint32_t sector, uint32_t blockInSector, uint32_t count, uint8_t* buffer,
                   VolumeRecord* volume, bool write) {
  // Needed for writes too: the sector goes to disk whole, so its other blocks must first be read
  // in.
  Result r = LoadBounceSector(sector, volume);
  if (r != kOk) return r;
  uint8_t* at = g_disk.bounce + blockInSector * kBlockSize;
  if (!write) {
    std::memcpy(buffer, at, count * kBlockSize);
    return kOk;
  }
  std::memcpy(at, buffer, count * kBlockSize);
  r = OneTransfer(sector, 1, g_disk.bounce, volume, true);
  if (r != kOk) g_disk.bounceOwner = nullptr;
  return r;
}

// Splits a run into a partial first sector, whole sectors and a partial last one. With m = 4,
// block 6 and count 9: blocks 6-7 go through the bounce as part of sector 1, blocks 8-11 go
// directly as sector 2, and blocks 12-14 go through the bounce as part of sector 3. An error stops
// it, with earlier pieces already transferred.
Result LargeSectorTransfer(uint32_t block, uint32_t count, uint8_t* buffer, VolumeRecord* volume,
                           bool write) {
  const uint32_t m = volume->sectorMultiple;
  if (block % m != 0) {
    const uint32_t offset = block % m;
    // The smaller of the two, since a run may end inside its first sector: with m = 4, block 5 and
    // count 1 give 1, not the 3 blocks left in the sector.
    const uint32_t c = count < m - offset ? count : m - offset;
    const Result r = BouncePiece(block / m, offset, c, buffer, volume, write);
    if (r != kOk) return r;
    buffer += c * kBlockSize;
    block += c;
    count -= c;
  }
  if (count >= m) {
    const uint32_t first = block / m;
    const uint32_t k = count / m;
    // Whole sectors skip the bounce. A read need not look there, because BouncePiece sends each
    // change to disk at once and drops the copy if that fails.
    const Result r = OneTransfer(first, k, buffer, volume, write);
    // The bounce copy of a sector just written (or partly written) is out of date.
    if (write && g_disk.bounceOwner == volume && g_disk.bounceSector >= first &&
        g_disk.bounceSector - first < k) {
      g_disk.bounceOwner = nullptr;
    }
    if (r != kOk) return r;
    buffer += k * m * kBlockSize;
    block += k * m;
    count -= k * m;
  }
  // After the steps above block is a multiple of m, so the rest starts at the beginning of its
  // sector.
  if (count > 0) return BouncePiece(block / m, 0, count, buffer, volume, write);
  return kOk;
}

Result Transfer(uint32_t block, uint32_t count, uint8_t* buffer, VolumeRecord* volume, bool write) {
  if (volume == nullptr) return kErrInvalid;
  const uint32_t m = volume->sectorMultiple;
  // Blocks and device sectors are the same here, so no bounce is needed; OneTransfer makes its own
  // range test.
  if (m == 1) return OneTransfer(block, count, buffer, volume, write);
  // This also catches a multiple of 0, which DeviceQuery stores when the sector size is unknown or
  // below 512, before it is used as a divisor.
  if (m < 2 || m > kMaxSectorMultiple) return kErrSectorNotFound;
  if (count == 0) return kOk;
  if (static_cast<uint64_t>(block) + count > 0x100000000ull) return kErrSectorNotFound;
  // Held for the whole run, not piece by piece, so the buffer and its owner fields cannot change
  // hands between the load, the copy and the write.
  AcquireBounce();
  const Result r = LargeSectorTransfer(block, count, buffer, volume, write);
  ReleaseBounce();
  return r;
}

}  // namespace

namespace {

// A request that moves no volume sectors (a flush, the companion file's):
// no partition offset, no bounce sector. The status as IOS left it.
Result PlainRequest(VolumeRecord* volume, uint16_t func, uint32_t unit, uint32_t count, void* buffer,
                    uint16_t* status) {
  // The DCB is only checked for existence; the request itself is built from the VRP.
  if (GetDcb(volume->deviceDrive, true) == nullptr) return kErrNoDcbAtTransfer;
  const VRP* vrp = volume->vrp;
  if (vrp == nullptr) return kErrNoDcbAtTransfer;
  IOP* iop = nullptr;
  IOR* ior = CreateIop(vrp, &iop);
  if (ior == nullptr) return kErrGeneralFailure;
  ior->IOR_func = func;
  ior->IOR_start_addr[0] = unit;
  ior->IOR_xfer_count = count;
  ior->IOR_buffer_ptr = buffer;
  ior->IOR_req_vol_handle = volume->vrp;
  ior->IOR_vol_designtr = volume->deviceDrive;
  SendAndWait(ior, vrp);
  *status = ior->IOR_status;
  ReleaseIop(iop);
  return kOk;
}

Result CompanionRequest(VolumeRecord* volume, uint16_t func, uint32_t unit, uint32_t count, void* buffer) {
  if (volume == nullptr) return kErrInvalid;
  uint16_t status = 0;
  const Result r = PlainRequest(volume, func, unit, count, buffer, &status);
  if (r != kOk) return r;
  // Tested before the general mapping, which would make it kErrGeneralFailure: the caller can thus
  // tell a driver that rejects the command from one that tried and failed.
  return status == IORS_INVALID_COMMAND ? kErrNotSupported : MapIorStatus(status);
}

}  // namespace

Result FlushDisk(VolumeRecord* volume) {
  if (volume == nullptr) return kErrInvalid;
  // WriteSectors refuses such a volume, so there is nothing to flush, and success is reported
  // without a request.
  if (volume->notWriteable != 0 || volume->writeProtectError != 0) return kOk;
  uint16_t status = 0;
  const Result r = PlainRequest(volume, IOR_FLUSH_DRIVE, 0, 0, nullptr, &status);
  return r != kOk ? r : MapIorStatus(status);
}

Result CompanionRead(VolumeRecord* volume, uint32_t unit, uint32_t count, uint8_t* buffer) {
  return CompanionRequest(volume, IOR_COMPANION_READ, unit, count, buffer);
}

Result CompanionWrite(VolumeRecord* volume, uint32_t unit, uint32_t count, const uint8_t* data) {
  return CompanionRequest(volume, IOR_COMPANION_WRITE, unit, count, const_cast<uint8_t*>(data));
}

Result CompanionFlush(VolumeRecord* volume) {
  return CompanionRequest(volume, IOR_COMPANION_FLUSH, 0, 0, nullptr);
}

Result CompanionDiscard(VolumeRecord* volume) {
  return CompanionRequest(volume, IOR_COMPANION_DISCARD, 0, 0, nullptr);
}

Result MapIorStatus(uint16_t status) {
  // Codes below the error designator count as success, even when they are not zero.
  if (status < IORS_ERROR_DESIGNTR) return kOk;
  switch (status) {
    case IORS_INVALID_SECTOR:
      return kErrSectorNotFound;
    case IORS_NO_DEVICE:
    case IORS_NO_MEDIA:
    case IORS_UNCERTAIN_MEDIA:
    case IORS_NOT_READY:
    case IORS_BUSY:
      return kErrNotReady;
    case IORS_WRITE_PROTECT:
      return kErrWriteProtected;
    case IORS_VOL_LOCKED:
      return kErrAccessDenied;
    case IORS_VOL_NOT_REMOVABLE:
      return kErrNotSupported;
    default:
      return kErrGeneralFailure;
  }
}

// Null when the service fails. With physical set, a logical DCB is exchanged for the physical one
// it points to; one that is already physical is returned as it is.
DCB* GetDcb(uint8_t drive, bool physical) {
  ISP_dcb_get isp{};
  isp.ISP_g_d_hdr.ISP_func = ISP_GET_DCB;
  isp.ISP_g_d_drive = drive;
  CallService(&isp.ISP_g_d_hdr);
  DCB* dcb = isp.ISP_g_d_hdr.ISP_result == 0 ? isp.ISP_g_d_dcb : nullptr;
  if (dcb != nullptr && physical && (dcb->DCB_device_flags & DCB_DEV_PHYSICAL) == 0) {
    return dcb->DCB_physical_dcb;
  }
  return dcb;
}

Result ReadSectors(uint32_t block, uint32_t count, void* buffer, VolumeRecord* volume) {
  return Transfer(block, count, static_cast<uint8_t*>(buffer), volume, false);
}

Result WriteSectors(uint32_t block, uint32_t count, const void* buffer, VolumeRecord* volume) {
  if (volume == nullptr) return kErrInvalid;
  // Checked before any request is built, so a refused write does not reach the drive or the bounce
  // sector.
  if (volume->notWriteable != 0 || volume->writeProtectError != 0) return kErrWriteProtected;
  // The IOR's buffer pointer serves both directions; a write only reads it.
  return Transfer(block, count, static_cast<uint8_t*>(const_cast<void*>(buffer)), volume, true);
}

// Runs in two stages. The initial mode fills the device fields from the DCB and VRP; the other
// mode relies on the volume header, so that must have been read in between.
Result DeviceQuery(uint32_t mode, VolumeRecord* volume) {
  if (mode == kDeviceQueryInitial) {
    DCB* dcb = GetDcb(volume->drive, true);
    if (dcb == nullptr) return kErrNoDcb;
    // A new attempt may find a different medium: nothing read before stays valid.
    ForgetBounceSector(volume);
    const VRP* vrp = volume->vrp != nullptr ? volume->vrp : dcb->DCB_vrp_ptr;
    const uint32_t blockSize = vrp != nullptr ? vrp->VRP_block_size : 0;
    volume->deviceDrive = volume->drive;
    // Drives count from 0, so 0 and 1 are the floppy drives. Their size is assumed to be 2880
    // sectors until the second stage can look at the header.
    volume->notFloppy = volume->drive >= 2 ? 1 : 0;
    if (volume->drive < 2) volume->floppySectors = 2880;
    volume->sectorSize = blockSize;
    volume->isCDROM = dcb->DCB_device_type == DCB_TYPE_CDROM ? 1 : 0;
    volume->notWriteable = (dcb->DCB_device_flags & DCB_DEV_WRITEABLE) == 0 ? 1 : 0;
    const uint32_t multiple = blockSize / kBlockSize;
    // A 2048-byte sector gives 4. The cap keeps a huge size from wrapping in 8 bits: 257 would
    // become 1 and pass for ordinary 512-byte sectors.
    volume->sectorMultiple = static_cast<uint8_t>(multiple > 0xFF ? 0xFF : multiple);
    return kOk;
  }
  if (volume->notFloppy == 0 && volume->header.totalBlocks < kSmallVolumeBlocks) {
    volume->floppySectors = 1440;
  }
  // Computed afresh on each call, so a header with neither lock bit set makes the volume writable
  // again as far as this field goes.
  volume->writeProtectError =
      (volume->header.attributes & (kSoftwareLock | kHardwareLock)) != 0 ? kErrWriteProtected : 0;
  return kOk;
}

Result MediaCheck(uint8_t drive, VRP* vrp) {
  // A caller without a VRP may pass null; the drive's DCB then supplies it.
  if (vrp == nullptr) {
    DCB* dcb = GetDcb(drive, true);
    if (dcb == nullptr) return kErrNoDcbAtTransfer;
    vrp = dcb->DCB_vrp_ptr;
  }
  IRS irs{};
  irs.IRS_func = IRS_MEDIA_CHECK;
  irs.IRS_drv = drive;
  irs.IRS_vrp = vrp;
  IOS_Requestor_Service(&irs);
  return irs.IRS_result != 0 ? kErrNotReady : kOk;
}

bool EventMediaCheck(VolumeRecord* volume) {
  if (volume->vrp == nullptr || (volume->vrp->VRP_event_flags & VRP_ef_media_change_bits) == 0) return false;
  // The check is run for what it makes IOS notice; the event's answer is
  // "maybe changed" whatever it says, so its result is not needed here.
  (void)MediaCheck(volume->drive, volume->vrp);
  return true;
}

// Waits for a transfer in progress, which could otherwise make the volume owner again right after
// this. Owners are compared by address, so a stale one would also match a new record placed at the
// same address.
void ForgetBounceSector(VolumeRecord* volume) {
  AcquireBounce();
  if (g_disk.bounceOwner == volume) g_disk.bounceOwner = nullptr;
  ReleaseBounce();
}

// Returns the number of pages locked, 0 for failure or an empty buffer. On success *address
// becomes the global mapping of the same bytes, and *firstPage is the page number UnlockBuffer
// needs.
uint32_t LockBuffer(uintptr_t* address, uint32_t length, bool intoBuffer, uintptr_t* firstPage) {
  *firstPage = 0;
  if (length == 0) return 0;
  const uintptr_t start = *address;
  // A buffer running past the top of the address space would make last smaller than first.
  if (start + (length - 1) < start) return 0;
  const uintptr_t first = start >> 12;
  const uintptr_t last = (start + (length - 1)) >> 12;
  // Counts pages touched, not length / 4096: 4 bytes at 0x1FFE end at 0x2001, so pages 1 and 2 are
  // locked.
  const uint32_t pages = static_cast<uint32_t>(last - first + 1);
  // Data arriving in the buffer changes its pages, so they are marked dirty for the pager.
  const uint32_t flags = PAGEMAPGLOBAL | (intoBuffer ? PAGEMARKDIRTY : 0);
  const uintptr_t global = _LinPageLock(first, pages, flags);
  if (global == 0) return 0;
  *address = global + (start & 0xFFF);
  *firstPage = global >> 12;
  return pages;
}

// firstPage is the page of the global mapping, not of the caller's original address. A count of 0
// means nothing was locked.
void UnlockBuffer(uintptr_t firstPage, uint32_t pageCount) {
  if (pageCount == 0) return;
  _LinPageUnLock(firstPage, pageCount, PAGEMAPGLOBAL);
}

Result IoctlPassThrough(ioreq* req, VolumeRecord* volume) {
  Client_Reg_Struc* regs = req->ir_cregptr;
  const VRP* vrp = volume != nullptr ? volume->vrp : nullptr;
  if (regs == nullptr || vrp == nullptr) {
    req->ir_error = static_cast<int16_t>(kErrNoDcbAtTransfer);
    return kErrNoDcbAtTransfer;
  }
  IOP* iop = nullptr;
  IOR* ior = CreateIop(vrp, &iop);
  if (ior == nullptr) {
    req->ir_error = static_cast<int16_t>(kErrGeneralFailure);
    return kErrGeneralFailure;
  }
  ior->IOR_func = IOR_GEN_IOCTL;
  // The synchronous flag makes SendAndWait return without a callback.
  ior->IOR_flags |= IORF_SYNC_COMMAND | IORF_16BIT_IOCTL;
  ior->IOR_ioctl_drive = static_cast<uint16_t>(regs->Client_EBX);
  // The client counts drives from 1 and the designator from 0: 3 in the low byte of EBX becomes 2.
  ior->IOR_vol_designtr = static_cast<uint8_t>((regs->Client_EBX & 0xFF) - 1);
  ior->IOR_ioctl_control_param = static_cast<uint16_t>(regs->Client_ECX);
  ior->IOR_ioctl_function = static_cast<uint16_t>(regs->Client_EAX);
  ior->IOR_ioctl_client_params = regs;
  // With this option the buffer is already a flat pointer in ir_data, so the 16-bit flag comes off
  // again; otherwise it is the client's DS:EDX, mapped to a flat address, or null when the mapping
  // fails.
  if (req->ir_options & 0x1) {
    ior->IOR_ioctl_buffer_ptr = req->ir_data;
    ior->IOR_flags &= ~IORF_16BIT_IOCTL;
  } else {
    const uintptr_t flat =
        Map_Flat(offsetof(Client_Reg_Struc, Client_DS), offsetof(Client_Reg_Struc, Client_EDX));
    ior->IOR_ioctl_buffer_ptr = flat == ~uintptr_t{0} ? nullptr : reinterpret_cast<void*>(flat);
  }
  ior->IOR_req_vol_handle = volume->vrp;
  SendAndWait(ior, vrp);
  // Only the low 16 bits are replaced; the client's upper half of EAX is kept.
  regs->Client_EAX = (regs->Client_EAX & 0xFFFF0000u) | ior->IOR_ioctl_return;
  // The ioctl's own return code is the error, not one from MapIorStatus, and it counts only when
  // the request status says it failed.
  const uint16_t error = ior->IOR_status >= IORS_ERROR_DESIGNTR ? ior->IOR_ioctl_return : 0;
  req->ir_error = static_cast<int16_t>(error);
  ReleaseIop(iop);
  return error;
}

void AsyncEventRoutine(void* packet) {
  AEP* aep = static_cast<AEP*>(packet);
  if (aep->AEP_func == AEP_CONFIG_DCB) {
    DCB* dcb = reinterpret_cast<AEP_dcb_config*>(aep)->AEP_d_c_dcb;
    if (dcb != nullptr && (dcb->DCB_device_flags & DCB_DEV_PHYSICAL) != 0 &&
        dcb->DCB_device_type == DCB_TYPE_CDROM) {
      // A second configuration of the same DCB must not shift the sectors twice.
      bool present = false;
      for (const DCB_cd_entry* e = dcb->DCB_ptr_cd; e != nullptr; e = e->DCB_cd_next) {
        if (e->DCB_cd_io_address == CdromHook) present = true;
      }
      if (!present) {
        ISP_calldown_insert isp{};
        isp.ISP_i_cd_hdr.ISP_func = ISP_INSERT_CALLDOWN;
        isp.ISP_i_cd_dcb = dcb;
        isp.ISP_i_cd_req = CdromHook;
        // The DDB is borrowed from the entry at the head of the chain, or null when the chain is
        // empty.
        isp.ISP_i_cd_ddb = dcb->DCB_ptr_cd != nullptr ? dcb->DCB_ptr_cd->DCB_cd_ddb : nullptr;
        isp.ISP_i_cd_flags = dcb->DCB_dmd_flags;
        isp.ISP_i_cd_lgn = aep->AEP_lgn;
        CallService(&isp.ISP_i_cd_hdr);
      }
    }
  }
  // Set for every event, including those ignored here and a failed insertion.
  aep->AEP_result = AEP_SUCCESS;
}

void CdromHook(IOP* iop) {
  IOR* ior = &iop->IOP_ior;
  // The marker limits the shift to reads OneTransfer raised; other requests pass through
  // unchanged.
  if (ior->IOR_func == IOR_READ && ior->IOR_private_client == kCdromMarker &&
      ior->IOR_start_addr[0] >= kCdromLowSectors) {
    ior->IOR_start_addr[0] -= kCdromLowSectors;
    SCSI_REQUEST_BLOCK* srb = iop->IOP_srb;
    if ((ior->IOR_flags & IORF_SRB_VALID) != 0 && srb != nullptr &&
        (srb->Cdb[0] == SCSIOP_READ10 || srb->Cdb[0] == SCSIOP_READ12)) {
      // Bytes 2 to 5 of a READ(10) or READ(12) command hold the block address, high byte first.
      // The command block carries its own copy of the address, so correcting the IOR alone would
      // still read 16 sectors too far.
      WriteBE32(srb->Cdb + 2, ReadBE32(srb->Cdb + 2) - kCdromLowSectors);
    }
  }
  // Moved on before the call, because the next routine finds its own place in the chain through
  // this pointer. The request is passed on whether or not it was changed.
  iop->IOP_calldown_ptr = iop->IOP_calldown_ptr->DCB_cd_next;
  if (iop->IOP_calldown_ptr != nullptr) iop->IOP_calldown_ptr->DCB_cd_io_address(iop);
}
