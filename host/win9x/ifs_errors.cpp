// IFS error numbers and the driver's pass-through codes as texts for people.
#include "win9x/ifs_errors.h"

#include "format/result.h"

namespace win9x {

// The code is tested as a Result and a number outside the list answers false. IfsErrorText asks
// here first, so a code added to this list reads "damaged volume" whatever case it has there.
// Codes such as kErrBadSignature and kErrBadMdb are left out: they get the text for a volume that
// is not HFS or HFS+.
bool IsDamagedVolumeCode(int32_t code) {
  switch (static_cast<Result>(code)) {
    case kErrInvalid:
    case kErrParentNotFound:
    case kErrBadBTreeHeader:
    case kErrMapChainShort:
    case kErrBTreeInconsistent:
    case kErrBadNode:
    case kErrBlockNotMapped:
    case kErrSearchTooDeep:
    case kErrRecordTooLarge:
    case kErrRecordIndex:
    case kErrBadRecordType:
    case kErrRecordOffset:
    case kErrExtentListFull:
    case kErrBadTree:
    case kErrVolumeDamaged:
      return true;
    default:
      return false;
  }
}

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
// Several codes may share one text, so the text cannot be turned back into a code.
const char* IfsErrorText(int32_t code) {
  if (IsDamagedVolumeCode(code)) return "damaged volume";
  switch (static_cast<Result>(code)) {
    case kOk:
      return "success";
    case kErrNotSupported:
      return "not supported";
    case kErrFileNotFound:
      return "no such file";
    case kErrPathNotFound:
      return "path not found";
    case kErrAccessDenied:
      return "access denied";
    case kErrFileTooLarge:
      return "file too large";
    case kErrInvalidHandle:
      return "invalid handle";
    case kErrNoDcb:
    case kErrInvalidDrive:
      return "no such drive";
    case kErrBadFormat:
    case kErrBadSignature:
    case kErrBadVolumeKind:
    case kErrBadHfsPlusHeader:
    case kErrBadMdb:
    case kErrNoEmbeddedVolume:
      return "not an HFS or HFS+ volume";
    case kErrCurrentDirectory:
      return "is the current folder";
    case kErrNoMoreFiles:
      return "no more files";
    case kErrWriteProtect:
    case kErrWriteProtected:
      return "write-protected";
    case kErrDriveNotReady:
    case kErrNotReady:
      return "device not ready";
    case kErrSectorNotFound:
      return "sector not found";
    case kErrGeneralFailure:
      return "device failure";
    case kErrDiskFull:
    case kErrDiskFullVolume:
    case kErrNoSpace:
    case kErrCannotGrowTree:
      return "disk full";
    case kErrFileExists:
    case kErrExists:
      return "file exists";
    case kErrCannotMake:
      return "cannot make it (disk full)";
    case kErrNameTooLong:
    case kErrNameTooLongForVolume:
    // The path calls in ifs_volume.cpp return this number themselves when ParsedPathBuffer finds a
    // path too long, before the driver is asked.
    case 206:
      return "name too long";
    case kErrInvalidName:
      return "invalid name";
    case kErrVolumeRefused:
      return "volume handle refused";
    case kErrAlreadyMounted:
      return "volume already mounted";
    case kErrFolderNotEmpty:
      return "folder not empty";
    case kErrBeyondEof:
      return "position beyond end of file";
    case kErrMoveIntoSelf:
      return "cannot move a folder into itself";
    case kErrRootDelete:
    case kErrRootMove:
      return "not allowed on the root folder";
    case kErrNoMemory:
      return "driver out of memory";
    case kErrMinusOne:
      return "refused by the driver";
    // A number without a case ends here, which keeps the result non-null. The number itself is not
    // in the text, so a caller that wants it shown must add it.
    default:
      return "unexpected error";
  }
}

}  // namespace win9x
