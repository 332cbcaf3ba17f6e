// Where the subsystems join the frame: handlers by dispatcher index, the
// initialisation steps and the control channel.
#include "cache/block_cache.h"
#include "fsd/dispatch.h"
#include "fsd/frame.h"
#include "fsd/mount.h"
#include "fsd/request_table.h"
#include "handles/handles.h"
#include "journal/transaction.h"
#include "names/long_name_memory.h"
#include "path/folder_names.h"
#include "record/name_epoch.h"
#include "typemap/control_channel.h"

void InstallDriverParts() {
  // Initialisation always reports success; a cache or table that could not be
  // set up shows later, as requests that find it missing fail.
  SetInitHook(kInitBlockCache, [] {
    (void)InitialiseCache(kCacheBufferCount, g_frame.cacheArea);
    (void)InitialiseJournalStore();
  });
  // The tables live in the arena: a reset frees it under them.
  ForgetHandleTables();
  SetInitHook(kInitTables, [] { (void)SetUpHandleTables(); });
  SetInitHook(kInitNames, [] {
    SetUpNames();
    ClearFolderNames();
    g_dropFolderNames = DropFolderNames;
    g_folderEntryChanged = FolderEntryChanged;
  });

  InstallRequestHandlers();

  SetControlRequestHandler(HandleControlRequest);
  ControlChannelHooks channel = {};
  channel.registrationSucceeded = [] { return RegistrationSucceeded(); };
  channel.volumeSlotInUse = VolumeSlotInUse;
  SetControlChannelHooks(channel);
}
