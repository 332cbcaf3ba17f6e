// IFSMgr_Block and IFSMgr_Wakeup over the CPU lock: a blocked thread gives the
// CPU up and waits until a wakeup on its key comes after it blocked.
#include <condition_variable>
#include <cstdint>
#include <map>

#include "kernel/ifsmgr.h"
#include "win9x/cpu.h"

namespace win9x {

std::mutex& CpuMutex() {
  static std::mutex m;
  return m;
}

namespace {
std::condition_variable& WakeCv() {
  static std::condition_variable cv;
  return cv;
}
// Wakeups seen per key; guarded by the CPU lock.
std::map<const void*, uint64_t>& WakeCounts() {
  static std::map<const void*, uint64_t> counts;
  return counts;
}
}  // namespace

}  // namespace win9x

void IFSMgr_Block(const void* key) {
  using namespace win9x;
  std::unique_lock<std::mutex> cpu(CpuMutex(), std::adopt_lock);
  const uint64_t seen = WakeCounts()[key];
  WakeCv().wait(cpu, [&] { return WakeCounts()[key] != seen; });
  cpu.release();  // the caller still holds the CPU
}

void IFSMgr_Wakeup(const void* key) {
  using namespace win9x;
  ++WakeCounts()[key];
  WakeCv().notify_all();
}
