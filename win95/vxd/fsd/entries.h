// The IFS entry points handed to IFSMgr: the mount entry, the three function
// tables and the handle-function entries. Each entry calls Dispatch with its index.
#pragma once
#include <cstdint>

#include "kernel/ifsmgr.h"

// Registered with IFSMgr_RegisterMount.
int32_t MountEntry(ioreq* req);

// Handle-function record entries.
int32_t FileReadEntry(ioreq* req);
int32_t FileWriteEntry(ioreq* req);
int32_t FindNextEntry(ioreq* req);
int32_t FindWriteEntry(ioreq* req);

// The common entry of the table slots the driver does not serve: answers -1 at
// once, without the dispatcher and without touching ir_error.
int32_t RefuseEntry(ioreq* req);

// Volume functions (returned at mount) and the two handle tables.
extern const volfunc g_volumeFunctionTable;
extern const hndlmisc g_fileHandleTable;
extern const hndlmisc g_findHandleTable;

// Fill IFSMgr's handle-function record for an open file and for a find handle.
void FillFileHandleFunctions(hndlfunc* record);
void FillFindHandleFunctions(hndlfunc* record);
