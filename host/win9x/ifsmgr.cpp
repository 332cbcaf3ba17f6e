// The host IFS manager's calls into the driver. Every call takes the CPU first:
// driver code runs only with it held.
#include "win9x/ifsmgr.h"

#include "fsd/frame.h"
#include "win9x/cpu.h"

namespace win9x {

uint32_t CallControl(uint32_t message, DIOCParams* params) {
  CpuHold cpu;
  return QUILLFER_DDB.DDB_Control_Proc(message, params);
}

bool LoadDriver() {
  return (CallControl(Sys_Dynamic_Device_Init, nullptr) & 1) != 0;
}

uint32_t SendDeviceIoControl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                             uint32_t* returned) {
  uint32_t bytes = 0;
  DIOCParams params{};
  params.dwIoControlCode = code;
  params.lpvInBuffer = const_cast<void*>(in);
  params.cbInBuffer = inSize;
  params.lpvOutBuffer = out;
  params.cbOutBuffer = outSize;
  params.lpcbBytesReturned = &bytes;
  const uint32_t result = CallControl(W32_DeviceIoControl, &params);
  if (returned) *returned = bytes;
  return result;
}

int32_t CallFsd(pIFSFunc fn, ioreq* req) {
  if (fn == nullptr) return -1;
  CpuHold cpu;
  return fn(req);
}

}  // namespace win9x
