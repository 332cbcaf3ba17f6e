// The host IFS manager's front-end API: what every front end (the quillfer
// command, the FUSE mount) uses to reach the driver. Attach an image as a drive,
// mount it through the driver's registered mount entry, and issue one IFS
// request per call through the function tables the driver returned. Nothing
// here calls into the driver other than through those entry points, and every
// call takes the CPU (CallFsd).
//
// Results are IFS error numbers as the driver answered them: 0 success, Windows
// error numbers, the driver's own codes that pass unchanged, or -1.
// IfsErrorText (win9x/ifs_errors.h) turns them into words.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/ifsmgr.h"
#include "win9x/ios.h"

namespace win9x {

// DOS attribute bits of find data and of search attributes.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrSystem = 0x04;
constexpr uint32_t kAttrVolumeLabel = 0x08;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
// Search-attribute flags IFSMgr adds: a long-name search (both bits, as IFSMgr
// sets them for Win32 finds), and the wildcard bits (ParsedPathBuffer adds those).
constexpr uint32_t kAttrLongNameSearch = 0x04000000 | 0x20000000;

// Open actions and access modes (ir_options low byte, ir_flags low bits).
constexpr uint8_t kActionOpenExisting = 0x01;
constexpr uint8_t kActionReplaceExisting = 0x02;  // empties an existing file; 2 when missing
constexpr uint8_t kActionCreateNew = 0x10;        // 80 when the file exists
constexpr uint8_t kActionOpenAlways = 0x11;       // opens, or creates when missing
constexpr uint8_t kActionCreateAlways = 0x12;     // empties, or creates when missing
constexpr uint8_t kAccessRead = 0;
constexpr uint8_t kAccessWrite = 1;
constexpr uint8_t kAccessReadWrite = 2;
// What an open did (IfsFile::actionTaken).
constexpr uint8_t kOpenedExisting = 1;
constexpr uint8_t kOpenedCreated = 2;
constexpr uint8_t kOpenedReplaced = 3;

// HM_FILETIMES codes.
constexpr uint8_t kGetModificationTime = 0;
constexpr uint8_t kGetLastAccessTime = 4;
constexpr uint8_t kGetCreationTime = 6;
constexpr uint8_t kSetModificationTime = 1;
constexpr uint8_t kSetLastAccessTime = 5;  // accepted, changes nothing
constexpr uint8_t kSetCreationTime = 7;

// A path inside a volume as its elements (UTF-16 long or short names). Every
// call that takes a path takes this form too, so that names listed by the
// driver reach it again unchanged (a name need not survive a trip through
// UTF-8). SplitVolumePath (win9x/ifs_path.h) makes one from "/Folder/File.txt".
using VolumePath = std::vector<std::u16string>;

// One entry of a listing, from the driver's find data.
struct FindEntry {
  uint32_t attributes = 0;
  uint64_t creationTime = 0;  // Win32 file times: 100 ns since 1601, UTC; 0 none
  uint64_t lastAccessTime = 0;
  uint64_t lastWriteTime = 0;
  uint64_t size = 0;
  std::u16string longName;
  std::u16string shortName;

