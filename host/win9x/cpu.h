// The "CPU": one process-wide lock held by whichever thread runs driver code.
// Ring-0 code on Windows 9x is not preempted; holding this lock while driver code
// runs gives the driver the same guarantee. It is given up only inside
// IFSMgr_Block and while an image transfer is in flight.
#pragma once
#include <mutex>

namespace win9x {

std::mutex& CpuMutex();

// Takes the CPU for the lifetime of the object (entry into driver code).
class CpuHold {
 public:
  CpuHold() { CpuMutex().lock(); }
  ~CpuHold() { CpuMutex().unlock(); }
  CpuHold(const CpuHold&) = delete;
  CpuHold& operator=(const CpuHold&) = delete;
};

// Gives the CPU up for the lifetime of the object (host I/O done on the driver's
// behalf); the caller must hold it.
class CpuYield {
 public:
  CpuYield() { CpuMutex().unlock(); }
  ~CpuYield() { CpuMutex().lock(); }
  CpuYield(const CpuYield&) = delete;
  CpuYield& operator=(const CpuYield&) = delete;
};

}  // namespace win9x
