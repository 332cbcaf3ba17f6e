// The host I/O supervisor. Each drive is a DCB and VRP over an image file; a
// request runs the DCB's calldown chain (routines drivers inserted on top, the
// host's port routine at the bottom), and the port routine reads or writes whole
// device sectors of the image with the CPU released.
#include "win9x/ios.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "win9x/cpu.h"
#include "win9x/ios_api.h"

namespace win9x {
namespace {

constexpr int kMaxDrives = 26;
constexpr uint32_t kCdromLowSectors = 16;
constexpr uint16_t kMaxSgd = 17;
constexpr uint16_t kDrpRemainResident = 2;
constexpr size_t kMaxLogRecords = 1 << 16;

// Identities of the host's own layers in calldown chains and events.
const char g_portDdb = 'P';
const char g_iosDdb = 'I';

// Drives and transfer jobs share an Image through shared_ptr, so the descriptor closes only when
// the last of them lets go. A medium can be ejected or replaced while a transfer still runs on the
// old one.
struct Image {
  int fd = -1;
  uint64_t sizeBytes = 0;
  ~Image() {
    if (fd >= 0) close(fd);
  }
};

struct Geometry {
  uint32_t heads = 0;
  uint32_t cylinders = 0;
  uint32_t spt = 0;
};

// A request matches when its function is equal and its sectors overlap firstSector to lastSector,
// both ends included.
struct Failure {
  uint16_t func;
  uint16_t status;
  uint32_t remaining;  // 0: unlimited
  uint64_t firstSector;
  uint64_t lastSector;
};

// Drivers keep raw pointers to dcb and vrp, and the lookups below compare those addresses, so a
// Drive must stay where it was allocated. The tables hold it by unique_ptr for that reason.
struct Drive {
  int number = 0;
  DriveKind kind = DriveKind::kHardDisk;
  uint32_t sectorSize = 512;
  bool readOnly = false;
  uint8_t srbCommand = 0;
  std::string path;
  std::string companionPath;
  std::shared_ptr<Image> companion;  // opened at its first use
  std::shared_ptr<Image> image;      // null: no medium
  Geometry trueGeometry;             // floppies of a standard size; zero otherwise
  uint32_t generation = 1;
  // The generation last told to a media check. It starts equal to generation, so a freshly
  // attached drive reports no change.
  uint32_t reportedGeneration = 1;
  bool writeProtected = false;
  std::vector<Failure> failures;
  std::vector<IosRequestRecord> log;
  // Raised whenever records leave the log. A request remembers the epoch with its index, and a
  // mismatch means the index no longer names its record.
  uint64_t logEpoch = 0;
  DCB dcb{};
  VRP vrp{};
  DCB_cd_entry port{};
  // Owns the entries that the DCB's chain links by raw pointer. Each entry has its own allocation,
  // so growth of this vector does not move it.
  std::vector<std::unique_ptr<DCB_cd_entry>> inserted;
};

struct Registration {
  DrpEventRoutine aer;
  uint8_t lgn;
};

// What IOS keeps with each IOP it hands out.
struct PendingRequest {
  SCSI_REQUEST_BLOCK srb;
  Drive* drive;
  size_t logIndex;
  uint64_t logEpoch;
  // Still false after the chain has run when a hook did not pass the request down to PortEntry.
  bool reachedPort;
  // False only when PortEntry hands the request to a worker, which then calls Complete in place of
  // IOS_SendCommand.
  bool completedInline;
};

// One image transfer, carried out without any lock.
struct TransferJob {
  IOP* iop = nullptr;
  int driveNumber = 0;
  // A reference of its own, so an eject or medium change during the transfer does not close the
  // descriptor under it.
  std::shared_ptr<Image> image;
  std::shared_ptr<Image> companion;
  std::string companionPath;
  uint16_t func = 0;
  uint64_t sector = 0;
  uint32_t count = 0;
  uint32_t sectorSize = 0;
  uint8_t* buffer = nullptr;
  bool doubleBuffer = false;
  bool translate = false;  // floppy: apparent CHS to the medium's true CHS
  Geometry apparent;
  Geometry trueGeometry;
  // A copy of the log entry for the gate, which can then read it without g_iosMutex.
  IosRequestRecord record;
};

// Host state; never held while driver code runs or while the CPU is taken.
std::mutex g_iosMutex;
std::unique_ptr<Drive> g_drives[kMaxDrives];
// Detached drives stay allocated until IosReset, because pending requests and drivers may still
// point at the Drive, its DCB or its VRP.
std::vector<std::unique_ptr<Drive>> g_detached;
std::vector<Registration> g_registrations;
// IOPs created and not yet freed through ServiceRoutine.
uint32_t g_iopsInUse = 0;
bool g_async = false;
std::function<void(int, const IosRequestRecord&)> g_gate;
IosWriteCapture g_capture;

// A few completion threads, so that a transfer held by a test does not hold up
// every other request.
constexpr int kWorkers = 4;
std::mutex g_workerMutex;
std::condition_variable g_workerCv;
std::deque<TransferJob> g_jobs;
std::vector<std::thread> g_workers;
bool g_workerStop = false;

// Searches attached drives only, so the DCB of a detached drive gives null and a new request on it
// ends with IORS_NO_DEVICE.
Drive* DriveByDcbLocked(const DCB* dcb) {
  for (auto& d : g_drives) {
    if (d && &d->dcb == dcb) return d.get();
  }
  return nullptr;
}

Drive* DriveByVrpLocked(const VRP* vrp) {
  for (auto& d : g_drives) {
    if (d && &d->vrp == vrp) return d.get();
  }
  return nullptr;
}

Drive* DriveLocked(int drive) {
  if (drive < 0 || drive >= kMaxDrives) return nullptr;
  return g_drives[drive].get();
}

// Only these three sizes are recognised. Any other gives zeros, which turns CHS translation off
// and makes the floppy a plain run of sectors.
Geometry FloppyGeometryForSize(uint64_t bytes) {
  switch (bytes) {
    case 737280:
      return {2, 80, 9};
    case 1474560:
      return {2, 80, 18};
    case 2949120:
      return {2, 80, 36};
    default:
      return {};
  }
}

// Returns null on failure, with the reason in error if the caller passed one. An early return
// after open leaks nothing, since the Image destructor closes the descriptor.
std::shared_ptr<Image> OpenImage(const std::string& path, bool writable, std::string* error) {
  auto image = std::make_shared<Image>();
  image->fd = open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (image->fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(image->fd, &st) != 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  image->sizeBytes = static_cast<uint64_t>(st.st_size);
  return image;
}

// Index of the lowest set bit: a mask of 0x18 gives 3. An empty mask gives 0, the same answer as
// bit 0.
uint8_t LoadGroup(uint32_t mask) {
  for (uint8_t i = 0; i < 32; ++i) {
    if (mask & (1u << i)) return i;
  }
  return 0;
}

// Tells one driver about a new CD-ROM DCB; called with the CPU held.
void SendConfigEvent(const Registration& r, DCB* dcb) {
  // The packet lives on this stack frame, so the driver may use it only during the call.
  AEP_dcb_config aep{};
  aep.AEP_d_c_hdr.AEP_func = AEP_CONFIG_DCB;
  aep.AEP_d_c_hdr.AEP_ddb = &g_iosDdb;
  aep.AEP_d_c_hdr.AEP_lgn = r.lgn;
  aep.AEP_d_c_dcb = dcb;
  r.aer(&aep);
}

// ---------------------------------------------------------------------------
// Transfers.

bool ImageIo(const Image& image, bool write, uint8_t* data, uint64_t offset, uint64_t bytes) {
  // One call may move fewer bytes than asked, so the loop goes on from where it stopped. On
  // failure, earlier parts have already been transferred.
  while (bytes > 0) {
    const ssize_t n = write ? pwrite(image.fd, data, bytes, static_cast<off_t>(offset))
                            : pread(image.fd, data, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A read that returns 0 has met the end of the file, which counts as a failure here rather
    // than as a short read.
    if (n <= 0) return false;
    data += n;
    offset += static_cast<uint64_t>(n);
    bytes -= static_cast<uint64_t>(n);
  }
  return true;
}

// Device sector of logical sector lba as the floppy controller finds it: the
// apparent geometry picks cylinder, head and sector, the medium's own layout
// says where that is. false when no such sector exists on the medium.
bool TranslateChs(const TransferJob& job, uint64_t lba, uint64_t* physical) {
  const Geometry& a = job.apparent;
  const Geometry& t = job.trueGeometry;
  // Guards the divisions below. A DCB with no apparent geometry has no sector to find.
  if (a.heads == 0 || a.spt == 0) return false;
  // Example with 2 heads and 18 sectors per track apparent, on a medium with 9 per track: sector
  // 20 is cylinder 0, head 1, sector 2, so the result is (0 * 2 + 1) * 9 + 2 = 11. Sector 9 is
  // cylinder 0, head 0, sector 9, which a 9-sector track lacks, so it fails.
  const uint64_t c = lba / (static_cast<uint64_t>(a.heads) * a.spt);
  const uint64_t h = (lba / a.spt) % a.heads;
  const uint64_t s = lba % a.spt;
  if (c >= a.cylinders || c >= t.cylinders || h >= t.heads || s >= t.spt) return false;
  *physical = (c * t.heads + h) * t.spt + s;
  return true;
}

IosWriteCapture CurrentCapture() {
  // Returns a copy, so the capture runs without g_iosMutex and a later IosSetWriteCapture does not
  // disturb a call in progress.
  std::lock_guard<std::mutex> lock(g_iosMutex);
  return g_capture;
}

// fdatasync makes the image's data durable; for a block device it also asks
// the device to write out its cache.
uint16_t RunFlush(const TransferJob& job) {
  int r;
  do {
    r = fdatasync(job.image->fd);
  } while (r != 0 && errno == EINTR);
  if (r != 0) return IORS_DEVICE_ERROR;
  // A null pointer with a length of zero tells the capture that this is a flush and not a write.
  // It is sent only after the sync has succeeded.
  if (const IosWriteCapture capture = CurrentCapture())
    capture(job.driveNumber, kCaptureImage, 0, nullptr, 0);
  return IORS_SUCCESS;
}

bool IsCompanionFunc(uint16_t func) {
  return func == IOR_COMPANION_READ || func == IOR_COMPANION_WRITE || func == IOR_COMPANION_FLUSH ||
         func == IOR_COMPANION_DISCARD;
}

// The companion in 512-byte units; what lies past its end reads as zeros.
uint16_t RunCompanion(const TransferJob& job) {
  Image& file = *job.companion;
  const IosWriteCapture capture = CurrentCapture();
  const uint64_t offset = job.sector * 512;
  const uint64_t bytes = static_cast<uint64_t>(job.count) * 512;
  switch (job.func) {
    case IOR_COMPANION_READ: {
      // Clearing first lets the loop simply stop at the end of the file. With a 512-byte
      // companion, a read of two units from 0 gets the first from the file and leaves the second
      // as zeros.
      std::memset(job.buffer, 0, bytes);
      uint64_t done = 0;
      while (done < bytes) {
        const ssize_t n = pread(file.fd, job.buffer + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return IORS_MEDIA_ERROR;
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
      }
      return IORS_SUCCESS;
    }
    case IOR_COMPANION_WRITE:
      // A write past the current end extends the file, and the gap it leaves reads as zeros.
      if (!ImageIo(file, true, job.buffer, offset, bytes)) return IORS_MEDIA_ERROR;
      if (capture) capture(job.driveNumber, kCaptureCompanion, offset, job.buffer, bytes);
      return IORS_SUCCESS;
    case IOR_COMPANION_FLUSH: {
      int r;
      do {
        r = fdatasync(file.fd);
      } while (r != 0 && errno == EINTR);
      if (r != 0) return IORS_DEVICE_ERROR;
      if (capture) capture(job.driveNumber, kCaptureCompanion, 0, nullptr, 0);
      return IORS_SUCCESS;
    }
    // RunTransfer sends only companion functions here, so discard is the one left for the default
    // case.
    default: {  // discard
      // Emptying the file before removing its name means that other jobs still holding this Image
      // also see it empty. A name that is already gone counts as success.
      if (ftruncate(file.fd, 0) != 0) return IORS_DEVICE_ERROR;
      if (unlink(job.companionPath.c_str()) != 0 && errno != ENOENT) return IORS_DEVICE_ERROR;
      // Discard passes a non-null pointer with length zero, which is how a capture tells it from a
      // flush.
      static const uint8_t kNothing = 0;
      if (capture) capture(job.driveNumber, kCaptureCompanion, 0, &kNothing, 0);
      return IORS_SUCCESS;
    }
  }
}

// Runs without locks and works from the job alone. PortEntry has already refused a missing medium,
// so job.image is set here.
uint16_t RunTransfer(const TransferJob& job) {
  if (IsCompanionFunc(job.func)) return RunCompanion(job);
  if (job.func == IOR_FLUSH_DRIVE) return RunFlush(job);
  // A transfer of no sectors succeeds whatever its start sector, since the range checks come
  // later.
  if (job.count == 0) return IORS_SUCCESS;
  const bool write = job.func == IOR_WRITE;
  const IosWriteCapture capture = write ? CurrentCapture() : nullptr;
  // Rounds down, so a partial sector at the end of the image cannot be addressed.
  const uint64_t sectors = job.image->sizeBytes / job.sectorSize;
  const uint64_t bytes = static_cast<uint64_t>(job.count) * job.sectorSize;
  std::vector<uint8_t> bounce;
  uint8_t* data = job.buffer;
  // The bounce buffer stands between the image and the caller's memory. A read that fails
  // therefore leaves the caller's buffer as it was.
  if (job.doubleBuffer) {
    bounce.resize(bytes);
    if (write) std::memcpy(bounce.data(), job.buffer, bytes);
    data = bounce.data();
  }
  if (job.translate) {
    // Sectors go one at a time because neighbours in the apparent layout may lie apart on the
    // medium. If a later sector fails, the earlier ones of a write are already in the image.
    for (uint32_t i = 0; i < job.count; ++i) {
      uint64_t physical = 0;
      if (!TranslateChs(job, job.sector + i, &physical) || physical >= sectors) return IORS_INVALID_SECTOR;
      uint8_t* sector = data + static_cast<uint64_t>(i) * job.sectorSize;
      if (!ImageIo(*job.image, write, sector, physical * job.sectorSize, job.sectorSize)) {
        return IORS_MEDIA_ERROR;
      }
      if (capture) capture(job.driveNumber, kCaptureImage, physical * job.sectorSize, sector, job.sectorSize);
    }
  } else {
    // Written as a subtraction so that sector plus count cannot overflow; the first test keeps the
    // subtraction from wrapping. With 100 sectors, start 98 and count 3, only 2 remain and the
    // request is refused.
    if (job.sector > sectors || sectors - job.sector < job.count) return IORS_INVALID_SECTOR;
    if (!ImageIo(*job.image, write, data, job.sector * job.sectorSize, bytes)) return IORS_MEDIA_ERROR;
    if (capture) capture(job.driveNumber, kCaptureImage, job.sector * job.sectorSize, data, bytes);
  }
  if (job.doubleBuffer && !write) std::memcpy(job.buffer, bounce.data(), bytes);
  return IORS_SUCCESS;
}

std::function<void(int, const IosRequestRecord&)> CurrentGate() {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  return g_gate;
}

// Runs with the CPU released.
uint16_t RunGatedTransfer(const TransferJob& job) {
  // The gate may block here to hold the transfer back. It is called on a copy with no lock held,
  // so it may call the host functions that take g_iosMutex.
  if (auto gate = CurrentGate()) gate(job.driveNumber, job.record);
  return RunTransfer(job);
}

// Final step of every request; with the CPU held.
void Complete(IOP* iop) {
  IOR* ior = &iop->IOP_ior;
  auto* pending = static_cast<PendingRequest*>(iop->IOP_ios_private);
  {
    std::lock_guard<std::mutex> lock(g_iosMutex);
    Drive* d = pending->drive;
    // A refused request may have no drive, and the record may have been dropped since the request
    // began. In either case only the log update is skipped.
    if (d != nullptr && d->logEpoch == pending->logEpoch && pending->logIndex < d->log.size()) {
      d->log[pending->logIndex].status = ior->IOR_status;
    }
  }
  // The lock is released first because the callback may free the IOP through ServiceRoutine, which
  // takes g_iosMutex. For the same reason nothing may touch iop after this call.
  if (ior->IOR_callback != nullptr) ior->IOR_callback(ior->IOR_req_req_handle);
}

void WorkerLoop() {
  for (;;) {
    TransferJob job;
    {
      std::unique_lock<std::mutex> lock(g_workerMutex);
      g_workerCv.wait(lock, [] { return g_workerStop || !g_jobs.empty(); });
      // A stop takes effect only once the queue is empty, so jobs already queued are still
      // transferred and completed.
      if (g_jobs.empty()) return;
      job = std::move(g_jobs.front());
      g_jobs.pop_front();
    }
    // The transfer runs before CpuHold is taken, so driver code can go on meanwhile. The status
    // and the callback come after it, because both belong to the driver's side.
    const uint16_t status = RunGatedTransfer(job);
    CpuHold cpu;
    job.iop->IOP_ior.IOR_status = status;
    Complete(job.iop);
  }
}

void Enqueue(TransferJob job) {
  std::lock_guard<std::mutex> lock(g_workerMutex);
  // Threads start with the first asynchronous request and again after an IosReset. New workers
  // block on g_workerMutex until the job is in the queue.
  if (g_workers.empty()) {
    g_workerStop = false;
    for (int i = 0; i < kWorkers; ++i) g_workers.emplace_back(WorkerLoop);
  }
  g_jobs.push_back(std::move(job));
  g_workerCv.notify_one();
}

// Stores the low byte first, at any alignment: 0x1234 becomes 34 12.
void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

// Generic IOCTLs a block device answers: 0x4408 (removable medium?) and
// 0x440D minor 0x60 (get device parameters).
void RunIoctl(IOR* ior, const Drive& d, uint64_t sectors) {
  const uint16_t function = ior->IOR_ioctl_function;
  const uint8_t minor = static_cast<uint8_t>(ior->IOR_ioctl_control_param);
  ior->IOR_status = IORS_SUCCESS;
  if (function == 0x4408) {
    // 1 says the medium is fixed, 0 that it is removable.
    ior->IOR_ioctl_return = d.kind == DriveKind::kHardDisk ? 1 : 0;
    return;
  }
  if (function == 0x440D && minor == 0x60 && ior->IOR_ioctl_buffer_ptr != nullptr) {
    auto* p = static_cast<uint8_t*>(ior->IOR_ioctl_buffer_ptr);
    // Byte 0 is left as the caller set it and bytes 1 to 31 are cleared, so the caller's buffer
    // must hold at least 32 bytes.
    std::memset(p + 1, 0, 31);
    p[1] = d.kind == DriveKind::kFloppy ? 7 : 5;
    PutLe16(p + 2, d.kind == DriveKind::kHardDisk ? 1 : 0);
    PutLe16(p + 4, d.dcb.DCB_apparent_cyl_cnt);
    PutLe16(p + 7, d.sectorSize);
    // The sector count goes into the 16-bit field if it fits and otherwise into the 32-bit field
    // at 28, with the other left zero. 2880 sectors give 2880 here and 0 there; 80000 give 0 here
    // and 80000 there.
    PutLe16(p + 15, sectors < 0x10000 ? static_cast<uint32_t>(sectors) : 0);
    PutLe16(p + 20, d.dcb.DCB_apparent_spt);
    PutLe16(p + 22, d.dcb.DCB_apparent_head_cnt);
    PutLe32(p + 28, sectors < 0x10000 ? 0 : static_cast<uint32_t>(sectors));
    ior->IOR_ioctl_return = 0;
    return;
  }
  ior->IOR_status = IORS_INVALID_COMMAND;
  ior->IOR_ioctl_return = 1;  // invalid function
}

// The bottom of every calldown chain: the device itself.
void PortEntry(IOP* iop) {
  IOR* ior = &iop->IOP_ior;
  auto* pending = static_cast<PendingRequest*>(iop->IOP_ios_private);
  // Set before anything can return, so that IOS_SendCommand does not take an early refusal for a
  // request that a hook kept.
  pending->reachedPort = true;
  pending->completedInline = true;

  TransferJob job;
  job.iop = iop;
  {
    std::lock_guard<std::mutex> lock(g_iosMutex);
    Drive* d = pending->drive;
    // Answered even without a medium, in which case the sector count is zero.
    if (ior->IOR_func == IOR_GEN_IOCTL) {
      RunIoctl(ior, *d, d->image ? d->image->sizeBytes / d->sectorSize : 0);
      return;
    }
    if (ior->IOR_func != IOR_READ && ior->IOR_func != IOR_WRITE && ior->IOR_func != IOR_FLUSH_DRIVE &&
        !IsCompanionFunc(ior->IOR_func)) {
      ior->IOR_status = IORS_INVALID_COMMAND;
      return;
    }
    if (IsCompanionFunc(ior->IOR_func)) {
      if (d->companionPath.empty()) {
        ior->IOR_status = IORS_INVALID_COMMAND;
        return;
      }
      // Flush counts as a change along with write and discard, so a protected drive refuses it
      // too.
      const bool changes = ior->IOR_func != IOR_COMPANION_READ;
      if (changes && (d->readOnly || d->writeProtected)) {
        ior->IOR_status = IORS_WRITE_PROTECT;
        return;
      }
      if (!d->companion) {
        // Only a change makes the file; a writable drive opens one that is
        // there for writing, since a replay reads it and then empties it.
        const bool writable = !d->readOnly && !d->writeProtected;
        const int fd = changes    ? open(d->companionPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                       : writable ? open(d->companionPath.c_str(), O_RDWR | O_CLOEXEC)
                                  : open(d->companionPath.c_str(), O_RDONLY | O_CLOEXEC);
        // Reading a companion that does not exist yet gives zeros and creates nothing.
        if (fd < 0 && !changes && errno == ENOENT) {
          if (ior->IOR_func == IOR_COMPANION_READ) {
            std::memset(ior->IOR_buffer_ptr, 0, static_cast<size_t>(ior->IOR_xfer_count) * 512);
          }
          ior->IOR_status = IORS_SUCCESS;
          return;
        }
        if (fd < 0) {
          ior->IOR_status = IORS_DEVICE_ERROR;
          return;
        }
        // Only the descriptor is filled in. sizeBytes stays zero, and RunCompanion does not use
        // it.
        d->companion = std::make_shared<Image>();
        d->companion->fd = fd;
      }
      job.companion = d->companion;
      job.companionPath = d->companionPath;
      // The drive drops its handle while the job keeps one to empty and unlink the file. Were it
      // kept, later writes would go into a file that no longer has a name.
      if (ior->IOR_func == IOR_COMPANION_DISCARD) d->companion.reset();
    }
    // The start address is 64 bits wide with the high half in element 1: {5, 1} means 0x100000005.
    uint64_t sector = (static_cast<uint64_t>(ior->IOR_start_addr[1]) << 32) | ior->IOR_start_addr[0];
    const SCSI_REQUEST_BLOCK* srb = iop->IOP_srb;
    // When an SRB is attached, the address in its command block wins over the IOR, so a hook that
    // rewrites the CDB redirects the read. The bytes are big-endian: 00 01 00 10 is sector 65552.
    // The count still comes from the IOR.
    if ((ior->IOR_flags & IORF_SRB_VALID) && srb != nullptr &&
        (srb->Cdb[0] == SCSIOP_READ10 || srb->Cdb[0] == SCSIOP_READ12)) {
      sector =
          (static_cast<uint64_t>(srb->Cdb[2]) << 24) | (srb->Cdb[3] << 16) | (srb->Cdb[4] << 8) | srb->Cdb[5];
    }
    // Added after the address is chosen, so it applies to an address from the CDB as well.
    if (ior->IOR_flags & IORF_LOGICAL_START_SECTOR) sector += d->vrp.VRP_partition_offset;

    job.driveNumber = d->number;
    job.image = d->image;
    job.func = ior->IOR_func;
    job.sector = sector;
    job.count = ior->IOR_xfer_count;
    job.sectorSize = d->sectorSize;
    job.buffer = static_cast<uint8_t*>(ior->IOR_buffer_ptr);
    job.doubleBuffer = (ior->IOR_flags & IORF_DOUBLE_BUFFER) != 0;
    job.trueGeometry = d->trueGeometry;
    job.apparent = {d->dcb.DCB_apparent_head_cnt, d->dcb.DCB_apparent_cyl_cnt, d->dcb.DCB_apparent_spt};
    job.translate = d->kind == DriveKind::kFloppy && d->trueGeometry.spt != 0;

    // For the log and the gate only. If translation fails, the untranslated sector is recorded,
    // and RunTransfer repeats the translation and returns the error.
    uint64_t deviceSector = sector;
    if (job.translate && !TranslateChs(job, sector, &deviceSector)) deviceSector = sector;
    if (d->logEpoch == pending->logEpoch && pending->logIndex < d->log.size()) {
      d->log[pending->logIndex].deviceSector = deviceSector;
      job.record = d->log[pending->logIndex];
    }

    uint16_t refusal = IORS_SUCCESS;
    // The oldest matching entry decides. Injected failures are tested before the medium and write
    // protection, so they hide those two errors.
    for (size_t i = 0; i < d->failures.size() && refusal == IORS_SUCCESS; ++i) {
      Failure& f = d->failures[i];
      // The last sector touched, inclusive: start 8 with count 3 ends at 10 and so hits a failure
      // set on 10 to 12. A count of zero is treated as touching its start sector.
      const uint64_t last = job.count == 0 ? sector : sector + job.count - 1;
      if (f.func != job.func || last < f.firstSector || sector > f.lastSector) continue;
      refusal = f.status;
      // A counted entry is removed when it is used up; zero means unlimited and is not counted
      // down. The status is copied out first because the erase ends the life of f.
      if (f.remaining != 0 && --f.remaining == 0) d->failures.erase(d->failures.begin() + i);
    }
    if (refusal == IORS_SUCCESS && !job.image) refusal = IORS_NO_MEDIA;
    if (refusal == IORS_SUCCESS && job.func == IOR_WRITE && (d->readOnly || d->writeProtected)) {
      refusal = IORS_WRITE_PROTECT;
    }
    if (refusal != IORS_SUCCESS) {
      ior->IOR_status = refusal;
      return;
    }
    if (g_async && (ior->IOR_flags & IORF_SYNC_COMMAND) == 0) {
      // Must be set before the job is queued, since the worker owns the completion from then on.
      pending->completedInline = false;
    }
  }
  if (!pending->completedInline) {
    // The worker needs the CPU to complete the request, so the IOP outlives this call for as long
    // as the caller keeps the CPU.
    Enqueue(std::move(job));
    return;
  }
  uint16_t status;
  {
    // The scope ends before the status is stored, so the CPU is held again when the IOR is
    // written. g_iosMutex was released above, as it must not be held while the CPU is retaken.
    CpuYield released;
    status = RunGatedTransfer(job);
  }
  ior->IOR_status = status;
}

// ---------------------------------------------------------------------------
// The linkage block's routines.

void ServiceRoutine(ISP* isp) {
  isp->ISP_result = 0;
  switch (isp->ISP_func) {
    case ISP_CREATE_IOP: {
      auto* p = reinterpret_cast<ISP_IOP_create*>(isp);
      p->ISP_IOP_ptr = nullptr;
      // IOS_SendCommand finds the IOP by stepping back a fixed distance from the IOR, so any other
      // layout is refused. The VRP advertises the matching size and offset.
      if (p->ISP_IOP_size < sizeof(IOP) || p->ISP_delta_to_ior != offsetof(IOP, IOP_ior)) {
        isp->ISP_result = 1;
        return;
      }
      // Rounds the caller's size up so that the PendingRequest behind it is aligned: with 16-byte
      // alignment, 100 becomes 112.
      const size_t at = (p->ISP_IOP_size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
      // One zeroed block holds both the IOP and its PendingRequest, so a single free in
      // ISP_DEALLOC_MEM releases them together.
      auto* bytes = static_cast<uint8_t*>(std::calloc(1, at + sizeof(PendingRequest)));
      if (bytes == nullptr) {
        isp->ISP_result = 1;
        return;
      }
      auto* iop = reinterpret_cast<IOP*>(bytes);
      iop->IOP_ios_private = new (bytes + at) PendingRequest{};
      p->ISP_IOP_ptr = iop;
      std::lock_guard<std::mutex> lock(g_iosMutex);
      ++g_iopsInUse;
      return;
    }
    case ISP_DEALLOC_MEM: {
      auto* p = reinterpret_cast<ISP_mem_dealloc*>(isp);
      if (p->ISP_mem_ptr_da == nullptr) return;
      std::free(p->ISP_mem_ptr_da);
      std::lock_guard<std::mutex> lock(g_iosMutex);
      // The test keeps the unsigned count from wrapping below zero.
      if (g_iopsInUse > 0) --g_iopsInUse;
      return;
    }
    case ISP_INSERT_CALLDOWN: {
      auto* p = reinterpret_cast<ISP_calldown_insert*>(isp);
      std::lock_guard<std::mutex> lock(g_iosMutex);
      Drive* d = DriveByDcbLocked(p->ISP_i_cd_dcb);
      if (d == nullptr || p->ISP_i_cd_req == nullptr) {
        isp->ISP_result = 1;
        return;
      }
      // Above the entry of the named driver.
      DCB_cd_entry** link = &d->dcb.DCB_ptr_cd;
      while (*link != nullptr && (*link)->DCB_cd_ddb != p->ISP_i_cd_ddb) link = &(*link)->DCB_cd_next;
      // The search ran off the end, so the named driver is not in this chain and nothing is
      // changed.
      if (*link == nullptr) {
        isp->ISP_result = 1;
        return;
      }
      // With only the port in the chain, an insert naming the port makes the new entry the head. A
      // second insert naming the port lands between the first entry and the port.
      auto entry = std::make_unique<DCB_cd_entry>();
      entry->DCB_cd_io_address = p->ISP_i_cd_req;
      entry->DCB_cd_flags = p->ISP_i_cd_flags;
      // The entry is known by the address of its own request routine, so a later insert that names
      // this address goes above it.
      entry->DCB_cd_ddb = reinterpret_cast<const void*>(p->ISP_i_cd_req);
      entry->DCB_cd_lgn = p->ISP_i_cd_lgn;
      entry->DCB_cd_next = *link;
      *link = entry.get();
      d->inserted.push_back(std::move(entry));
      return;
    }
    case ISP_GET_DCB: {
      auto* p = reinterpret_cast<ISP_dcb_get*>(isp);
      std::lock_guard<std::mutex> lock(g_iosMutex);
      Drive* d = p->ISP_g_d_drive < kMaxDrives ? DriveLocked(static_cast<int>(p->ISP_g_d_drive)) : nullptr;
      // The DCB stays valid after the lock is released and even after a detach, until IosReset.
      p->ISP_g_d_dcb = d != nullptr ? &d->dcb : nullptr;
      if (d == nullptr) isp->ISP_result = 1;
      return;
    }
    default:
      isp->ISP_result = 1;
  }
}

// Floppy controllers transfer by ISA DMA below 16 MB: their requests want a
// double buffer.
uint32_t IoCriteriaRoutine(IOR* ior) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  Drive* d = DriveByVrpLocked(ior->IOR_req_vol_handle);
  // An unknown volume handle gets 0, the same as a drive that needs no double buffer.
  return d != nullptr && d->kind == DriveKind::kFloppy ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Registration and drives.

uint32_t IosRegister(void* packet) {
  auto* drp = static_cast<DRP*>(packet);
  if (drp == nullptr) return 1;
  // The linkage block is filled in before any event is sent, so the driver's event routine can
  // already call these services.
  if (auto* ilb = static_cast<ILB*>(drp->DRP_ilb)) {
    ilb->ILB_service_rtn = ServiceRoutine;
    ilb->ILB_dprintf_rtn = nullptr;
    ilb->ILB_io_criteria_rtn = IoCriteriaRoutine;
  }
  drp->DRP_reg_result = kDrpRemainResident;
  // A driver without an event routine registers successfully but is told of no drives.
  if (drp->DRP_aer == nullptr) return 0;
  Registration reg{drp->DRP_aer, LoadGroup(drp->DRP_LGN)};
  std::vector<DCB*> cdroms;
  {
    std::lock_guard<std::mutex> lock(g_iosMutex);
    for (const Registration& r : g_registrations) {
      // Registering the same event routine again succeeds but adds nothing and sends no second
      // round of events.
      if (r.aer == reg.aer) return 0;
    }
    // Adding the registration and listing the CD-ROMs happen under one lock, as do placing a drive
    // and copying the registrations in IosAttachImage. A driver and a CD-ROM that arrive together
    // therefore produce one event, not none or two.
    g_registrations.push_back(reg);
    for (auto& d : g_drives) {
      // Only collected here. The event routine may insert a calldown, which takes g_iosMutex, so
      // the events are sent after the lock is released.
      if (d && d->kind == DriveKind::kCdRom) cdroms.push_back(&d->dcb);
    }
  }
  // The caller (driver start) holds the CPU.
  for (DCB* dcb : cdroms) SendConfigEvent(reg, dcb);
  return 0;
}

// Returns the drive number, or -1 with a reason in error. All checks come before the drive enters
// the table, so a failure leaves no trace.
int IosAttachImage(const std::string& path, const DriveOptions& options, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  // Zero asks for the usual size of the drive's kind.
  uint32_t sectorSize = options.sectorSize;
  switch (options.kind) {
    case DriveKind::kFloppy:
      if (sectorSize == 0) sectorSize = 512;
      if (sectorSize != 512) return fail("a floppy has 512-byte sectors");
      break;
    case DriveKind::kCdRom:
      if (sectorSize == 0) sectorSize = 2048;
      if (sectorSize != 2048) return fail("a CD-ROM has 2048-byte sectors");
      break;
    case DriveKind::kHardDisk:
      if (sectorSize == 0) sectorSize = 512;
      if (sectorSize != 512 && sectorSize != 1024 && sectorSize != 2048 && sectorSize != 4096) {
        return fail("sector size must be 512, 1024, 2048 or 4096");
      }
      break;
  }
  if (options.srbCommand != 0 && options.srbCommand != SCSIOP_READ10 && options.srbCommand != SCSIOP_READ12) {
    return fail("SRB command must be READ(10) or READ(12)");
  }
  // A CD-ROM is read-only whatever the options say, and this also decides how the image is opened.
  const bool readOnly = options.readOnly || options.kind == DriveKind::kCdRom;
  std::shared_ptr<Image> image = OpenImage(path, !readOnly, error);
  if (!image) return -1;

  auto d = std::make_unique<Drive>();
  d->kind = options.kind;
  d->sectorSize = sectorSize;
  d->readOnly = readOnly;
  d->srbCommand = options.srbCommand;
  d->path = path;
  d->companionPath = options.companionPath;
  d->image = image;
  if (options.kind == DriveKind::kFloppy) d->trueGeometry = FloppyGeometryForSize(image->sizeBytes);

  d->port.DCB_cd_io_address = PortEntry;
  d->port.DCB_cd_ddb = &g_portDdb;
  d->dcb.DCB_physical_dcb = &d->dcb;
  // The chain starts as the port entry alone; later inserts go above it, and it stays last.
  d->dcb.DCB_ptr_cd = &d->port;
  d->dcb.DCB_vrp_ptr = &d->vrp;
  d->dcb.DCB_device_flags = DCB_DEV_PHYSICAL | (readOnly ? 0 : DCB_DEV_WRITEABLE);
  d->dcb.DCB_apparent_blk_size = sectorSize;
  const uint64_t sectors = image->sizeBytes / sectorSize;
  switch (options.kind) {
    case DriveKind::kFloppy:
      // Without a DOS boot sector IOS assumes the drive's own 1.44 MB layout.
      d->dcb.DCB_device_type = DCB_TYPE_FLOPPY;
      d->dcb.DCB_apparent_head_cnt = 2;
      d->dcb.DCB_apparent_cyl_cnt = 80;
      d->dcb.DCB_apparent_spt = 18;
      break;
    case DriveKind::kCdRom:
      d->dcb.DCB_device_type = DCB_TYPE_CDROM;
      break;
    case DriveKind::kHardDisk:
      d->dcb.DCB_device_type = DCB_TYPE_DISK;
      d->dcb.DCB_apparent_head_cnt = 16;
      d->dcb.DCB_apparent_spt = 63;
      // Rounds down: 2097152 sectors / 1008 gives 2080 cylinders, which leaves 512 sectors outside
      // the apparent geometry. Transfers on a hard disk use linear sectors and still reach them.
      d->dcb.DCB_apparent_cyl_cnt = static_cast<uint32_t>(sectors / (16 * 63));
      break;
  }
  d->vrp.VRP_demand_flags = options.requesterAddsOffset ? VRP_dmd_partition_offset : 0;
  d->vrp.VRP_max_sgd = kMaxSgd;
  d->vrp.VRP_max_req_size = sizeof(IOP);
  d->vrp.VRP_delta_to_ior = offsetof(IOP, IOP_ior);
  d->vrp.VRP_block_size = sectorSize;
  d->vrp.VRP_device_handle = &d->dcb;
  d->vrp.VRP_partition_offset = options.partitionOffset;

  std::vector<Registration> tell;
  // Taken now because d is moved into the table below. The move does not change the address of the
  // Drive itself.
  DCB* dcb = &d->dcb;
  int number = -1;
  {
    std::lock_guard<std::mutex> lock(g_iosMutex);
    const bool floppy = options.kind == DriveKind::kFloppy;
    if (options.drive >= 0) {
      // Numbers 0 and 1 are for floppies, 2 to 25 for the other kinds.
      const bool allowed = floppy ? options.drive < 2 : (options.drive >= 2 && options.drive < kMaxDrives);
      if (!allowed) return fail("drive number not allowed for this kind of drive");
      if (g_drives[options.drive]) return fail("drive number in use");
      number = options.drive;
    } else {
      // Picks the lowest free number in the range for this kind.
      for (int i = floppy ? 0 : 2; i < (floppy ? 2 : kMaxDrives) && number < 0; ++i) {
        if (!g_drives[i]) number = i;
      }
      if (number < 0) return fail("no free drive number");
    }
    d->number = number;
    d->dcb.DCB_unit_number = static_cast<uint8_t>(number);
    // The drive is visible to other threads from here on, and d is empty, so everything must be
    // set up before this line.
    g_drives[number] = std::move(d);
    if (options.kind == DriveKind::kCdRom) tell = g_registrations;
  }
  // Sent after the lock is released, with the CPU held as the event routine expects.
  if (!tell.empty()) {
    CpuHold cpu;
    for (const Registration& r : tell) SendConfigEvent(r, dcb);
  }
  return number;
}

bool IosDetachDrive(int drive) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  if (drive < 0 || drive >= kMaxDrives || !g_drives[drive]) return false;
  // Moved aside, not destroyed: a request still in flight goes on using the drive and its image
  // until it completes.
  g_detached.push_back(std::move(g_drives[drive]));
  return true;
}

// Workers take the CPU to complete their requests, so the caller must not hold it here, or the
// join could wait forever.
void IosReset() {
  {
    std::lock_guard<std::mutex> lock(g_workerMutex);
    g_workerStop = true;
    g_workerCv.notify_all();
  }
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(g_workerMutex);
    // Swapped out so that the join runs without g_workerMutex, which the workers need to empty the
    // queue and exit.
    workers.swap(g_workers);
  }
  for (std::thread& t : workers) t.join();
  {
    std::lock_guard<std::mutex> lock(g_workerMutex);
    // Cleared so that a later Enqueue can start fresh workers.
    g_workerStop = false;
    g_jobs.clear();
  }
  std::lock_guard<std::mutex> lock(g_iosMutex);
  // Drives go only after the workers have been joined, since Complete still follows
  // pending->drive.
  for (auto& d : g_drives) d.reset();
  g_detached.clear();
  g_registrations.clear();
  g_async = false;
  g_gate = nullptr;
  g_capture = nullptr;
}

DCB* IosDriveDcb(int drive) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  Drive* d = DriveLocked(drive);
  return d ? &d->dcb : nullptr;
}

VRP* IosDriveVrp(int drive) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  Drive* d = DriveLocked(drive);
  return d ? &d->vrp : nullptr;
}

std::vector<IosRequestRecord> IosRequestLog(int drive) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  Drive* d = DriveLocked(drive);
  return d ? d->log : std::vector<IosRequestRecord>{};
}

void IosClearRequestLog(int drive) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  if (Drive* d = DriveLocked(drive)) {
    d->log.clear();
    // Requests in flight hold indices into the old log; the new epoch stops them from writing
    // their status into a newer record.
    ++d->logEpoch;
  }
}

uint32_t IosIopsInUse() {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  return g_iopsInUse;
}

void IosFailRequests(int drive, uint16_t func, uint16_t status, uint32_t times, uint64_t firstSector,
                     uint64_t lastSector) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  // Entries add up and are tried in the order they were added. A times of zero lasts until
  // IosClearFailures.
  if (Drive* d = DriveLocked(drive)) d->failures.push_back({func, status, times, firstSector, lastSector});
}