  bool isDirectory() const { return (attributes & kAttrDirectory) != 0; }
};

// Seconds since 1970 (UTC) of a Win32 file time.
int64_t Win32TimeToUnix(uint64_t fileTime);
// Seconds since 1970 (UTC) of a DOS date (high 16 bits) and time (low 16 bits),
// taken as local time as IFSMgr does.
int64_t DosTimeToUnix(uint32_t dosDateTime);
// The DOS date and time (local time, seconds rounded down to 2) of seconds since
// 1970; times before 1980 become 1980-01-01 00:00, after 2107 the last DOS time.
uint32_t UnixToDosTime(int64_t seconds);

// Loads the driver unless its mount entry is registered already. False when the
// driver did not start or registered no mount entry.
bool EnsureDriverLoaded();

// Attaches an image as a drive (win9x/ios.h; floppies get drive 0 or 1). Returns
// the drive number, or -1 with *error set.
int AttachImage(const std::string& path, const DriveOptions& options, std::string* error);

struct IfsVolume {
  int drive = -1;
  uintptr_t rh = 0;  // the driver's volume handle
  const volfunc* vfunc = nullptr;
  bool mounted = false;
};

// Mounts the drive through the registered mount entry (ir_flags 0, ir_volh = the
// drive's VRP, ir_mntdrv = drive). 0 and a mounted volume; 11 when no HFS or
// HFS+ volume was recognised; 284 when the driver already serves the drive; -1
// when the driver is not loaded or refused.
int32_t IfsMount(int drive, IfsVolume* volume);
// VFN_DISCONNECT; the volume counts as unmounted afterwards unless the driver
// refused with 270 (bit 0 of flags clear and modified buffers on a changed medium).
// Another error: unmounted, but the last changes or the clean mark may not be
// on the disk.
int32_t IfsDisconnect(IfsVolume* volume, uint8_t flags = 0);
// VFN_FLUSH: 0 once every change is on the disk (the drive flushed).
int32_t IfsFlush(IfsVolume& volume);

struct IfsDiskInfo {
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t totalClusters = 0;
  uint32_t freeClusters = 0;

