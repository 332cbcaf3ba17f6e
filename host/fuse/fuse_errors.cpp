/*
 * Folds the driver's many result codes into the few errno values that Linux programs act on, with
 * EIO for a code that has no case here.
 */
#include "fuse/fuse_errors.h"

#include <cerrno>

#include "format/result.h"
#include "win9x/ifs_errors.h"

namespace qfuse {

int ErrnoOf(int32_t result) {
  if (result == 0) return 0;
  // Tested before the switch, so a damaged volume gives EIO even if its code were also listed
  // below.
  if (win9x::IsDamagedVolumeCode(result)) return EIO;
  switch (static_cast<Result>(result)) {
    case kErrFileNotFound:
    case kErrPathNotFound:
    case kErrPathMissing:
    case kErrNotFound:
      return ENOENT;
    case kErrAccessDenied:
    case kErrFcbUnavailable:
    case kErrNotOpenForWrite:
      return EACCES;
    case kErrInvalidHandle:
      return EBADF;
    // EROFS speaks of the whole volume, where EACCES above concerns a single file.
    case kErrWriteProtect:
    case kErrWriteProtected:
      return EROFS;
    // A tree that cannot grow is told as a full volume, since that is what the program can act on.
    case kErrDiskFull:
    case kErrCannotMake:
    case kErrDiskFullVolume:
    case kErrNoSpace:
    case kErrCannotGrowTree:
      return ENOSPC;
    case kErrFileExists:
    case kErrExists:
      return EEXIST;
    case kErrNameTooLong:
    case kErrNameTooLongForVolume:
    case 206:  // a path the caller side could not build
      return ENAMETOOLONG;
    case kErrNotSupported:
    case kErrInvalidName:
    case kErrMoveIntoSelf:
    case kErrRootDelete:
    case kErrRootMove:
      return EINVAL;
    case kErrFolderNotEmpty:
      return ENOTEMPTY;
    case kErrCurrentDirectory:
    case kErrCurrentFolder:
      return EBUSY;
    case kErrBeyondEof:
    case kErrFileTooLarge:
      return EFBIG;
    case kErrNoMemory:
      return ENOMEM;
    case kErrDriveNotReady:
    case kErrNotReady:
    case kErrNoDcb:
    case kErrInvalidDrive:
      return ENXIO;
    // Keeps an unlisted failure a failure: it must not come out as 0.
    default:
      return EIO;
  }
}

}  // namespace qfuse