void IosClearFailures(int drive) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  if (Drive* d = DriveLocked(drive)) d->failures.clear();
}

void IosSetWriteProtected(int drive, bool on) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  // Acts on requests that reach the port from now on. It does not stop a write that has already
  // passed the check.
  if (Drive* d = DriveLocked(drive)) d->writeProtected = on;
}

bool IosChangeMedium(int drive, const std::string& path) {
  std::string p;
  {
    std::lock_guard<std::mutex> lock(g_iosMutex);
    Drive* d = DriveLocked(drive);
    if (d == nullptr) return false;
    // An empty path puts the drive's last medium back, for instance after an eject.
    p = path.empty() ? d->path : path;
  }
  bool readOnly = false;
  {
    std::lock_guard<std::mutex> lock(g_iosMutex);
    readOnly = DriveLocked(drive)->readOnly;
  }
  // Opened before the CPU and the lock are taken, so slow file access holds up nobody. If it
  // fails, the old medium stays in place.
  std::shared_ptr<Image> image = OpenImage(p, !readOnly, nullptr);
  if (!image) return false;
  CpuHold cpu;  // the VRP's event flags are the driver's to read
  std::lock_guard<std::mutex> lock(g_iosMutex);
  // Looked up afresh, because the drive table may have changed while the file was being opened.
  Drive* d = DriveLocked(drive);
  if (d == nullptr) return false;
  d->path = p;
  d->image = image;
  if (d->kind == DriveKind::kFloppy) d->trueGeometry = FloppyGeometryForSize(image->sizeBytes);
  // Counts as a change even when the same file is put back.
  ++d->generation;
  d->vrp.VRP_event_flags |= 0x1;
  return true;
}

