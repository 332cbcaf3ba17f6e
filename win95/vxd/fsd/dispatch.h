// The dispatcher: every IFS request passes through Dispatch, which runs one
// request at a time, calls the handler for the entry's index and maps its result.
#pragma once
#include <cstdint>

#include "format/result.h"
#include "kernel/ifsmgr.h"

// Dispatcher indices, one per entry point.
enum DispatchIndex : int16_t {
  kIndexFileClose = 0,
  kIndexCommit = 1,
  kIndexDelete = 2,
  kIndexDir = 3,
  kIndexDasdIo = 4,
  kIndexDisconnect = 5,
  kIndexEnumHandle = 6,
  kIndexFileAttrib = 7,
  kIndexFileTimes = 8,
  kIndexSeek = 9,
  kIndexFindClose = 10,
  kIndexFindOpen = 11,
  kIndexFindNext = 12,
  kIndexFlush = 13,
  kIndexGetDiskInfo = 14,
  kIndexGetDiskParms = 15,
  kIndexIoctl16Drive = 16,
  kIndexFileLocks = 17,
  kIndexMount = 18,
  kIndexOpen = 19,
  kIndexQuery = 20,
  kIndexFileRead = 21,
  kIndexRename = 22,
  kIndexSearch = 23,
  kIndexFileWrite = 24,
  kIndexHandleInfo = 25,
  kIndexPipeRequest = 26,
  kIndexFindWrite = 27,
  kDispatchIndexCount = 28,
};

// A request handler: returns a Windows error number or one of the driver's codes.
using RequestHandler = Result (*)(ioreq* req);

// Runs the handler for index (anything outside 0..27 answers -1), serialised
// against every other request except VFN_FLUSH. Stores the low 16 bits of the
// mapped result in ir_error and returns ir_error sign-extended.
int32_t Dispatch(int16_t index, ioreq* req);

// The driver's codes as IFSMgr error numbers; anything not listed passes unchanged.
[[nodiscard]] Result MapResult(Result code);

// Installs the handler for an index; null puts the built-in answer back. Indices
// outside 0..27 are ignored.
void SetHandler(int16_t index, RequestHandler handler);
// The built-in answers everywhere: the fixed answers of the refused requests, and
// 1 (not supported) for requests whose handler is not installed.
void ResetHandlers();

// Fixed answers.
[[nodiscard]] Result AnswerNotSupported(ioreq* req);  // 1
[[nodiscard]] Result AnswerSuccess(ioreq* req);       // 0, nothing done