  uint64_t clusterBytes() const { return uint64_t{bytesPerSector} * sectorsPerCluster; }
};
// VFN_GETDISKINFO (flags 0: with the media check).
int32_t IfsGetDiskInfo(IfsVolume& volume, IfsDiskInfo* info);

struct IfsQueryInfo {
  std::string fileSystemName;  // "HFS", "HFS+"
  uint16_t flags = 0;          // 0x4002: names keep case, long names supported
  uint32_t maxNameLength = 0;
  uint32_t maxPath = 0;  // ir_pos of the answer
};
// VFN_QUERY level 2.
int32_t IfsQuery(IfsVolume& volume, IfsQueryInfo* info);

// A find handle from IfsFindOpen.
struct IfsFind {
  IfsVolume* volume = nullptr;
  uint32_t fh = 0xFFFFFFFF;
  hndlfunc funcs{};
  bool open = false;
};

// VFN_FINDOPEN of a path whose last element is a name or a pattern ("/Folder/*").
// attributes: the DOS bits to admit (kAttrHidden, kAttrDirectory, ...); the
// name bits are set from the last element as IFSMgr sets them (long-name bits
// unless it is a valid 8.3 name, wildcard bits for a pattern), so a
// kAttrLongNameSearch passed here is ignored. The first
// match goes to *first. 2 when nothing matches, 3 when a folder on the way is
// missing.
int32_t IfsFindOpen(IfsVolume& volume, const VolumePath& path, uint32_t attributes, IfsFind* find,
                    FindEntry* first);
int32_t IfsFindOpen(IfsVolume& volume, std::string_view path, uint32_t attributes, IfsFind* find,
                    FindEntry* first);
// Find-next (hf_read of the find handle); 18 after the last entry. The driver
// ends the handle on any answer but 0.
int32_t IfsFindNext(IfsFind& find, FindEntry* entry);
// HM_CLOSE of the find handle; harmless on a handle the driver already ended.
int32_t IfsFindClose(IfsFind& find);

// A file handle from IfsOpen.
struct IfsFile {
  IfsVolume* volume = nullptr;
  uint32_t fh = 0xFFFFFFFF;
  hndlfunc funcs{};
  uint32_t size = 0;             // ir_size at open: the fork's length
  uint32_t creationDosTime = 0;  // ir_dostime at open
  uint8_t actionTaken = 0;       // ir_options at open
  bool open = false;
};

// VFN_OPEN with an action (kActionOpenExisting, ...) and an access mode
// (kAccessRead, kAccessWrite, kAccessReadWrite). The actions that create name the
// new file by the path's last element (ir_aux2) and give it newFileAttributes
// (kAttrReadOnly: locked, kAttrHidden: invisible; ir_attr). 2 for a missing file
// (open or replace), 3 for a missing folder on the way, 5 for a locked file
// opened for writing or a write-protected volume, 80 for kActionCreateNew on an
// existing file, 82 when the volume is full, 111/123 for names the volume
// cannot take.
int32_t IfsOpen(IfsVolume& volume, const VolumePath& path, uint8_t action, uint8_t accessMode, IfsFile* file,
                uint32_t newFileAttributes = 0);
int32_t IfsOpen(IfsVolume& volume, std::string_view path, uint8_t action, uint8_t accessMode, IfsFile* file,
                uint32_t newFileAttributes = 0);
// Read (hf_read) of count bytes at position; *got = bytes read (0 at the end).
int32_t IfsRead(IfsFile& file, uint32_t position, void* buffer, uint32_t count, uint32_t* got);
// Write (hf_write) of count bytes at position; *written = bytes written. A
// count of 0 sets the file's length to position (truncates or extends with
// zeros). 39 when the volume is full, 5 on a write-protected volume.
int32_t IfsWrite(IfsFile& file, uint32_t position, const void* buffer, uint32_t count, uint32_t* written);
// HM_FILETIMES with a set code (kSetModificationTime, kSetCreationTime;
// kSetLastAccessTime does nothing) and a DOS date and time. The date is kept
// through the writes' own dating and stored by the next commit or close.
int32_t IfsSetFileTime(IfsFile& file, uint8_t code, uint32_t dosDateTime);
// HM_COMMIT: the file's record and the volume's changes to the disk. 39 when full.
int32_t IfsCommit(IfsFile& file);
// HM_SEEK: origin 0 from the start, 2 from the end; *newPosition = ir_pos.
int32_t IfsSeek(IfsFile& file, uint8_t origin, int32_t offset, int32_t* newPosition);
// HM_FILETIMES with one of the get codes; *dosDateTime = ir_dostime.
int32_t IfsFileTimes(IfsFile& file, uint8_t code, uint32_t* dosDateTime);
// HM_CLOSE, final close, which commits first. The handle is given up either
// way; a failure (39 when the volume is full) means the last changes may not
// have reached the disk.
int32_t IfsClose(IfsFile& file);

// VFN_DELETE of a file (no wildcards). 2 for a folder or a missing file, 3 for
// a missing folder on the way, 5 for a locked or open file or a write-protected
// volume, 112 when the volume is full.
int32_t IfsDelete(IfsVolume& volume, const VolumePath& path);
// VFN_DIR make a folder named by the path's last element. 5 when the name exists
// or lies in the resource-fork folder, 3 for a missing folder on the way, 82
// when the volume is full, 111/123 for names the volume cannot take.
int32_t IfsMakeFolder(IfsVolume& volume, const VolumePath& path);
// VFN_DIR remove an empty folder. 5 for the root, the resource-fork folder or a
// folder that is not empty; 3 for a file or a missing folder.
int32_t IfsRemoveFolder(IfsVolume& volume, const VolumePath& path);
// VFN_DIR check: 0 when the path names a folder (the root included), 3 otherwise.
int32_t IfsCheckFolder(IfsVolume& volume, const VolumePath& path);
// VFN_DIR short or long form of a path: *converted gets every element's 8.3
// name (longForm false) or long name as the driver lists it.
int32_t IfsConvertPath(IfsVolume& volume, const VolumePath& path, bool longForm, VolumePath* converted);
// VFN_OPEN with the volume-label attribute: renames the volume. On HFS the name
// is cut to 27 bytes in Windows ANSI; one dot is dropped (MY.DISK names it
// MYDISK). 123 for an empty name, 5 on a write-protected volume.
int32_t IfsSetVolumeLabel(IfsVolume& volume, std::u16string_view name);

// The type and creator query: a 28-byte read at position 0 from a buffer that
// carries the request marker (shared/type_query.h). 0 with the two codes as
// stored; 1 when the driver answered with file data instead of a reply.
int32_t IfsTypeCreator(IfsFile& file, uint8_t type[4], uint8_t creator[4]);

// Attributes, dates and type by path (VFN_FILEATTRIB), no handle needed. The
// get forms work on write-protected volumes too; the set forms there answer 19.
// The root answers kAttrDirectory and takes no changes (setting its attributes
// answers 0 and changes nothing, its dates 5); so does the resource-fork pseudo
// folder (5 for every change).
// Form 0: *attributes = the entry's DOS bits.
int32_t IfsGetAttributes(IfsVolume& volume, const VolumePath& path, uint32_t* attributes);
// Form 1: kAttrReadOnly (a file's locked flag) and kAttrHidden (the Finder's
// invisible flag, files and folders) as given; other bits are ignored. Open
// handles of the file see the change at once.
int32_t IfsSetAttributes(IfsVolume& volume, const VolumePath& path, uint32_t attributes);
// Which date of an entry IfsSetPathTime and IfsGetPathTime reach.
enum class PathTime : uint8_t {
  kModification,  // forms 3 and 4: the content-modification date
  kCreation,      // forms 7 and 8
};
// Forms 3 and 7: the date as DOS date (high 16 bits) and time (low 16 bits),
// local time, as IFSMgr passes it.
int32_t IfsSetPathTime(IfsVolume& volume, const VolumePath& path, PathTime which, uint32_t dosDateTime);
// Forms 4 and 8.
int32_t IfsGetPathTime(IfsVolume& volume, const VolumePath& path, PathTime which, uint32_t* dosDateTime);
// The driver's own type-and-creator forms (shared/type_query.h): four bytes
// each, as stored. Files only: 5 for folders, the root and the pseudo folder.
// Setting re-types the file in place (its name stays; the extension it is shown
// with follows the extension map).
int32_t IfsGetTypeCreator(IfsVolume& volume, const VolumePath& path, uint8_t type[4], uint8_t creator[4]);
// The driver's link count query (shared/link_query.h): how many names the file
// at path has; of the root, how many files the volume keeps for hard links.
int32_t IfsGetLinkCount(IfsVolume& volume, const VolumePath& path, uint32_t* count);
int32_t IfsSetTypeCreator(IfsVolume& volume, const VolumePath& path, const uint8_t type[4],
                          const uint8_t creator[4]);

// VFN_RENAME: to's last element is the new name and the folder before it the
// destination, so this renames, moves, or both. 0 also when nothing changes; 5
// when to names another existing entry (nothing changes), or the root or the
// pseudo folder is involved, or a folder would go into its own subtree; 1 for
// a wildcard in from or a name that cannot be made; 3 when to's folder is
// missing; 82 disk full. A file whose extension changes is re-typed through the
// extension map. Open handles and listings keep working.
int32_t IfsRename(IfsVolume& volume, const VolumePath& from, const VolumePath& to);

// The volume itself as an entry (volume label, creation and modification
// dates): find-open of "*" in the root with only the label attribute.
int32_t IfsVolumeLabel(IfsVolume& volume, FindEntry* label);
// One entry by its path (no wildcards), hidden and system entries included; the
// root answers as a folder entry with empty names.
int32_t IfsStat(IfsVolume& volume, const VolumePath& path, FindEntry* entry);
int32_t IfsStat(IfsVolume& volume, std::string_view path, FindEntry* entry);
// Every entry of a folder, in the driver's order, through visit (return false to
// stop early). attributes as for IfsFindOpen. An empty folder gives 0 and no
// calls; a missing folder 3 (or 2 for a missing last element). A listing that
// goes on past kMaxFolderEntries (a looping catalog) ends with
// kListingDoesNotEnd, the driver's code for a B-tree inconsistency.
constexpr uint32_t kMaxFolderEntries = 4000000;
constexpr int32_t kListingDoesNotEnd = 0x2030;
int32_t IfsListFolder(IfsVolume& volume, const VolumePath& folder, uint32_t attributes,
                      const std::function<bool(const FindEntry&)>& visit);
int32_t IfsListFolder(IfsVolume& volume, std::string_view folder, uint32_t attributes,
                      const std::function<bool(const FindEntry&)>& visit);
// Every entry matching a path whose last element is a pattern ("/Folder/S*"),
// in the driver's order, the same way: 0 also when nothing matches.
int32_t IfsListMatches(IfsVolume& volume, const VolumePath& pattern, uint32_t attributes,
                       const std::function<bool(const FindEntry&)>& visit);

}  // namespace win9x