void IosEjectMedium(int drive) {
  // The CPU comes before g_iosMutex, the same order as in Complete; the reverse could deadlock.
  CpuHold cpu;
  std::lock_guard<std::mutex> lock(g_iosMutex);
  if (Drive* d = DriveLocked(drive)) {
    // Later transfers get IORS_NO_MEDIA, while one that is running keeps its own reference and
    // finishes.
    d->image.reset();
    ++d->generation;
    d->vrp.VRP_event_flags |= 0x1;
  }
}

uint32_t IosMediaGeneration(int drive) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  Drive* d = DriveLocked(drive);
  // Generations start at 1, so 0 can only mean that there is no such drive.
  return d ? d->generation : 0;
}

void IosSetAsyncCompletion(bool on) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  // Requests marked IORF_SYNC_COMMAND still complete inline when this is on.
  g_async = on;
}

void IosSetTransferGate(std::function<void(int drive, const IosRequestRecord&)> gate) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  g_gate = std::move(gate);
}

void IosSetWriteCapture(IosWriteCapture capture) {
  std::lock_guard<std::mutex> lock(g_iosMutex);
  g_capture = std::move(capture);
}

}  // namespace win9x

// ---------------------------------------------------------------------------
// The services the driver calls (with the CPU held).

void IOS_SendCommand(IOR* ior, DCB* dcb) {
  using namespace win9x;
  // Steps back from the IOR to the IOP around it, so ior must lie inside an IOP made by
  // ISP_CREATE_IOP; any other would lack the PendingRequest.
  IOP* iop = reinterpret_cast<IOP*>(reinterpret_cast<uint8_t*>(ior) - offsetof(IOP, IOP_ior));
  auto* pending = static_cast<PendingRequest*>(iop->IOP_ios_private);
  bool refuse = false;
  {
    std::lock_guard<std::mutex> lock(g_iosMutex);
    Drive* d = DriveByDcbLocked(dcb);
    if (d == nullptr) {
      ior->IOR_status = IORS_NO_DEVICE;
      refuse = true;
      // Tells Complete that there is no log record to update. The callback still runs with
      // IORS_NO_DEVICE.
      pending->drive = nullptr;
    } else {
      IosRequestRecord rec;
      rec.func = ior->IOR_func;
      rec.startSector = ior->IOR_start_addr[0];
      rec.count = ior->IOR_xfer_count;
      rec.flags = ior->IOR_flags;
      rec.privateClient = ior->IOR_private_client;
      rec.volDesignator = ior->IOR_vol_designtr;
      rec.ioctlFunction = ior->IOR_func == IOR_GEN_IOCTL ? ior->IOR_ioctl_function : 0;
      // A long-lived drive keeps its recent history only.
      if (d->log.size() >= kMaxLogRecords) {
        // At 65536 records the older half goes and the new record gets index 32768. The epoch must
        // change too, because every remaining record has moved.
        d->log.erase(d->log.begin(), d->log.begin() + kMaxLogRecords / 2);
        ++d->logEpoch;
      }
      pending->drive = d;
      pending->logIndex = d->log.size();
      pending->logEpoch = d->logEpoch;
      pending->reachedPort = false;
      pending->completedInline = true;
      d->log.push_back(rec);

      iop->IOP_physical_dcb = dcb;
      iop->IOP_original_dcb = dcb;
      iop->IOP_srb = nullptr;
      // The layers above the drivers' hooks do not serve the first sixteen
      // sectors of a CD-ROM; they belong to the file system recogniser.
      if (d->kind == DriveKind::kCdRom && ior->IOR_func == IOR_READ && ior->IOR_start_addr[1] == 0 &&
          ior->IOR_start_addr[0] < kCdromLowSectors) {
        // Refused before the chain runs, so no hook sees the request, but it stays in the log with
        // this status.
        ior->IOR_status = IORS_INVALID_SECTOR;
        refuse = true;
      } else if (d->srbCommand != 0 && ior->IOR_func == IOR_READ) {
        // The SRB lives in the IOP's private block and so lasts as long as an asynchronous request
        // needs it.
        SCSI_REQUEST_BLOCK& srb = pending->srb;
        std::memset(&srb, 0, sizeof srb);
        srb.Cdb[0] = d->srbCommand;
        const uint32_t lba = ior->IOR_start_addr[0];
        // The CDB is big-endian: sector 0x00012345 is stored as 00 01 23 45. PortEntry decodes
        // these same four bytes.
        srb.Cdb[2] = static_cast<uint8_t>(lba >> 24);
        srb.Cdb[3] = static_cast<uint8_t>(lba >> 16);
        srb.Cdb[4] = static_cast<uint8_t>(lba >> 8);
        srb.Cdb[5] = static_cast<uint8_t>(lba);
        const uint32_t n = ior->IOR_xfer_count;
        // The two commands hold the count in different places, 16 bits at 7 for READ(10) and 32
        // bits at 6 for READ(12). A count of 300 is 01 2C in bytes 7 and 8 of the first, and in
        // bytes 8 and 9 of the second.
        if (d->srbCommand == SCSIOP_READ10) {
          srb.CdbLength = 10;
          srb.Cdb[7] = static_cast<uint8_t>(n >> 8);
          srb.Cdb[8] = static_cast<uint8_t>(n);
        } else {
          srb.CdbLength = 12;
          srb.Cdb[6] = static_cast<uint8_t>(n >> 24);
          srb.Cdb[7] = static_cast<uint8_t>(n >> 16);
          srb.Cdb[8] = static_cast<uint8_t>(n >> 8);
          srb.Cdb[9] = static_cast<uint8_t>(n);
        }
        iop->IOP_srb = &srb;
        // Without this flag PortEntry would ignore the CDB and take the address from the IOR.
        ior->IOR_flags |= IORF_SRB_VALID;
      }
    }
  }
  // The lock is released by now, since hooks may call the services and PortEntry takes it again.
  if (!refuse) {
    // Only the top entry is called from here; a request gets further down only if each hook passes
    // it on.
    iop->IOP_calldown_ptr = dcb->DCB_ptr_cd;
    iop->IOP_calldown_ptr->DCB_cd_io_address(iop);
    if (!pending->reachedPort) ior->IOR_status = IORS_CANCELED;     // a hook kept it
    if (pending->reachedPort && !pending->completedInline) return;  // the worker completes it
  }
  // Refused, cancelled and inline requests all end here, so the callback may run, and the IOP may
  // be freed, before this function returns.
  Complete(iop);
}

void IOS_Requestor_Service(IRS* irs) {
  using namespace win9x;
  std::lock_guard<std::mutex> lock(g_iosMutex);
  // Stays 1 for an unsupported function, an unknown drive, an empty drive or a changed medium;
  // only an unchanged medium gets 0.
  irs->IRS_result = 1;
  if (irs->IRS_func != IRS_MEDIA_CHECK) return;
  Drive* d = DriveLocked(irs->IRS_drv);
  if (d == nullptr || !d->image) return;
  if (d->generation != d->reportedGeneration) {
    // A change is reported once, as a drive's change line is.
    d->reportedGeneration = d->generation;
    d->vrp.VRP_event_flags &= ~VRP_ef_media_change_bits;
    return;
  }
  irs->IRS_result = 0;
}
