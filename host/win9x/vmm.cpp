// VMM services over the host: the heap is malloc, page locking is the identity
// (host memory never moves), the Windows directory is a per-user folder.
#include "win9x/vmm.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace win9x {
namespace {

// Countdown shared by all threads: 0 means no failure is pending, 1 means the next allocation
// fails.
std::atomic<uint32_t> g_heapFailAt{0};
std::atomic<uint32_t> g_heapBlocks{0};

std::mutex g_clientMutex;
Client_Reg_Struc* g_clientRegs = nullptr;
// Selector to host base address. The map is built on first use; callers hold g_clientMutex while
// they use the reference.
std::map<uint32_t, uint8_t*>& Segments() {
  static std::map<uint32_t, uint8_t*> segments;
  return segments;
}

// Set and non-empty.
const char* EnvValue(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

std::string Join(std::string base, const char* name) {
  if (base.empty() || base.back() != '/') base += '/';
  return base + name;
}

std::string HomeDirectory() {
  if (const char* home = EnvValue("HOME")) return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

}  // namespace

void SetHeapFailAt(uint32_t n) {
  g_heapFailAt = n;
}
uint32_t HeapBlocksInUse() {
  return g_heapBlocks;
}

void SetCurrentClientRegs(Client_Reg_Struc* regs) {
  std::lock_guard<std::mutex> lock(g_clientMutex);
  g_clientRegs = regs;
}

void SetSegmentBase(uint32_t selector, void* base) {
  std::lock_guard<std::mutex> lock(g_clientMutex);
  if (base == nullptr) {
    Segments().erase(selector);
  } else {
    Segments()[selector] = static_cast<uint8_t*>(base);
  }
}

void ClearSegments() {
  std::lock_guard<std::mutex> lock(g_clientMutex);
  Segments().clear();
}

}  // namespace win9x

void* _HeapAllocate(uint32_t size, uint32_t /*flags*/) {
  using namespace win9x;
  // Each call takes one step of the countdown, and a failed exchange reloads failAt and tries
  // again, so two threads cannot take the same step. failAt keeps the value before the decrement:
  // after SetHeapFailAt(3), three calls see 3, 2 and 1, and the third fails, leaving 0 (off).
  uint32_t failAt = g_heapFailAt.load();
  while (failAt != 0 && !g_heapFailAt.compare_exchange_weak(failAt, failAt - 1)) {
  }
  if (failAt == 1) return nullptr;
  // malloc(0) may return null, which would look like a failed allocation.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) ++g_heapBlocks;
  return block;
}

uint32_t _HeapFree(void* block, uint32_t /*flags*/) {
  // Null leaves the block count alone, since no allocation was counted for it.
  if (block == nullptr) return 0;
  std::free(block);
  --win9x::g_heapBlocks;
  return 1;
}

uintptr_t _LinPageLock(uintptr_t firstPage, uint32_t /*pageCount*/, uint32_t /*flags*/) {
  // Page number to byte address with 4 KB pages: 0x12 gives 0x12000.
  return firstPage << 12;
}

uint32_t _LinPageUnLock(uintptr_t /*page*/, uint32_t /*pageCount*/, uint32_t /*flags*/) {
  return 1;
}

const char* Get_Config_Directory() {
  // Per thread, so the returned pointer stays valid until the same thread calls again.
  thread_local std::string dir;
  if (const char* windir = win9x::EnvValue("QUILLFER_WINDIR")) {
    dir = windir;
  } else if (const char* xdg = win9x::EnvValue("XDG_CONFIG_HOME")) {
    dir = win9x::Join(xdg, "quillfer");
  } else {
    dir = win9x::Join(win9x::HomeDirectory(), ".config/quillfer");
  }
  // The result ends in a slash whichever branch set it, so a file name can be appended directly.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir.c_str();
}

uintptr_t Map_Flat(uint32_t segOffset, uint32_t offOffset) {
  using namespace win9x;
  constexpr uintptr_t kUnmapped = ~uintptr_t{0};
  std::lock_guard<std::mutex> lock(g_clientMutex);
  // Last offset at which a whole 32-bit field still fits in the block.
  constexpr uint32_t kLastField = sizeof(Client_Reg_Struc) - sizeof(uint32_t);
  if (g_clientRegs == nullptr || segOffset > kLastField || offOffset > kLastField || segOffset % 4 != 0 ||
      offOffset % 4 != 0) {
    return kUnmapped;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(g_clientRegs);
  uint32_t selector = 0;
  uint32_t offset = 0;
  std::memcpy(&selector, bytes + segOffset, sizeof selector);
  std::memcpy(&offset, bytes + offOffset, sizeof offset);
  // Only the low 16 bits count: a field holding 0x00011234 gives 0x1234.
  selector &= 0xFFFF;
  offset &= 0xFFFF;  // a 16-bit caller's offset
  auto it = Segments().find(selector);
  // A selector without a registered base gives all ones, as a bad field offset does.
  if (it == Segments().end()) return kUnmapped;
  return reinterpret_cast<uintptr_t>(it->second + offset);
}

uint32_t SaveAndDisableInterrupts() {
  return 0;
}  // the CPU lock already keeps others out

void RestoreInterrupts(uint32_t /*saved*/) {}
