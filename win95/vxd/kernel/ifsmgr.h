// IFSMgr services the driver calls, by their published names. The host build
// implements them in host/win9x; the driver knows nothing else of the platform.
#pragma once
#include <cstdint>

// Blocks the calling thread until IFSMgr_Wakeup is called with the same key.
// Wakes every thread blocked on that key.
void IFSMgr_Block(const void* key);
void IFSMgr_Wakeup(const void* key);

// Current local date and time packed DOS-style: date in the high 16 bits, time in the low.
uint32_t IFSMgr_Get_DOSTime();
// Minutes to add to local time to get GMT.
int32_t IFSMgr_GetTimeZoneBias();
// DOS date (high 16 bits) and time (low 16 bits) to a 64-bit Win32 file time (UTC).
uint64_t IFSMgr_DosToWin32Time(uint32_t dosDateTime);
