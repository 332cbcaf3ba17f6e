// Result codes. Every driver function returns a 16-bit result in the low half of
// a 32-bit value: 0 is success, values below 0x2000 are Windows error numbers,
// 0x2011 and up are the driver's own codes, passed upward unchanged until the
// dispatcher maps them to IFS error numbers.
#pragma once
#include <cstdint>

using Result = uint32_t;

constexpr Result kOk = 0;

// Windows error numbers returned directly.
constexpr Result kErrNotSupported = 1;
constexpr Result kErrFileNotFound = 2;
constexpr Result kErrPathNotFound = 3;
constexpr Result kErrAccessDenied = 5;
constexpr Result kErrInvalidHandle = 6;
constexpr Result kErrNoDcb = 8;
constexpr Result kErrBadFormat = 11;
constexpr Result kErrNoDcbAtTransfer = 0xF;
constexpr Result kErrInvalidDrive = 15;
constexpr Result kErrCurrentDirectory = 16;
constexpr Result kErrNoMoreFiles = 18;
constexpr Result kErrWriteProtect = 19;  // what IFSMgr is told for 0x2026
constexpr Result kErrDriveNotReady = 21;
constexpr Result kErrSectorNotFound = 0x1B;  // 27
constexpr Result kErrGeneralFailure = 0x1F;  // 31
constexpr Result kErrFcbUnavailable = 35;    // reported as 5
constexpr Result kErrDiskFull = 39;
constexpr Result kErrFileExists = 80;
constexpr Result kErrCannotMake = 82;
constexpr Result kErrNameTooLong = 111;
constexpr Result kErrDiskFullVolume = 112;  // what IFSMgr is told for 0x2019
constexpr Result kErrInvalidName = 123;
constexpr Result kErrFileTooLarge = 223;  // a fork past 32-bit sizes
constexpr Result kErrVolumeRefused = 270;
constexpr Result kErrAlreadyMounted = 284;
constexpr Result kErrMinusOne = 0xFFFFFFFF;

// The driver's own codes.
constexpr Result kErrNameTooLongForVolume = 0x2011;
constexpr Result kErrInvalid = 0x2012;
constexpr Result kErrParentNotFound = 0x2014;
constexpr Result kErrCurrentFolder = 0x2016;  // reported as 16
constexpr Result kErrFolderNotEmpty = 0x2017;
constexpr Result kErrNoSpace = 0x2019;
constexpr Result kErrBeyondEof = 0x201A;
constexpr Result kErrExists = 0x201D;
constexpr Result kErrPathMissing = 0x201F;
constexpr Result kErrNotFound = 0x2021;
constexpr Result kErrNotOpenForWrite = 0x2023;
constexpr Result kErrWriteProtected = 0x2026;
constexpr Result kErrMoveIntoSelf = 0x2027;
constexpr Result kErrNoMemory = 0x202A;
constexpr Result kErrBadSignature = 0x202B;
constexpr Result kErrBadBTreeHeader = 0x202D;
constexpr Result kErrMapChainShort = 0x202E;
constexpr Result kErrBTreeInconsistent = 0x2030;
constexpr Result kErrBadNode = 0x2031;
constexpr Result kErrBlockNotMapped = 0x2032;
constexpr Result kErrSearchTooDeep = 0x2033;
constexpr Result kErrRecordTooLarge = 0x203C;
constexpr Result kErrRecordIndex = 0x203D;
constexpr Result kErrBadRecordType = 0x203E;
constexpr Result kErrRecordOffset = 0x203F;
constexpr Result kErrExtentListFull = 0x2044;
constexpr Result kErrNotReady = 0x2046;
constexpr Result kErrRootDelete = 0x204D;
constexpr Result kErrRootMove = 0x204E;
constexpr Result kErrBadVolumeKind = 0x205A;
constexpr Result kErrBadTree = 0x205B;
constexpr Result kErrBadHfsPlusHeader = 0x205C;
constexpr Result kErrBadMdb = 0x205D;
constexpr Result kErrNoEmbeddedVolume = 0x205E;
// A change refused because reading the volume has found it damaged.
constexpr Result kErrVolumeDamaged = 0x205F;
// A journal whose header or transactions do not hold together: replaying it
// would write what no one wrote. Nothing is replayed.
constexpr Result kErrJournalDamaged = 0x2060;
// One change larger than the journal can hold.
constexpr Result kErrJournalFull = 0x2061;
constexpr Result kErrCannotGrowTree = 0x20C8;

// What reading the volume's own structures answers when they are damaged: a
// node that does not decode, records out of place, a tree that goes round or
// off the volume. Codes that also mean "not there" (a lookup that left its
// folder's keys) or "no room" are left out, so a sound volume never counts.
constexpr bool IsStructureDamage(Result code) {
  switch (code) {
    case kErrBadBTreeHeader:
    case kErrMapChainShort:
    case kErrBadNode:
    case kErrBlockNotMapped:
    case kErrSearchTooDeep:
    case kErrRecordIndex:
    case kErrRecordOffset:
    case kErrBadTree:
      return true;
    default:
      return false;
  }
}
