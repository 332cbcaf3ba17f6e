/*
 * Pairs the dispatcher's request indexes with the functions that serve them. A handler is reached
 * through the dispatcher only once it is paired here with its index.
 */
#include "fsd/request_table.h"

#include "fsd/attribute_ops.h"
#include "fsd/dispatch.h"
#include "fsd/file_ops.h"
#include "fsd/find_ops.h"
#include "fsd/mount.h"
#include "fsd/namespace_ops.h"
#include "fsd/rename_ops.h"
#include "fsd/volume_ops.h"

void InstallRequestHandlers() {
  // The other requests depend on this one, since they look up the volume record that a mount has
  // put in the table.
  SetHandler(kIndexMount, MountVolume);

  SetHandler(kIndexOpen, FileOpen);
  SetHandler(kIndexFileRead, FileRead);
  SetHandler(kIndexFileWrite, FileWrite);
  SetHandler(kIndexSeek, FileSeek);
  SetHandler(kIndexFileClose, FileClose);
  SetHandler(kIndexCommit, FileCommit);
  SetHandler(kIndexFileTimes, FileTimes);

  SetHandler(kIndexDelete, FileDelete);
  // One handler covers five sub-functions, which it tells apart by ir_flags.
  SetHandler(kIndexDir, DirectoryRequest);

  SetHandler(kIndexFindOpen, FindOpen);
  SetHandler(kIndexFindNext, FindNext);
  SetHandler(kIndexFindClose, FindClose);
  SetHandler(kIndexSearch, SearchDirectory);

  SetHandler(kIndexFileAttrib, FileAttributes);
  SetHandler(kIndexRename, RenameEntry);

  SetHandler(kIndexGetDiskInfo, DiskInfo);
  SetHandler(kIndexQuery, VolumeQuery);
  SetHandler(kIndexFlush, VolumeFlush);
  SetHandler(kIndexDisconnect, VolumeDisconnect);
  SetHandler(kIndexIoctl16Drive, DriveIoctl);
}
