// VMM services the driver calls, by their published names, and the VMM records
// that reach the driver (declaration block, client registers, device-I/O
// parameters). Linear addresses and page numbers are uintptr_t so that the same
// code runs on a 64-bit host.
#pragma once
#include <cstddef>
#include <cstdint>

// System control messages the driver handles.
constexpr uint32_t Device_Init = 0x01;
constexpr uint32_t Sys_Dynamic_Device_Init = 0x1B;
constexpr uint32_t Sys_Dynamic_Device_Exit = 0x1C;
constexpr uint32_t W32_DeviceIoControl = 0x23;

// W32_DeviceIoControl codes sent by the system itself.
constexpr uint32_t DIOC_OPEN = 0;
constexpr uint32_t DIOC_CLOSEHANDLE = 0xFFFFFFFF;

// _LinPageLock / _LinPageUnLock flags.
constexpr uint32_t PAGEMAPGLOBAL = 0x40000000;
constexpr uint32_t PAGEMARKDIRTY = 0x80000000;

// The client register block of the caller (all registers widened to 32 bits).
struct Client_Reg_Struc {
  uint32_t Client_EDI;
  uint32_t Client_ESI;
  uint32_t Client_EBP;
  uint32_t Client_res0;
  uint32_t Client_EBX;
  uint32_t Client_EDX;
  uint32_t Client_ECX;
  uint32_t Client_EAX;
  uint32_t Client_Error;
  uint32_t Client_EIP;
  uint32_t Client_CS;
  uint32_t Client_EFlags;
  uint32_t Client_ESP;
  uint32_t Client_SS;
  uint32_t Client_ES;
  uint32_t Client_DS;
  uint32_t Client_FS;
  uint32_t Client_GS;
};

// Parameters of W32_DeviceIoControl.
struct DIOCParams {
  uintptr_t Internal1;
  uintptr_t VMHandle;
  uintptr_t Internal2;
  uint32_t dwIoControlCode;
  void* lpvInBuffer;
  uint32_t cbInBuffer;
  void* lpvOutBuffer;
  uint32_t cbOutBuffer;
  uint32_t* lpcbBytesReturned;
  void* lpoOverlapped;
  uintptr_t hDevice;
  uint32_t tagProcess;
};

// The control procedure: message number and, for W32_DeviceIoControl, the
// device-I/O parameters (null otherwise). See the driver's result rules.
using VxDControlProc = uint32_t (*)(uint32_t message, DIOCParams* params);
// V86 and protected-mode API entry points.
using VxDApiProc = void (*)(Client_Reg_Struc* regs);

// The device declaration block.
struct VxD_Desc_Block {
  uint16_t DDB_SDK_Version;
  uint16_t DDB_Req_Device_Number;
  uint8_t DDB_Dev_Major_Version;
  uint8_t DDB_Dev_Minor_Version;
  uint16_t DDB_Flags;
  char DDB_Name[8];  // space-padded, not terminated
  uint32_t DDB_Init_Order;
  VxDControlProc DDB_Control_Proc;
  VxDApiProc DDB_V86_API_Proc;
  VxDApiProc DDB_PM_API_Proc;
  void* DDB_Reference_Data;
};

// System heap. Flags 0. Null when the heap cannot give the block.
void* _HeapAllocate(uint32_t size, uint32_t flags);
// Nonzero on success.
uint32_t _HeapFree(void* block, uint32_t flags);

// Locks pageCount pages from firstPage (linear address >> 12) and returns the
// ring-0 linear address of the locked range, 0 on failure.
uintptr_t _LinPageLock(uintptr_t firstPage, uint32_t pageCount, uint32_t flags);
// Nonzero on success.
uint32_t _LinPageUnLock(uintptr_t page, uint32_t pageCount, uint32_t flags);

// The Windows directory, ending in a path separator. The string stays valid until
// the next call.
const char* Get_Config_Directory();

// Flat address of the buffer the current client's registers point at: the segment
// register at segOffset and the offset register at offOffset, both byte offsets
// into Client_Reg_Struc. Returns (uintptr_t)-1 when the segment is not mapped.
uintptr_t Map_Flat(uint32_t segOffset, uint32_t offOffset);

// Saves the interrupt flag and disables interrupts; RestoreInterrupts puts the
// saved flag back. Used where a completion must not slip in between a test and a
// block.
uint32_t SaveAndDisableInterrupts();
void RestoreInterrupts(uint32_t saved);
