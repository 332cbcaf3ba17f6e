/*
 * Edits the records of one raw node, which grow up from the descriptor while a table of 16-bit
 * big-endian offsets grows down from the node's end. Entry n, one past the last record, marks the
 * start of free space, so n records need n + 1 entries. Insertion and removal check the whole
 * table before changing a byte, then move the records, the offsets and the count together.
 */
#include "btree/node_records.h"

#include <cstring>

#include "format/endian.h"
#include "format/records.h"

namespace {

constexpr uint32_t kNumRecordsOffset = 10;

uint16_t NumRecords(const uint8_t* node) {
  return ReadBE16(node + kNumRecordsOffset);
}

// Entries 0..n in order, entry 0 after the descriptor and entry n before an
// offset table of n + 1 + extra entries.
bool OffsetsSound(const uint8_t* node, uint16_t n, uint16_t nodeSize, uint32_t extra) {
  if (kNodeDescriptorSize + 2u * (n + 1u + extra) > nodeSize) return false;
  uint32_t previous = kNodeDescriptorSize;
  for (uint32_t i = 0; i <= n; ++i) {
    const uint32_t o = RecordOffset(node, static_cast<uint16_t>(i), nodeSize);
    // Equal neighbours pass, so an empty record is accepted; only a step backwards fails.
    if (o < previous) return false;
    previous = o;
  }
  return previous <= nodeSize - 2u * (n + 1u + extra);
}

}  // namespace

uint16_t RecordOffset(const uint8_t* node, uint16_t index, uint16_t nodeSize) {
  // 0 lies below the descriptor's end, so the range checks on offsets reject it.
  if (2u * index + 2u > nodeSize) return 0;
  return ReadBE16(node + nodeSize - 2 - 2 * index);
}

void SetRecordOffset(uint8_t* node, uint16_t index, uint16_t nodeSize, uint16_t value) {
  if (2u * index + 2u > nodeSize) return;
  WriteBE16(node + nodeSize - 2 - 2 * index, value);
}

uint16_t RecordSizeAt(const uint8_t* node, uint16_t index, uint16_t nodeSize) {
  // Nothing is checked here: offsets out of order wrap, so 100 - 120 gives 65516.
  return static_cast<uint16_t>(RecordOffset(node, static_cast<uint16_t>(index + 1), nodeSize) -
                               RecordOffset(node, index, nodeSize));
}

uint16_t SpaceForRecord(const uint8_t* node, uint16_t k, uint16_t nodeSize) {
  const uint16_t n = NumRecords(node);
  if (k > n) return 0;
  const uint32_t m = n - k;
  if (2u * m > nodeSize) return 0;
  // With the last k records gone, entry m would be the start of free space.
  const uint32_t o = RecordOffset(node, static_cast<uint16_t>(m), nodeSize);
  if (o < kNodeDescriptorSize || o > nodeSize - 2u * m) return 0;
  // Of the 6 bytes, 4 hold the new record's entry and the closing one, and 2 cover padding. With
  // nodeSize 512, m = 6 and o = 200, 294 bytes remain.
  const int32_t space = static_cast<int32_t>(nodeSize) - static_cast<int32_t>(2 * m + o) - 6;
  return space > 0 ? static_cast<uint16_t>(space) : 0;
}

bool InsertIntoNode(uint8_t* node, uint16_t index, const uint8_t* data, uint16_t length, uint16_t nodeSize) {
  const uint16_t n = NumRecords(node);
  if (index > n || n == 0xFFFF) return false;
  // The extra entry is the one this insertion adds; the free space must already have room for it.
  if (!OffsetsSound(node, n, nodeSize, 1)) return false;
  const uint32_t p = length + (length & 1u);
  const uint32_t o = RecordOffset(node, index, nodeSize);
  const uint32_t freeStart = RecordOffset(node, n, nodeSize);
  // The new table has n + 2 entries.
  if (freeStart + p > nodeSize - 2u * (n + 2u)) return false;

  // The ranges can overlap, hence memmove. An insertion at the end has nothing to shift.
  if (index < n) std::memmove(node + o + p, node + o, freeStart - o);
  SetRecordOffset(node, static_cast<uint16_t>(n + 1), nodeSize, static_cast<uint16_t>(freeStart + p));
  // Runs downwards so that each entry is read before its slot is overwritten. Offsets 14, 34, 60
  // with 10 bytes inserted at index 1 become 14, 34, 44, 70.
  for (int32_t j = n - 1; j >= static_cast<int32_t>(index); --j) {
    const uint16_t e = RecordOffset(node, static_cast<uint16_t>(j), nodeSize);
    SetRecordOffset(node, static_cast<uint16_t>(j + 1), nodeSize, static_cast<uint16_t>(e + p));
  }
  std::memcpy(node + o, data, length);
  SetRecordOffset(node, index, nodeSize, static_cast<uint16_t>(o));
  WriteBE16(node + kNumRecordsOffset, static_cast<uint16_t>(n + 1));
  return true;
}

bool RemoveFromNode(uint8_t* node, uint16_t index, uint16_t nodeSize) {
  const uint16_t n = NumRecords(node);
  if (n == 0 || index > n - 1) return false;
  if (!OffsetsSound(node, n, nodeSize, 0)) return false;
  // For the last record its own offset already is the new start of free space, so lowering the
  // count is enough.
  if (index < n - 1) {
    const uint32_t start = RecordOffset(node, index, nodeSize);
    const uint32_t next = RecordOffset(node, static_cast<uint16_t>(index + 1), nodeSize);
    const uint32_t freeStart = RecordOffset(node, n, nodeSize);
    const uint32_t s = next - start;
    std::memmove(node + start, node + next, freeStart - next);
    // Runs upwards, reading entry j + 1 before the next pass replaces it, and includes the free
    // space entry. Removing index 1 from 14, 34, 44, 70 gives 14, 34, 60.
    for (uint32_t j = index; j < n; ++j) {
      const uint16_t e = RecordOffset(node, static_cast<uint16_t>(j + 1), nodeSize);
      SetRecordOffset(node, static_cast<uint16_t>(j), nodeSize, static_cast<uint16_t>(e - s));
    }
  }
  WriteBE16(node + kNumRecordsOffset, static_cast<uint16_t>(n - 1));
  return true;
}
