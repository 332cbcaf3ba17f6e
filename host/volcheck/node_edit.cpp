/*
 * Edits one B-tree node by taking it apart and building it anew. Records splits the node into byte
 * strings by its offsets table, the insert or remove changes that list, and Pack lays the list out
 * in a fresh buffer before copying it over the node. Records are opaque bytes here, so keeping
 * them in key order is up to the caller's index.
 */
#include "volcheck/node_edit.h"

#include <cstring>
#include <vector>

#include "format/btree_codec.h"
#include "format/endian.h"

namespace volcheck {
namespace {

// The node's records as byte strings; false when its offsets are unusable.
bool Records(const uint8_t* node, uint32_t nodeSize, std::vector<std::vector<uint8_t>>* out) {
  NodeDescriptorInfo d;
  DecodeNodeDescriptor(node, &d);
  if (kNodeDescriptorSize + 2u * (d.numRecords + 1u) > nodeSize) return false;
  // The table grows backward from the node's end, with one extra entry for where free space
  // starts: 2 records in a 512-byte node take bytes 506 to 511, and the offset of record 1 is read
  // at 508.
  const uint32_t tableStart = nodeSize - 2u * (d.numRecords + 1u);
  uint32_t previous = kNodeDescriptorSize;
  if (ReadBE16(node + nodeSize - 2) != kNodeDescriptorSize) return false;
  for (uint32_t i = 1; i <= d.numRecords; ++i) {
    const uint32_t offset = ReadBE16(node + nodeSize - 2u * (i + 1u));
    if (offset <= previous || offset > tableStart) return false;
    out->emplace_back(node + previous, node + offset);
    previous = offset;
  }
  return true;
}

// Packs the records into a fresh node image; false when they do not fit.
bool Pack(uint8_t* node, uint32_t nodeSize, const std::vector<std::vector<uint8_t>>& records) {
  uint32_t bytes = kNodeDescriptorSize;
  for (const auto& r : records) bytes += static_cast<uint32_t>(r.size());
  const uint32_t count = static_cast<uint32_t>(records.size());
  if (count == 0 || count > 0xFFFE || bytes + 2u * (count + 1u) > nodeSize) return false;
  std::vector<uint8_t> fresh(nodeSize, 0);
  NodeDescriptorInfo d;
  DecodeNodeDescriptor(node, &d);
  d.numRecords = static_cast<uint16_t>(count);
  // Only the record count differs from the old descriptor, so the node keeps its links, kind and
  // height.
  EncodeNodeDescriptor(fresh.data(), d);
  uint32_t at = kNodeDescriptorSize;
  for (uint32_t i = 0; i < count; ++i) {
    EncodeRecordOffset(fresh.data(), nodeSize, static_cast<uint16_t>(i), static_cast<uint16_t>(at));
    std::memcpy(fresh.data() + at, records[i].data(), records[i].size());
    at += static_cast<uint32_t>(records[i].size());
  }
  EncodeRecordOffset(fresh.data(), nodeSize, static_cast<uint16_t>(count), static_cast<uint16_t>(at));
  // Checked after: what was packed reads back as the same records.
  std::vector<std::vector<uint8_t>> again;
  if (!Records(fresh.data(), nodeSize, &again) || again != records) return false;
  std::memcpy(node, fresh.data(), nodeSize);
  return true;
}

}  // namespace

bool InsertNodeRecord(uint8_t* node, uint32_t nodeSize, uint32_t index, const uint8_t* record,
                      uint32_t size) {
  std::vector<std::vector<uint8_t>> records;
  // An index equal to the record count is allowed and appends.
  if (!Records(node, nodeSize, &records) || index > records.size()) return false;
  records.insert(records.begin() + index, std::vector<uint8_t>(record, record + size));
  return Pack(node, nodeSize, records);
}

bool RemoveNodeRecord(uint8_t* node, uint32_t nodeSize, uint32_t index) {
  std::vector<std::vector<uint8_t>> records;
  if (!Records(node, nodeSize, &records) || index >= records.size()) return false;
  records.erase(records.begin() + index);
  return Pack(node, nodeSize, records);
}

}  // namespace volcheck
