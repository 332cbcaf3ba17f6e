// libFuzzer target: the input is a journal, its header at the start, lying on
// a volume that exists only as its bounds. It is walked checking only, then
// replaying with the least scratch. Crashes, reads outside the journal, blocks
// outside the volume or inside the journal, blocks handed over by a walk that
// fails, and two walks that disagree are findings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/journal_walk.h"

namespace {

constexpr uint64_t kVolumeBytes = 64ull << 20;
constexpr uint64_t kJournalAt = 8ull << 20;

struct Input {
  const uint8_t* data;
  size_t size;
  uint64_t handed;
};

Result ReadInput(void* context, uint64_t offset, uint32_t length, uint8_t* into) {
  const auto* in = static_cast<const Input*>(context);
  if (length == 0 || offset > in->size || length > in->size - offset) std::abort();
  std::memcpy(into, in->data + offset, length);
  return kOk;
}

Result TakeBlock(void* context, uint64_t volumeOffset, const uint8_t* data, uint32_t bytes) {
  auto* in = static_cast<Input*>(context);
  if (bytes == 0 || bytes % 512 != 0) std::abort();
  if (volumeOffset > kVolumeBytes || bytes > kVolumeBytes - volumeOffset) std::abort();
  if (volumeOffset < kJournalAt + in->size && volumeOffset + bytes > kJournalAt) std::abort();
  // Touch both ends so that the sanitizer sees a piece outside the scratch.
  volatile uint8_t ends = data[0] ^ data[bytes - 1];
  (void)ends;
  in->handed += bytes;
  return kOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kJournalHeaderSize || size > (1u << 20)) return -1;
  Input in = {data, size, 0};
  std::vector<uint8_t> scratch(64u << 10);
  JournalWalk walk = {ReadInput,    nullptr,    &in, scratch.data(), static_cast<uint32_t>(scratch.size()),
                      kVolumeBytes, kJournalAt, size};
  JournalWalkSummary checked = {};
  const Result first = WalkJournal(data, walk, &checked);
  walk.block = TakeBlock;
  walk.scratchSize = kJournalWalkMinScratch;
  JournalWalkSummary replayed = {};
  const Result second = WalkJournal(data, walk, &replayed);
  if (first != second) std::abort();
  if (first != kOk && in.handed != 0) std::abort();
  if (first == kOk && (in.handed != checked.bytes || replayed.bytes != checked.bytes ||
                       replayed.blocks != checked.blocks || replayed.blockLists != checked.blockLists))
    std::abort();
  return 0;
}
