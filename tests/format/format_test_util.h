// Helpers for the format tests: a fixed time-zone bias for the length of a
// test, fixture images and their B-tree nodes, and the fixture manifests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "format/btree_codec.h"
#include "format/endian.h"
#include "format/records.h"
#include "format/volume_header_codec.h"
#include "support/test_support.h"
#include "win9x/time_control.h"

namespace formattest {

class ScopedBias {
 public:
  explicit ScopedBias(int32_t minutes) { win9x::SetTimeZoneBiasForTest(minutes); }
  ~ScopedBias() { win9x::SetTimeZoneBiasForTest(std::nullopt); }
  ScopedBias(const ScopedBias&) = delete;
  ScopedBias& operator=(const ScopedBias&) = delete;
};

// Reads part of a fixture image (whole images are slow to read under the sanitizers).
inline std::vector<uint8_t> FixtureRange(const std::string& name, uint64_t offset, size_t size) {
  std::ifstream in(testsupport::Fixture(name), std::ios::binary);
  std::vector<uint8_t> bytes(size);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (!in) bytes.clear();
  return bytes;
}

// A volume inside a fixture image and the way to its B-tree nodes.
struct FixtureVolume {
  std::string name;
  uint64_t volumeStart = 0;  // bytes
  bool hfsPlus = false;
  std::vector<uint8_t> headerBlock;  // the 512 bytes at volume byte 1024
  VolumeHeaderInfo header{};

  FixtureVolume(const std::string& image, uint64_t start)
      : name(image), volumeStart(start), headerBlock(FixtureRange(image, start + 1024, 512)) {
    headerBlock.resize(512);  // zeros when the image is missing: the checks then fail, not crash
    hfsPlus = ReadBE16(headerBlock.data()) == kHfsPlusSignature;
    if (hfsPlus) {
      DecodeHfsPlusVolumeHeader(headerBlock.data(), &header);
    } else {
      DecodeMdb(headerBlock.data(), &header);
    }
  }

  // Image offset of a byte of a fork that fits in its extent record.
  uint64_t ForkByte(const ForkInfo& fork, uint64_t offset) const {
    uint64_t block = offset / header.blockSize;
    for (const ExtentInfo& e : fork.extents) {
      if (block < e.blockCount) {
        const uint64_t allocStart = volumeStart + (hfsPlus ? 0 : header.firstAllocBlock * 512ull);
        return allocStart + (e.startBlock + block) * header.blockSize + offset % header.blockSize;
      }
      block -= e.blockCount;
    }
    return UINT64_MAX;
  }

  // Empty when the node lies outside the fork's extent record or the image.
  std::vector<uint8_t> Node(const ForkInfo& fork, uint32_t nodeSize, uint32_t node) const {
    const uint64_t at = ForkByte(fork, static_cast<uint64_t>(node) * nodeSize);
    if (at == UINT64_MAX) return {};
    return FixtureRange(name, at, nodeSize);
  }

  BTreeHeaderInfo TreeHeader(const ForkInfo& fork) const {
    // Node 0 starts the fork; its size is in the header record itself.
    BTreeHeaderInfo h{};
    const std::vector<uint8_t> start = FixtureRange(name, ForkByte(fork, 0), 512);
    if (!start.empty()) DecodeBTreeHeaderRecord(start.data() + kBTreeHeaderRecordOffset, &h);
    return h;
  }
};

// Offset of record i in a node (i == numRecords gives the free-space start).
inline uint16_t RecordOffset(const uint8_t* node, uint32_t nodeSize, uint32_t i) {
  return ReadBE16(node + nodeSize - 2 * (i + 1));
}

// One flat JSON object of a manifest line; nested objects are skipped and
// every value is kept as its text (strings unescaped).
using JsonObject = std::map<std::string, std::string>;

inline size_t SkipJsonValue(const std::string& s, size_t i) {
  if (s[i] == '"') {
    for (++i; i < s.size() && s[i] != '"'; ++i)
      if (s[i] == '\\') ++i;
    return i + 1;
  }
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    for (; i < s.size(); ++i) {
      if (s[i] == '"') {
        i = SkipJsonValue(s, i) - 1;
      } else if (s[i] == '{' || s[i] == '[') {
        ++depth;
      } else if (s[i] == '}' || s[i] == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}') ++i;
  return i;
}

inline JsonObject ParseJsonObject(const std::string& s, size_t start) {
  JsonObject out;
  size_t i = s.find('{', start) + 1;
  while (i < s.size()) {
    const size_t q = s.find('"', i);
    if (q == std::string::npos) break;
    const size_t qe = SkipJsonValue(s, q);
    const std::string key = s.substr(q + 1, qe - q - 2);
    size_t v = s.find(':', qe) + 1;
    while (s[v] == ' ') ++v;
    const size_t ve = SkipJsonValue(s, v);
    std::string value = s.substr(v, ve - v);
    if (!value.empty() && value[0] == '"') {
      std::string text;
      for (size_t k = 1; k + 1 < value.size(); ++k) {
        if (value[k] == '\\') ++k;
        text += value[k];
      }
      value = text;
    }
    out[key] = value;
    i = ve;
    while (i < s.size() && (s[i] == ',' || s[i] == ' ')) ++i;
    if (i < s.size() && s[i] == '}') break;
  }
  return out;
}

struct Manifest {
  JsonObject volume;
  std::vector<JsonObject> entries;
};

inline Manifest LoadManifest(const std::string& image) {
  const std::string base = image.substr(0, image.find(".img"));
  std::ifstream in(std::string(QUILLFER_SOURCE_DIR) + "/tests/data/manifests/" + base + ".json");
  Manifest m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("\"volume\"", 0) == 0) {
      m.volume = ParseJsonObject(line, line.find(':'));
    } else if (line.rfind("{\"", 0) == 0) {
      m.entries.push_back(ParseJsonObject(line, 0));
    }
  }
  return m;
}

inline MacDate MakeDate(uint16_t year, uint8_t month, uint8_t day, uint8_t hour = 0, uint8_t minute = 0,
                        uint8_t second = 0) {
  return MacDate{month, day, year, hour, minute, second};
}

inline std::string ToString(const MacDate& d) {
  char text[32];
  std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", d.year, d.month, d.day, d.hour, d.minute,
                d.second);
  return text;
}

}  // namespace formattest

// Readable failures for MacDate comparisons.
inline void PrintTo(const MacDate& d, std::ostream* os) {
  *os << formattest::ToString(d);
}
