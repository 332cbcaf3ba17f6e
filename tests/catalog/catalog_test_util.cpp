#include "catalog_test_util.h"

#include <cstring>

#include "catalog/catalog_lookup.h"
#include "catalog/enumeration.h"
#include "catalog/fork_io.h"
#include "support/test_support.h"

namespace catalog_test {

namespace {

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

void Sha256Block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) | (uint32_t{p[4 * i + 2]} << 8) |
           p[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

std::string Sha256Hex(const uint8_t* data, size_t size) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t i = 0;
  for (; i + 64 <= size; i += 64) Sha256Block(h, data + i);
  uint8_t tail[128] = {};
  const size_t rest = size - i;
  if (rest > 0) std::memcpy(tail, data + i, rest);
  tail[rest] = 0x80;
  const size_t tailLength = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int b = 0; b < 8; ++b) tail[tailLength - 1 - b] = static_cast<uint8_t>(bits >> (8 * b));
  for (size_t j = 0; j < tailLength; j += 64) Sha256Block(h, tail + j);
  uint8_t digest[32];
  for (int j = 0; j < 8; ++j) {
    for (int b = 0; b < 4; ++b) digest[4 * j + b] = static_cast<uint8_t>(h[j] >> (24 - 8 * b));
  }
  return Hex(digest, sizeof digest);
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

std::string Utf16ToUtf8(const uint16_t* units, size_t count, bool surrogatesAsQuestionMarks) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      if (surrogatesAsQuestionMarks) {
        out += '?';
        continue;
      }
      if (c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) {
      c = b, extra = 0;
    } else if (b < 0xE0) {
      c = b & 0x1F, extra = 1;
    } else if (b < 0xF0) {
      c = b & 0x0F, extra = 2;
    } else {
      c = b & 0x07, extra = 3;
    }
    ++i;
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
      c = (c << 6) | (static_cast<uint8_t>(text[i]) & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

CatalogName HfsName(const std::string& bytes) {
  CatalogName name{};
  name.hfs[0] = static_cast<uint8_t>(bytes.size());
  std::memcpy(name.hfs + 1, bytes.data(), bytes.size() < 300 ? bytes.size() : 300);
  return name;
}

CatalogName HfsPlusName(const std::string& utf8) {
  CatalogName name{};
  const std::u16string units = Utf8ToUtf16(utf8);
  name.hfsPlus[0] = static_cast<uint16_t>(units.size());
  for (size_t i = 0; i < units.size() && i < 256; ++i) name.hfsPlus[i + 1] = units[i];
  return name;
}

std::string KeyName(const CatalogEntry& entry, bool surrogatesAsQuestionMarks) {
  if (entry.key.nameKind == kNameKindHfsPlus) {
    return Utf16ToUtf8(entry.key.name.hfsPlus + 1, entry.key.name.hfsPlus[0], surrogatesAsQuestionMarks);
  }
  return std::string(reinterpret_cast<const char*>(entry.key.name.hfs + 1), entry.key.name.hfs[0]);
}

bool IsFolder(const CatalogEntry& entry) {
  return entry.recordType == kHfsFolderRecord || entry.recordType == kHfsPlusFolderRecord;
}
bool IsFile(const CatalogEntry& entry) {
  return entry.recordType == kHfsFileRecord || entry.recordType == kHfsPlusFileRecord;
}
uint32_t EntryID(const CatalogEntry& entry) {
  return IsFolder(entry) ? entry.folder.folderID : IsFile(entry) ? entry.file.fileID : 0;
}

win9x::DriveOptions HardDisk(uint32_t sectorSize, bool readOnly) {
  win9x::DriveOptions o;
  o.kind = win9x::DriveKind::kHardDisk;
  o.sectorSize = sectorSize;
  o.readOnly = readOnly;
  return o;
}

win9x::DriveOptions Floppy(bool readOnly) {
  win9x::DriveOptions o;
  o.kind = win9x::DriveKind::kFloppy;
  o.readOnly = readOnly;
  return o;
}

Listing ListFolder(VolumeRecord* volume, uint32_t folderID, uint32_t limit) {
  Listing listing;
  win9x::CpuHold cpu;
  ForkControl state{};
  Result r = StartEnumeration(volume, folderID, &state);
  while (r == kOk && listing.entries.size() < limit) {
    listing.entries.push_back(state.entry);
    EXPECT_EQ(state.entryOrdinal, listing.entries.size());
    r = NextDirectoryEntry(&state);
  }
  listing.end = r;
  return listing;
}

ForkRead ReadWholeFork(VolumeRecord* volume, uint32_t parent, const CatalogName& name, bool resource,
                       uint32_t chunk) {
  ForkRead out;
  win9x::CpuHold cpu;
  ForkControl fc{};
  out.open = OpenFork(volume, parent, &name, resource, &fc);
  if (out.open != kOk) return out;
  out.length = GetLength(&fc);
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    uint32_t done = 0;
    out.read = ReadFork(&fc, buffer.data(), chunk, &done);
    out.data.insert(out.data.end(), buffer.begin(), buffer.begin() + done);
    if (out.read != kOk || done == 0) break;
  }
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

int Sh(const std::string& home, const std::string& cmd, std::string* out) {
  return testsupport::RunCommand("HOME=" + Quote(home) + " TZ=UTC LC_ALL=C " + cmd, out);
}

}  // namespace catalog_test
