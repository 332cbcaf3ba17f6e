#include "fsd/dispatch.h"

#include "flush/request_commit.h"
#include "fsd/frame.h"
#include "handles/handles.h"
#include "record/volume_record.h"

namespace {

Result AnswerMinusOne(ioreq* /*req*/) {
  return kErrMinusOne;
}

// The built-in answer of each index until a subsystem installs its handler.
RequestHandler BuiltInHandler(int16_t index) {
  switch (index) {
    case kIndexFileLocks:
      return AnswerSuccess;
    default:
      // VFN_DASDIO, VFN_GETDISKPARMS, HM_ENUMHANDLE, HM_HANDLEINFO, HM_PIPEREQUEST and
      // the find handle's write refuse for good; the rest until installed.
      return AnswerNotSupported;
  }
}

RequestHandler g_handlers[kDispatchIndexCount] = {
    AnswerNotSupported, AnswerNotSupported, AnswerNotSupported, AnswerNotSupported, AnswerNotSupported,
    AnswerNotSupported, AnswerNotSupported, AnswerNotSupported, AnswerNotSupported, AnswerNotSupported,
    AnswerNotSupported, AnswerNotSupported, AnswerNotSupported, AnswerNotSupported, AnswerNotSupported,
    AnswerNotSupported, AnswerNotSupported, AnswerSuccess,      AnswerNotSupported, AnswerNotSupported,
    AnswerNotSupported, AnswerNotSupported, AnswerNotSupported, AnswerNotSupported, AnswerNotSupported,
    AnswerNotSupported, AnswerNotSupported, AnswerNotSupported,
};

// Every later change on the volume is refused (BeginVolumeChange), as Linux
// turns a damaged file system read-only, until it is mounted again.
void NoteDamage(const ioreq* req) {
  VolumeRecord* volume = nullptr;
  if (LookUpVolume(req, false, &volume) == kOk) volume->damaged = 1;
}

}  // namespace

Result AnswerNotSupported(ioreq* /*req*/) {
  return kErrNotSupported;
}
Result AnswerSuccess(ioreq* /*req*/) {
  return kOk;
}

void SetHandler(int16_t index, RequestHandler handler) {
  if (index < 0 || index >= kDispatchIndexCount) return;
  g_handlers[index] = handler != nullptr ? handler : BuiltInHandler(index);
}

void ResetHandlers() {
  for (int16_t i = 0; i < kDispatchIndexCount; ++i) g_handlers[i] = BuiltInHandler(i);
}

Result MapResult(Result code) {
  switch (code) {
    case kErrFcbUnavailable:
      return kErrAccessDenied;
    case kErrCurrentFolder:
      return kErrCurrentDirectory;
    case kErrFolderNotEmpty:
    case kErrExists:
    case kErrNotOpenForWrite:
    case kErrRootDelete:
      return kErrAccessDenied;
    case kErrNoSpace:
      return kErrDiskFullVolume;
    case kErrPathMissing:
    case kErrBTreeInconsistent:
      return kErrPathNotFound;
    case kErrNotFound:
      return kErrFileNotFound;
    case kErrWriteProtected:
      return kErrWriteProtect;
    case kErrNotReady:
      return kErrDriveNotReady;
    default:
      return code;  // internal codes reach IFSMgr as they are
  }
}

// The busy flag counts the handlers running: one serialised request, plus any
// VFN_FLUSH that joined it while it waited for the disk. Serialised requests wait
// until it is zero; whoever brings it back to zero wakes the waiters, so a flush
// neither ends another request's exclusive use nor strands a waiter.
// The CPU lock makes the test-and-set below indivisible, as ring 0 does.
int32_t Dispatch(int16_t index, ioreq* req) {
  if (req == nullptr) return -1;
  const bool known = index >= 0 && index < kDispatchIndexCount;
  const RequestHandler handler = known ? g_handlers[index] : AnswerMinusOne;
  const bool serialised = index != kIndexFlush;

  if (serialised) {
    while (g_frame.busy != 0) {
      g_frame.waiter = 1;
      IFSMgr_Block(&g_frame.busy);
      g_frame.waiter = 0;
    }
  }
  ++g_frame.busy;
  Result result = handler(req);
  if (index != kIndexMount && IsStructureDamage(result)) NoteDamage(req);
  // The request's change is whole now; a flush that joined it left the commit to it.
  if (serialised && g_frame.busy == 1 && index != kIndexMount && index != kIndexDisconnect) {
    VolumeRecord* volume = nullptr;
    if (LookUpVolume(req, false, &volume) == kOk) {
      const Result committed = CommitIfDue(volume);
      if (result == kOk) result = committed;
    }
  }
  const Result mapped = MapResult(result);
  --g_frame.busy;
  req->ir_error = static_cast<int16_t>(static_cast<uint16_t>(mapped));
  if (g_frame.busy == 0 && g_frame.waiter != 0) IFSMgr_Wakeup(&g_frame.busy);
  return req->ir_error;
}
