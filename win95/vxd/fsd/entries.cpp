/*
 * Gives IFSMgr one function for each operation; apart from the refusing one, they differ only in
 * the fixed index they pass to Dispatch. The template supplies the table slots, and the named
 * functions serve mounting and the read and write calls of handles. The fill functions tie a
 * handle to the file table or the find table, which settles what later calls on it do.
 */
#include "fsd/entries.h"

#include "fsd/dispatch.h"

namespace {

// The tables hold bare function pointers and a request does not carry its index, so each index
// needs a function of its own.
template <int16_t kIndex>
int32_t Entry(ioreq* req) {
  return Dispatch(kIndex, req);
}

}  // namespace

int32_t MountEntry(ioreq* req) {
  return Dispatch(kIndexMount, req);
}
int32_t FileReadEntry(ioreq* req) {
  return Dispatch(kIndexFileRead, req);
}
int32_t FileWriteEntry(ioreq* req) {
  return Dispatch(kIndexFileWrite, req);
}
int32_t FindNextEntry(ioreq* req) {
  return Dispatch(kIndexFindNext, req);
}
int32_t FindWriteEntry(ioreq* req) {
  return Dispatch(kIndexFindWrite, req);
}

int32_t RefuseEntry(ioreq* /*req*/) {
  return -1;
}

// Slots are found by position, so their order and number must match NUM_VOLFUNC; a slot not served
// still needs an entry.
const volfunc g_volumeFunctionTable = {
    IFS_VERSION,
    IFS_REVISION,
    NUM_VOLFUNC,
    {
        Entry<kIndexDelete>,        // VFN_DELETE
        Entry<kIndexDir>,           // VFN_DIR
        Entry<kIndexFileAttrib>,    // VFN_FILEATTRIB
        Entry<kIndexFlush>,         // VFN_FLUSH
        Entry<kIndexGetDiskInfo>,   // VFN_GETDISKINFO
        Entry<kIndexOpen>,          // VFN_OPEN
        Entry<kIndexRename>,        // VFN_RENAME
        Entry<kIndexSearch>,        // VFN_SEARCH
        Entry<kIndexQuery>,         // VFN_QUERY
        Entry<kIndexDisconnect>,    // VFN_DISCONNECT
        RefuseEntry,                // VFN_UNCPIPEREQ
        Entry<kIndexIoctl16Drive>,  // VFN_IOCTL16DRIVE
        Entry<kIndexGetDiskParms>,  // VFN_GETDISKPARMS
        Entry<kIndexFindOpen>,      // VFN_FINDOPEN
        Entry<kIndexDasdIo>,        // VFN_DASDIO
    },
};

// Refused operations here still pass through Dispatch, which sets ir_error, unlike the RefuseEntry
// slots of the find table.
const hndlmisc g_fileHandleTable = {
    IFS_VERSION,
    IFS_REVISION,
    NUM_HNDLMISC,
    {
        Entry<kIndexSeek>,         // HM_SEEK
        Entry<kIndexFileClose>,    // HM_CLOSE
        Entry<kIndexCommit>,       // HM_COMMIT
        Entry<kIndexFileLocks>,    // HM_FILELOCKS
        Entry<kIndexFileTimes>,    // HM_FILETIMES
        Entry<kIndexPipeRequest>,  // HM_PIPEREQUEST
        Entry<kIndexHandleInfo>,   // HM_HANDLEINFO
        Entry<kIndexEnumHandle>,   // HM_ENUMHANDLE
    },
};

const hndlmisc g_findHandleTable = {
    IFS_VERSION,
    IFS_REVISION,
    NUM_HNDLMISC,
    {
        RefuseEntry,              // HM_SEEK
        Entry<kIndexFindClose>,   // HM_CLOSE
        RefuseEntry,              // HM_COMMIT
        RefuseEntry,              // HM_FILELOCKS
        RefuseEntry,              // HM_FILETIMES
        RefuseEntry,              // HM_PIPEREQUEST
        RefuseEntry,              // HM_HANDLEINFO
        Entry<kIndexEnumHandle>,  // HM_ENUMHANDLE
    },
};

void FillFileHandleFunctions(hndlfunc* record) {
  if (record == nullptr) return;
  record->hf_read = FileReadEntry;
  record->hf_write = FileWriteEntry;
  record->hf_misc = &g_fileHandleTable;
}

// Reading from a find handle means fetching the next match, hence FindNextEntry in the read slot.
void FillFindHandleFunctions(hndlfunc* record) {
  if (record == nullptr) return;
  record->hf_read = FindNextEntry;
  record->hf_write = FindWriteEntry;
  record->hf_misc = &g_findHandleTable;
}
