// IFSMgr's non-character services over the host: mount registration and ring-0
// file I/O (POSIX files; the driver's paths are host paths built from
// Get_Config_Directory).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

#include "kernel/ifsmgr.h"
#include "win9x/ifsmgr.h"

namespace win9x {
namespace {

// Mount registration state, kept in atomics so it needs no lock. The entry stays null until a
// registration is accepted, and a later accepted one replaces it.
std::atomic<pIFSFunc> g_mountEntry{nullptr};
std::atomic<uint32_t> g_mountRegistrations{0};
std::atomic<bool> g_refuseMount{false};

// Errors not listed here come back as 31, so a full disk (ENOSPC) is not told apart from other
// failures.
uint32_t ErrnoToWindows(int err) {
  switch (err) {
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return 5;
    case EBADF:
      return 6;
    case EEXIST:
      return 80;
    case ENAMETOOLONG:
      return 206;
    default:
      return 31;
  }
}

// Handles are file descriptors plus one, so that 0 is never a valid handle; only
// descriptors opened here are accepted.
std::mutex g_filesMutex;
// The set is built on first use. Callers hold g_filesMutex while they touch it.
std::set<int>& OpenFds() {
  static std::set<int> fds;
  return fds;
}

// Undoes the plus-one and answers -1 for a handle not in the set. The upper bound keeps the result
// a non-negative int: 0x7FFFFFFF becomes descriptor 0x7FFFFFFE.
int HandleToFd(uint32_t handle) {
  if (handle == 0 || handle > 0x7FFFFFFF) return -1;
  const int fd = static_cast<int>(handle - 1);
  std::lock_guard<std::mutex> lock(g_filesMutex);
  return OpenFds().count(fd) != 0 ? fd : -1;
}

uint32_t OpenFile(const Ring0FileIoArgs& args, uint32_t* answer) {
  if (args.path == nullptr || args.path[0] == '\0') return 3;
  int flags = O_CLOEXEC;
  // Only the low three bits choose the access; higher bits are ignored.
  switch (args.accessMode & 0x7) {
    case ACCESS_READONLY:
      flags |= O_RDONLY;
      break;
    case ACCESS_WRITEONLY:
      flags |= O_WRONLY;
      break;
    case ACCESS_READWRITE:
      flags |= O_RDWR;
      break;
    default:
      return 12;  // invalid access
  }
  switch (args.action) {
    case ACTION_OPENEXISTING:
      break;
    case ACTION_REPLACEEXISTING:
      // Without O_CREAT a missing file fails with ENOENT, which the caller sees as 2.
      flags |= O_TRUNC;
      break;
    case ACTION_CREATENEW:
      // O_EXCL turns an existing file into EEXIST, answered as 80.
      flags |= O_CREAT | O_EXCL;
      break;
    case ACTION_OPENALWAYS:
      flags |= O_CREAT;
      break;
    case ACTION_CREATEALWAYS:
      flags |= O_CREAT | O_TRUNC;
      break;
    default:
      return 1;
  }
  const int fd = ::open(args.path, flags, 0666);
  if (fd < 0) return ErrnoToWindows(errno);
  {
    std::lock_guard<std::mutex> lock(g_filesMutex);
    OpenFds().insert(fd);
  }
  *answer = static_cast<uint32_t>(fd) + 1;
  return 0;
}

uint32_t ReadFile(const Ring0FileIoArgs& args, uint32_t* answer) {
  const int fd = HandleToFd(args.handle);
  if (fd < 0) return 6;
  if (args.count != 0 && args.buffer == nullptr) return 87;  // invalid parameter
  uint32_t done = 0;
  // pread may return less than asked, so the loop goes on from where it stopped: for 100 bytes at
  // position 50, a first read of 60 is followed by one of 40 at 110. End of file ends it early
  // with success and the shorter count.
  while (done < args.count) {
    const ssize_t n = ::pread(fd, static_cast<uint8_t*>(args.buffer) + done, args.count - done,
                              static_cast<off_t>(args.position) + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToWindows(errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  *answer = done;
  return 0;
}

uint32_t CloseFile(const Ring0FileIoArgs& args, uint32_t* answer) {
  const int fd = HandleToFd(args.handle);
  if (fd < 0) return 6;
  {
    // The entry goes before the descriptor is closed. Once closed, its number can be reused by an
    // open on another thread, and a late erase would drop that new file's entry.
    std::lock_guard<std::mutex> lock(g_filesMutex);
    OpenFds().erase(fd);
  }
  ::close(fd);
  *answer = 0;
  return 0;
}

}  // namespace

pIFSFunc RegisteredMountEntry() {
  return g_mountEntry;
}
uint32_t MountRegistrations() {
  return g_mountRegistrations;
}
void SetRefuseMountRegistration(bool refuse) {
  g_refuseMount = refuse;
}
void ResetMountRegistration() {
  g_mountEntry = nullptr;
  g_mountRegistrations = 0;
  g_refuseMount = false;
}

}  // namespace win9x

int32_t IFSMgr_RegisterMount(pIFSFunc mountEntry, uint32_t /*version*/, uint32_t /*driverType*/) {
  using namespace win9x;
  // Counted before the checks, so refused attempts count too. A refusal leaves an earlier entry in
  // place.
  ++g_mountRegistrations;
  if (g_refuseMount || mountEntry == nullptr) return -1;
  g_mountEntry = mountEntry;
  return 1;  // provider id
}

uint32_t IFSMgr_Ring0_FileIO(uint32_t function, const Ring0FileIoArgs& args, uint32_t* answer) {
  using namespace win9x;
  if (answer == nullptr) return 87;
  switch (function) {
    case R0_OPENCREATFILE:
    case R0_OPENCREAT_IN_CONTEXT:
      return OpenFile(args, answer);
    case R0_READFILE:
    case R0_READFILE_IN_CONTEXT:
      return ReadFile(args, answer);
    case R0_CLOSEFILE:
      return CloseFile(args, answer);
    default:
      return 1;
  }
}
