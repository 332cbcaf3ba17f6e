// Front-end calls into the driver, one IFS request each, through the entry
// points and function tables the driver handed out.
#include "win9x/ifs_volume.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <vector>

#include "kernel/win32_types.h"
#include "shared/link_query.h"
#include "shared/type_query.h"
#include "win9x/ifs_path.h"
#include "win9x/ifsmgr.h"

namespace win9x {
namespace {

// The find-data record the driver fills in the caller's buffer.
struct FindBuffer {
  // Each request starts with a zeroed record, so a field the driver leaves alone reads as 0 or an
  // empty name, not as the previous entry's value.
  WIN32_FIND_DATAW data;
};

// Joins the two halves into one count of 100-nanosecond ticks since 1601, the form Win32TimeToUnix
// takes. An all-zero time stays 0.
uint64_t FileTime(const FILETIME& t) {
  return uint64_t{t.dwLowDateTime} | (uint64_t{t.dwHighDateTime} << 32);
}

// Units up to the first NUL, never past the field.
std::u16string LoadName(const uint16_t* units, size_t count) {
  std::u16string name;
  for (size_t i = 0; i < count && units[i] != 0; ++i) name.push_back(static_cast<char16_t>(units[i]));
  return name;
}

// Copies everything out of the record, so the entry stays valid after the buffer is gone. The size
// is joined in 64 bits: high 1 and low 0 is 4 GiB.
void DecodeFindData(const FindBuffer& buffer, FindEntry* entry) {
  const WIN32_FIND_DATAW& d = buffer.data;
  entry->attributes = d.dwFileAttributes;
  entry->creationTime = FileTime(d.ftCreationTime);
  entry->lastAccessTime = FileTime(d.ftLastAccessTime);
  entry->lastWriteTime = FileTime(d.ftLastWriteTime);
  entry->size = (uint64_t{d.nFileSizeHigh} << 32) | d.nFileSizeLow;
  entry->longName = LoadName(d.cFileName, MAX_PATH);
  entry->shortName = LoadName(d.cAlternateFileName, 14);
}

// VFN_DIR sub-functions.
constexpr uint8_t kDirCreate = 0;
// These numbers go to the driver in ir_flags. Only the two form conversions have an answer that
// DirRequest decodes.
constexpr uint8_t kDirRemove = 1;
constexpr uint8_t kDirCheck = 2;
constexpr uint8_t kDirShortForm = 3;
constexpr uint8_t kDirLongForm = 4;
// The converted path's buffer, as IFSMgr sizes it for these requests.
constexpr size_t kDirOutputPathUnits = 2 + 2 * 260 + 1;

// Asked once per process: every request carries it, and a system call per
// request shows in listings of big folders. A forked child asks again.
std::atomic<uint32_t> g_processId{0};

// Zero means not asked yet. Threads that race here store the same number, so relaxed ordering is
// enough.
uint32_t ProcessId() {
  uint32_t id = g_processId.load(std::memory_order_relaxed);
  if (id == 0) {
    // The static initialiser registers the handler once, even with several threads arriving
    // together. In a forked child it sets the number back to 0, so the child's next request does
    // not carry the parent's id.
    static const int registered = pthread_atfork(nullptr, nullptr, [] { g_processId.store(0); });
    (void)registered;
    id = static_cast<uint32_t>(getpid());
    g_processId.store(id, std::memory_order_relaxed);
  }
  return id;
}

// The index must lie inside both the size the driver states and the array's own length, since a
// driver's table may be shorter than NUM_VOLFUNC. An unmounted volume gives null, which Call turns
// into -1, so callers need no mounted test of their own.
pIFSFunc VolumeFunction(const IfsVolume& volume, uint32_t index) {
  if (!volume.mounted || volume.vfunc == nullptr || index >= volume.vfunc->vfn_size || index >= NUM_VOLFUNC)
    return nullptr;
  return volume.vfunc->vfn_func[index];
}

// The table of a find or file that failed to open may have been left cleared, so hf_misc is tested
// before it is followed. Read and write have their own pointers in hndlfunc and do not come
// through here.
pIFSFunc HandleFunction(const hndlfunc& funcs, uint32_t index) {
  if (funcs.hf_misc == nullptr || index >= funcs.hf_misc->hm_size || index >= NUM_HNDLMISC) return nullptr;
  return funcs.hf_misc->hm_func[index];
}

// -1 for a call the driver gave no entry for, like IFSMgr's refusal.
int32_t Call(pIFSFunc fn, ioreq* req) {
  return fn == nullptr ? -1 : CallFsd(fn, req);
}

}  // namespace

// Drops the fraction of a second. 116444736000000000 ticks are 11644473600 seconds and give 0; an
// unset time of 0 gives -11644473600, which callers must expect. Dividing while still unsigned
// keeps even the largest input within int64_t.
int64_t Win32TimeToUnix(uint64_t fileTime) {
  constexpr int64_t kTicksPerSecond = 10000000;
  constexpr int64_t kEpochDifference = 11644473600;  // 1601-01-01 to 1970-01-01
  return static_cast<int64_t>(fileTime / kTicksPerSecond) - kEpochDifference;
}

// The upper half is the date (7 bits of years from 1980, 4 of month, 5 of day), the lower the time
// with seconds halved. 0x50210000 has year 40, month 1 and day 1: midnight on 1 January 2020.
int64_t DosTimeToUnix(uint32_t dosDateTime) {
  const uint32_t date = dosDateTime >> 16;
  const uint32_t time = dosDateTime & 0xFFFF;
  std::tm tm{};
  tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  // DOS times are local times; -1 lets mktime work out whether daylight saving applied on that
  // date.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm));
}

// The reverse of DosTimeToUnix, also in local time. DOS keeps seconds in steps of two, so an odd
// second is rounded down: 59 is stored as 29 and reads back as 58.
uint32_t UnixToDosTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  // Times before 1980, and those localtime_r cannot convert, become midnight on 1 January 1980,
  // because month and day count from 1 and an all-zero date would be no date.
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return (1u << 5 | 1u) << 16;
  // Seven bits hold 127 years at most, so anything after 2107 becomes 31 December 2107, 23:59:58.
  // Without the limit the year would spill out of its field.
  if (tm.tm_year > 207) return ((127u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u);
  const uint32_t date = static_cast<uint32_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  const uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

// Success is judged by whether a mount entry is registered after loading, as that is what IfsMount
// needs. Call this first: without an entry IfsMount returns -1.
bool EnsureDriverLoaded() {
  // The driver initialises once; a second load message returns at once.
  if (RegisteredMountEntry() == nullptr) LoadDriver();
  return RegisteredMountEntry() != nullptr;
}

int AttachImage(const std::string& path, const DriveOptions& options, std::string* error) {
  return IosAttachImage(path, options, error);
}

// The volume is marked unmounted before anything can fail, so later calls on it are refused with
// -1. On success the driver's resource handle and function table are kept; every other volume
// request here uses them.
int32_t IfsMount(int drive, IfsVolume* volume) {
  volume->drive = drive;
  volume->mounted = false;
  VRP* vrp = IosDriveVrp(drive);
  pIFSFunc mount = RegisteredMountEntry();
  if (vrp == nullptr || mount == nullptr) return -1;
  ioreq req{};
  req.ir_flags = 0;  // IR_FSD_MOUNT
  req.ir_volh = vrp;
  req.ir_mntdrv = static_cast<uint32_t>(drive);
  const int32_t result = CallFsd(mount, &req);
  if (result != 0) return result;
  volume->rh = req.ir_rh;
  volume->vfunc = req.ir_vfunc;
  // A driver that reports success but hands out no function table counts as a failed mount, since
  // no request could be sent to it.
  volume->mounted = volume->vfunc != nullptr;
  return volume->mounted ? 0 : -1;
}

int32_t IfsDisconnect(IfsVolume* volume, uint8_t flags) {
  ioreq req{};
  req.ir_rh = volume->rh;
  req.ir_flags = flags;
  const int32_t result = Call(VolumeFunction(*volume, VFN_DISCONNECT), &req);
  // Answer 270 leaves the volume in use, so further requests still reach the driver. Any other
  // answer, errors included, marks it unmounted, and another disconnect then returns -1 without a
  // call.
  if (result != 270) volume->mounted = false;
  return result;
}

int32_t IfsFlush(IfsVolume& volume) {
  ioreq req{};
  req.ir_rh = volume.rh;
  return Call(VolumeFunction(volume, VFN_FLUSH), &req);
}

// The answer comes back in request fields with other names. The capacity in bytes is the product
// of the first three values and should be worked out in 64 bits. A failure leaves *info as it was.
int32_t IfsGetDiskInfo(IfsVolume& volume, IfsDiskInfo* info) {
  ioreq req{};
  req.ir_rh = volume.rh;
  req.ir_flags = 0;
  const int32_t result = Call(VolumeFunction(volume, VFN_GETDISKINFO), &req);
  if (result != 0) return result;
  info->bytesPerSector = req.ir_length;
  info->sectorsPerCluster = req.ir_sectors;
  info->totalClusters = req.ir_size;
  info->freeClusters = req.ir_numfree;
  return 0;
}

int32_t IfsQuery(IfsVolume& volume, IfsQueryInfo* info) {
  char name[64] = {};
  ioreq req{};
  req.ir_rh = volume.rh;
  // This field works both ways: it carries 2 in and the file system's flags out.
  req.ir_options = 2;
  req.ir_data = name;
  // One byte less than the zeroed buffer, so a name that fills the stated length still ends in a
  // NUL.
  req.ir_length = sizeof name - 1;
  const int32_t result = Call(VolumeFunction(volume, VFN_QUERY), &req);
  if (result != 0) return result;
  info->fileSystemName.assign(name, strnlen(name, sizeof name));
  info->flags = req.ir_options;
  // Only the lower 16 bits of the returned length are taken as the longest name.
  info->maxNameLength = req.ir_length & 0xFFFF;
  info->maxPath = req.ir_pos;
  return 0;
}

int32_t IfsFindOpen(IfsVolume& volume, std::string_view path, uint32_t attributes, IfsFind* find,
                    FindEntry* first) {
  return IfsFindOpen(volume, SplitVolumePath(path), attributes, find, first);
}

int32_t IfsFindOpen(IfsVolume& volume, const VolumePath& path, uint32_t attributes, IfsFind* find,
                    FindEntry* first) {
  // The find keeps a pointer to the volume, so the volume must outlive it and stay at its address.
  // All fields are set before the first return, which lets IfsFindClose be called after a failed
  // open.
  find->volume = &volume;
  find->open = false;
  find->fh = 0xFFFFFFFF;
  find->funcs = hndlfunc{};
  ParsedPathBuffer parsed(path);
  // A path that is too long is refused here; its buffer holds the root path and must not reach the
  // driver.
  if (!parsed.ok()) return 206;
  FindBuffer buffer{};
  ioreq req{};
  req.ir_rh = volume.rh;
  req.ir_ppath = parsed.path();
  // The name bits come from the path, as IFSMgr sets them.
  req.ir_attr = (attributes & ~kAttrLongNameSearch) | parsed.nameBits();
  req.ir_data = &buffer.data;
  req.ir_hfunc = &find->funcs;
  req.ir_pid = ProcessId();
  const int32_t result = Call(VolumeFunction(volume, VFN_FINDOPEN), &req);
  if (result != 0) return result;
  find->fh = req.ir_fh;
  find->open = true;
  // Opening a find already delivers the first match, so a caller handles *first before asking
  // IfsFindNext for the second.
  DecodeFindData(buffer, first);
  return 0;
}

int32_t IfsFindNext(IfsFind& find, FindEntry* entry) {
  // A find that is not open answers like one that has run out, so a loop that ends on 18 also ends
  // here.
  if (!find.open) return 18;
  FindBuffer buffer{};
  ioreq req{};
  req.ir_rh = find.volume->rh;
  req.ir_fh = find.fh;
  req.ir_data = &buffer.data;
  req.ir_options = 0;
  req.ir_pid = ProcessId();
  const int32_t result = Call(find.funcs.hf_read, &req);
  if (result != 0) {
    // Only the open flag is cleared; fh keeps its value, and IfsFindClose goes by fh.
    find.open = false;  // the driver has ended the handle
    return result;
  }
  DecodeFindData(buffer, entry);
  return 0;
}

int32_t IfsFindClose(IfsFind& find) {
  // The test is on fh, not on open, so the close request is still sent after IfsFindNext has
  // reached the end. Once fh is reset, a second close returns 0 without a call.
  if (find.fh == 0xFFFFFFFF || find.volume == nullptr) return 0;
  ioreq req{};
  req.ir_rh = find.volume->rh;
  req.ir_fh = find.fh;
  req.ir_pid = ProcessId();
  const int32_t result = Call(HandleFunction(find.funcs, HM_CLOSE), &req);
  find.open = false;
  find.fh = 0xFFFFFFFF;
  return result;
}

int32_t IfsOpen(IfsVolume& volume, std::string_view path, uint8_t action, uint8_t accessMode, IfsFile* file,
                uint32_t newFileAttributes) {
  return IfsOpen(volume, SplitVolumePath(path), action, accessMode, file, newFileAttributes);
}

// The file is reset before anything can fail, so reads and writes after a failed open return 6. It
// keeps a pointer to the volume, which must outlive it.
int32_t IfsOpen(IfsVolume& volume, const VolumePath& path, uint8_t action, uint8_t accessMode, IfsFile* file,
                uint32_t newFileAttributes) {
  file->volume = &volume;
  file->open = false;
  file->fh = 0xFFFFFFFF;
  file->funcs = hndlfunc{};
  ParsedPathBuffer parsed(path);
  if (!parsed.ok()) return 206;
  // ir_uFName takes a writable pointer while lastName() is const, hence the copy. It must live
  // until the call returns.
  std::u16string name(parsed.lastName());
  ioreq req{};
  req.ir_rh = volume.rh;
  req.ir_ppath = parsed.path();
  // IFSMgr marks a path whose last element is no valid 8.3 name in the upper
  // half of ir_attr; without the mark the driver matches short names only.
  req.ir_attr = parsed.nameBits() | (newFileAttributes & (kAttrReadOnly | kAttrHidden));
  // Holds the requested action on the way in and the action the driver took on the way out, which
  // is read into actionTaken below.
  req.ir_options = action;
  req.ir_flags = accessMode;
  req.ir_uFName = reinterpret_cast<uint16_t*>(name.data());
  req.ir_pid = ProcessId();
  req.ir_hfunc = &file->funcs;
  const int32_t result = Call(VolumeFunction(volume, VFN_OPEN), &req);
  if (result != 0) return result;
  file->fh = req.ir_fh;
  file->size = req.ir_size;
  file->creationDosTime = req.ir_dostime;
  file->actionTaken = static_cast<uint8_t>(req.ir_options);
  file->open = true;
  return 0;
}

int32_t IfsRead(IfsFile& file, uint32_t position, void* buffer, uint32_t count, uint32_t* got) {
  *got = 0;
  if (!file.open) return 6;
  ioreq req{};
  req.ir_rh = file.volume->rh;
  req.ir_fh = file.fh;
  req.ir_data = buffer;
  req.ir_length = count;
  req.ir_pos = position;
  req.ir_pid = ProcessId();
  const int32_t result = Call(file.funcs.hf_read, &req);
  // The driver's count is limited to what was asked for, so a caller that trusts *got stays inside
  // its buffer. Fewer bytes than asked still count as success.
  if (result == 0) *got = req.ir_length > count ? count : req.ir_length;
  return result;
}

int32_t IfsWrite(IfsFile& file, uint32_t position, const void* buffer, uint32_t count, uint32_t* written) {
  *written = 0;
  if (!file.open) return 6;
  ioreq req{};
  req.ir_rh = file.volume->rh;
  req.ir_fh = file.fh;
  // Reads and writes share one data pointer in the request, and it is not const.
  req.ir_data = const_cast<void*>(buffer);
  req.ir_length = count;
  req.ir_pos = position;
  req.ir_pid = ProcessId();
  const int32_t result = Call(file.funcs.hf_write, &req);
  *written = req.ir_length > count ? count : req.ir_length;
  return result;
}

// Sends the same request as IfsFileTimes; the code alone decides which time is meant and whether
// it is set or read. It must be a setting code here, since nothing is copied back.
int32_t IfsSetFileTime(IfsFile& file, uint8_t code, uint32_t dosDateTime) {
  if (!file.open) return 6;
  ioreq req{};
  req.ir_rh = file.volume->rh;
  req.ir_fh = file.fh;
  req.ir_flags = code;
  req.ir_dostime = dosDateTime;
  return Call(HandleFunction(file.funcs, HM_FILETIMES), &req);
}

int32_t IfsCommit(IfsFile& file) {
  if (!file.open) return 6;
  ioreq req{};
  req.ir_rh = file.volume->rh;
  req.ir_fh = file.fh;
  req.ir_pid = ProcessId();
  return Call(HandleFunction(file.funcs, HM_COMMIT), &req);
}

int32_t IfsSeek(IfsFile& file, uint8_t origin, int32_t offset, int32_t* newPosition) {
  if (!file.open) return 6;
  ioreq req{};
  req.ir_rh = file.volume->rh;
  req.ir_fh = file.fh;
  req.ir_flags = origin;
  // A negative offset travels as its 32-bit pattern, -1 as 0xFFFFFFFF. The answer is cast back the
  // same way, so a position of 2 GiB or more appears negative in *newPosition.
  req.ir_pos = static_cast<uint32_t>(offset);
  const int32_t result = Call(HandleFunction(file.funcs, HM_SEEK), &req);
  if (result == 0) *newPosition = static_cast<int32_t>(req.ir_pos);
  return result;
}

// The code must be one that reads a time. *dosDateTime is written only on success and is in the
// form DosTimeToUnix takes.
int32_t IfsFileTimes(IfsFile& file, uint8_t code, uint32_t* dosDateTime) {
  if (!file.open) return 6;
  ioreq req{};
  req.ir_rh = file.volume->rh;
  req.ir_fh = file.fh;
  req.ir_flags = code;
  const int32_t result = Call(HandleFunction(file.funcs, HM_FILETIMES), &req);
  if (result == 0) *dosDateTime = req.ir_dostime;
  return result;
}

int32_t IfsClose(IfsFile& file) {
  // Closing a file that never opened or is already closed succeeds without a request, so clean-up
  // code may call this on every way out.
  if (!file.open) return 0;
  ioreq req{};
  req.ir_rh = file.volume->rh;
  req.ir_fh = file.fh;
  req.ir_flags = 2;  // final close
  req.ir_pid = ProcessId();
  const int32_t result = Call(HandleFunction(file.funcs, HM_CLOSE), &req);
  // A failed final close leaves the handle open for a retry; reads never make
  // one fail, so the front ends give up on the handle either way.
  file.open = false;
  return result;
}

namespace {

// One VFN_DIR request; converted receives the path for the forms 3 and 4.
int32_t DirRequest(IfsVolume& volume, const VolumePath& path, uint8_t function, VolumePath* converted) {
  ParsedPathBuffer parsed(path);
  if (!parsed.ok()) return 206;
  std::u16string name(parsed.lastName());
  // Zeroed, so if the driver writes no path the total reads as 0 and the loop below yields no
  // elements.
  std::vector<uint16_t> output(kDirOutputPathUnits, 0);
  ioreq req{};
  req.ir_rh = volume.rh;
  req.ir_ppath = parsed.path();
  req.ir_attr = parsed.nameBits();
  req.ir_flags = function;
  req.ir_uFName = reinterpret_cast<uint16_t*>(name.data());
  req.ir_aux1 = output.data();
  req.ir_pid = ProcessId();
  const int32_t result = Call(VolumeFunction(volume, VFN_DIR), &req);
  // Creating, removing and checking pass no list and end here. On failure a caller's list is left
  // as it was.
  if (result != 0 || converted == nullptr) return result;
  converted->clear();
  const auto* out = reinterpret_cast<const ParsedPath*>(output.data());
  const size_t total = out->pp_totalLength;
  // Skips the total and prefix length fields; offsets are in bytes while output is indexed in
  // 16-bit units, hence the halving.
  size_t at = 4;
  while (at + 2 <= total && at + 2 <= output.size() * 2) {
    const uint16_t length = output[at / 2];
    // A length counts its own two bytes, so anything below 2 is the closing zero or damage, and a
    // 0 would keep the loop in place for ever.
    if (length < 2 || at + length > total) break;
    // A length of 14 is 2 bytes of length field and 6 units of name.
    converted->emplace_back(reinterpret_cast<const char16_t*>(&output[at / 2 + 1]), (length - 2) / 2);
    at += length;
  }
  return 0;
}

}  // namespace

// A pattern in the last element is not expanded here: it goes to the driver in a single request,
// marked by the wildcard bits in ir_attr.
int32_t IfsDelete(IfsVolume& volume, const VolumePath& path) {
  ParsedPathBuffer parsed(path);
  if (!parsed.ok()) return 206;
  ioreq req{};
  req.ir_rh = volume.rh;
  req.ir_ppath = parsed.path();
  req.ir_attr = parsed.nameBits();
  req.ir_pid = ProcessId();
  return Call(VolumeFunction(volume, VFN_DELETE), &req);
}

int32_t IfsMakeFolder(IfsVolume& volume, const VolumePath& path) {
  return DirRequest(volume, path, kDirCreate, nullptr);
}

int32_t IfsRemoveFolder(IfsVolume& volume, const VolumePath& path) {
  return DirRequest(volume, path, kDirRemove, nullptr);
}

int32_t IfsCheckFolder(IfsVolume& volume, const VolumePath& path) {
  return DirRequest(volume, path, kDirCheck, nullptr);
}

// The long form asks with 4 and the short form with 3. The result is a list of elements like the
// input and can be passed straight to the other calls.
int32_t IfsConvertPath(IfsVolume& volume, const VolumePath& path, bool longForm, VolumePath* converted) {
  return DirRequest(volume, path, longForm ? kDirLongForm : kDirShortForm, converted);
}

// The label is set by a create request on the root that carries the volume-label attribute. The
// new name goes in ir_uFName alone, because the path has no last element to hold it.
int32_t IfsSetVolumeLabel(IfsVolume& volume, std::u16string_view name) {
  std::u16string label(name);
  hndlfunc funcs{};
  ParsedPathBuffer root;
  ioreq req{};
  req.ir_rh = volume.rh;
  req.ir_ppath = root.path();
  req.ir_attr = kAttrVolumeLabel;
  req.ir_options = kActionCreateAlways;
  req.ir_flags = kAccessReadWrite;
  req.ir_uFName = reinterpret_cast<uint16_t*>(label.data());
  req.ir_pid = ProcessId();
  // The request is an ordinary VFN_OPEN, so it gets a place for the handle functions, though
  // nothing here uses them.
  req.ir_hfunc = &funcs;
  return Call(VolumeFunction(volume, VFN_OPEN), &req);
}

// The question is asked as a read at position 0 whose buffer already holds the request marker, and
// the answer replaces it in the same buffer.
int32_t IfsTypeCreator(IfsFile& file, uint8_t type[4], uint8_t creator[4]) {
  uint8_t buffer[kTypeQuerySize];
  BuildTypeQueryRequest(buffer);
  uint32_t got = 0;
  const int32_t result = IfsRead(file, 0, buffer, kTypeQuerySize, &got);
  if (result != 0) return result;
  // A driver that does not know the question would treat it as a plain read and fill the buffer
  // with file data. The size and reply marker tell the two apart, and 1 means no such answer came.
  if (got != kTypeQuerySize || !TypeQueryHasMarker(buffer, kTypeQueryReplyMarker)) return 1;
  std::memcpy(type, buffer + kTypeQueryTypeOffset, 4);
  std::memcpy(creator, buffer + kTypeQueryCreatorOffset, 4);
  return 0;
}

namespace {

// One VFN_FILEATTRIB request by path; the answer's fields are left in *req.
int32_t FileAttrib(IfsVolume& volume, const VolumePath& path, uint8_t function, ioreq* req) {
  ParsedPathBuffer parsed(path);
  if (!parsed.ok()) return 206;
  req->ir_rh = volume.rh;
  // This points into a local buffer that is gone after the return, so callers may read only plain
  // values such as ir_attr and ir_dostime from *req. They fill in ir_data, ir_dostime or the
  // attributes beforehand.
  req->ir_ppath = parsed.path();
  // The low byte carries the attributes to set, and is 0 for the other functions; the name bits
  // fill the upper part.
  req->ir_attr = (req->ir_attr & 0xFF) | parsed.nameBits();
  req->ir_flags = function;
  req->ir_pid = ProcessId();
  return Call(VolumeFunction(volume, VFN_FILEATTRIB), req);
}

// Reading and setting have separate numbers, so a wrong one would change the file instead of
// reporting on it.
constexpr uint8_t kAttribGet = 0;
constexpr uint8_t kAttribSet = 1;
constexpr uint8_t kAttribSetModification = 3;
constexpr uint8_t kAttribGetModification = 4;
constexpr uint8_t kAttribSetCreation = 7;
constexpr uint8_t kAttribGetCreation = 8;

}  // namespace

int32_t IfsGetAttributes(IfsVolume& volume, const VolumePath& path, uint32_t* attributes) {
  ioreq req{};
  const int32_t result = FileAttrib(volume, path, kAttribGet, &req);
  // The mask removes the name bits that FileAttrib put in the same field.
  if (result == 0) *attributes = req.ir_attr & 0xFF;
  return result;
}

int32_t IfsSetAttributes(IfsVolume& volume, const VolumePath& path, uint32_t attributes) {
  ioreq req{};
  req.ir_attr = attributes & 0xFF;
  return FileAttrib(volume, path, kAttribSet, &req);
}

// Takes a DOS time in local time, such as UnixToDosTime gives. A time other than kCreation is set
// as the modification time.
int32_t IfsSetPathTime(IfsVolume& volume, const VolumePath& path, PathTime which, uint32_t dosDateTime) {
  ioreq req{};
  req.ir_dostime = dosDateTime;
  return FileAttrib(volume, path, which == PathTime::kCreation ? kAttribSetCreation : kAttribSetModification,
                    &req);
}

int32_t IfsGetPathTime(IfsVolume& volume, const VolumePath& path, PathTime which, uint32_t* dosDateTime) {
  ioreq req{};
  const int32_t result = FileAttrib(
      volume, path, which == PathTime::kCreation ? kAttribGetCreation : kAttribGetModification, &req);
  if (result == 0) *dosDateTime = req.ir_dostime;
  return result;
}

// Works by path, so unlike IfsTypeCreator it needs no open file. One buffer takes the question in
// and the answer out; if the reply marker is missing the result is 1 and both outputs stay
// untouched.
int32_t IfsGetTypeCreator(IfsVolume& volume, const VolumePath& path, uint8_t type[4], uint8_t creator[4]) {
  uint8_t buffer[kTypeQuerySize];
  BuildTypeQueryRequest(buffer);
  ioreq req{};
  req.ir_data = buffer;
  const int32_t result = FileAttrib(volume, path, kAttribGetTypeCreator, &req);
  if (result != 0) return result;
  if (!TypeQueryHasMarker(buffer, kTypeQueryReplyMarker)) return 1;
  std::memcpy(type, buffer + kTypeQueryTypeOffset, 4);
  std::memcpy(creator, buffer + kTypeQueryCreatorOffset, 4);
  return 0;
}

int32_t IfsGetLinkCount(IfsVolume& volume, const VolumePath& path, uint32_t* count) {
  uint8_t buffer[kLinkQuerySize];
  BuildLinkQueryRequest(buffer);
  ioreq req{};
  req.ir_data = buffer;
  const int32_t result = FileAttrib(volume, path, kAttribGetLinkCount, &req);
  if (result != 0) return result;
  // A success without the reply marker means the buffer still holds no count, so 1 is returned and
  // *count is not written.
  if (!LinkQueryHasMarker(buffer, kLinkQueryReplyMarker)) return 1;
  *count = LinkQueryCount(buffer);
  return 0;
}

int32_t IfsSetTypeCreator(IfsVolume& volume, const VolumePath& path, const uint8_t type[4],
                          const uint8_t creator[4]) {
  uint8_t buffer[kTypeQuerySize];
  // The builder takes the creator before the type, the reverse of this function's own parameters.
  // All are byte pointers, so the compiler would not notice a swap.
  BuildTypeCreatorSet(creator, type, buffer);
  ioreq req{};
  req.ir_data = buffer;
  return FileAttrib(volume, path, kAttribSetTypeCreator, &req);
}

// Both paths are full paths from the root, so a new folder in the destination moves the item. Each
// has its own name bits, and the new last name is also passed by itself in ir_aux2.
int32_t IfsRename(IfsVolume& volume, const VolumePath& from, const VolumePath& to) {
  ParsedPathBuffer source(from);
  ParsedPathBuffer destination(to);
  // Tested before the call, because either path, if too long, would otherwise stand for the root.
  if (!source.ok() || !destination.ok()) return 206;
  std::u16string name(destination.lastName());
  ioreq req{};
  req.ir_rh = volume.rh;
  req.ir_ppath = source.path();
  req.ir_attr = source.nameBits();
  req.ir_ppath2 = destination.path();
  req.ir_attr2 = destination.nameBits();
  req.ir_aux2 = name.data();
  req.ir_pid = ProcessId();
  return Call(VolumeFunction(volume, VFN_RENAME), &req);
}

// The label is looked up as a find in the root for entries with the volume-label attribute; only
// the first match is wanted, so the find is closed at once.
int32_t IfsVolumeLabel(IfsVolume& volume, FindEntry* label) {
  IfsFind find;
  const int32_t result = IfsFindOpen(volume, "/*", kAttrVolumeLabel | kAttrLongNameSearch, &find, label);
  IfsFindClose(find);
  // The match may be an ordinary entry rather than a label, so its attribute is checked. In that
  // case 2 is returned although *label has been filled.
  if (result == 0 && (label->attributes & kAttrVolumeLabel) == 0) return 2;
  return result;
}

int32_t IfsStat(IfsVolume& volume, std::string_view path, FindEntry* entry) {
  return IfsStat(volume, SplitVolumePath(path), entry);
}

int32_t IfsStat(IfsVolume& volume, const VolumePath& path, FindEntry* entry) {
  // The root has no entry in a parent folder that a find could return, so it is answered here as a
  // plain folder without asking the driver. This succeeds even on an unmounted volume.
  if (path.empty()) {
    *entry = FindEntry{};
    entry->attributes = kAttrDirectory;
    return 0;
  }
  IfsFind find;
  // A single find gives all the details. Hidden and system items and folders must be asked for by
  // attribute to be included. A pattern as last element gives its first match.
  const int32_t result = IfsFindOpen(
      volume, path, kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrLongNameSearch, &find,
      entry);
  IfsFindClose(find);
  return result;
}

int32_t IfsListFolder(IfsVolume& volume, std::string_view folder, uint32_t attributes,
                      const std::function<bool(const FindEntry&)>& visit) {
  return IfsListFolder(volume, SplitVolumePath(folder), attributes, visit);
}

int32_t IfsListFolder(IfsVolume& volume, const VolumePath& folder, uint32_t attributes,
                      const std::function<bool(const FindEntry&)>& visit) {
  VolumePath pattern = folder;
  // For the root the list is empty and the pattern becomes just "*". The caller's path is not
  // changed.
  pattern.push_back(u"*");
  return IfsListMatches(volume, pattern, attributes, visit);
}

int32_t IfsListMatches(IfsVolume& volume, const VolumePath& pattern, uint32_t attributes,
                       const std::function<bool(const FindEntry&)>& visit) {
  IfsFind find;
  FindEntry entry;
  int32_t result = IfsFindOpen(volume, pattern, attributes, &find, &entry);
  // Both answers count as an empty listing: visit is not called and the caller sees success. No
  // handle was opened, so there is nothing to close.
  if (result == 2 || result == 18) return 0;  // the folder is there and nothing in it matches
  if (result != 0) return result;
  // Find-next answers 18 after the last entry; anything else is a real failure.
  // A damaged catalog whose leaf chain loops would list forever: give up.
  uint32_t count = 0;
  while (result == 0) {
    // A visitor that returns false stops the listing while result is still 0, so stopping early
    // counts as success. The entry is overwritten by the next find, so a visitor must copy what it
    // wants to keep.
    if (!visit(entry)) break;
    // Counted after the visit, so the visitor has already seen kMaxFolderEntries entries when the
    // error is returned.
    if (++count >= kMaxFolderEntries) {
      result = kListingDoesNotEnd;
      break;
    }
    result = IfsFindNext(find, &entry);
  }
  // Every way out of the loop comes through here, so the driver's find handle is given back after
  // an early stop or an error too.
  IfsFindClose(find);
  return result == 18 ? 0 : result;
}

}  // namespace win9x
