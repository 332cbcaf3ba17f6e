/*
 * Converts names between test strings and the length-prefixed form of catalog keys, and gathers
 * folder listings and fork contents through the catalog layer. The listing and reading helpers
 * hold the CPU while they run and return every status with the data collected so far, leaving the
 * test to judge them. Names built here can be passed on to the fork reader, and names in listed
 * entries are turned back into strings for comparison.
 */
#include "catalog_test_util.h"

#include <cstring>

#include "catalog/catalog_lookup.h"
#include "catalog/enumeration.h"
#include "catalog/fork_io.h"
#include "support/test_support.h"

namespace catalog_test {

std::string Sha256Hex(const uint8_t* data, size_t size) {
  return testsupport::Sha256Hex(data, size);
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

// An unpaired surrogate is encoded as three bytes like any other unit, so it stays visible in the
// output. With the flag set, each surrogate unit becomes one '?', so a pair gives two.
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
        // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit is consumed
        // here too.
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

// Expects well-formed UTF-8: the lead byte alone sets how many bytes follow, and those are not
// checked. A sequence cut off by the end of the text stops there.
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
      // The reverse of the pairing above: 0x1F600 - 0x10000 = 0xF600 splits into D83D and DE00.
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
  // The prefix counts UTF-16 units, so a character above U+FFFF counts as two.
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
  // Folder and file IDs sit in different parts of the entry, so the record type must be tested
  // first. Any other record type gives 0.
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
    // The entry is copied because the next call reuses state.
    listing.entries.push_back(state.entry);
    // Ordinals start at 1, so after the push they equal the number of entries.
    EXPECT_EQ(state.entryOrdinal, listing.entries.size());
    r = NextDirectoryEntry(&state);
  }
  // kOk here means the limit cut the listing short while another entry was available.
  listing.end = r;
  return listing;
}

ForkRead ReadWholeFork(VolumeRecord* volume, uint32_t parent, const CatalogName& name, bool resource,
                       uint32_t chunk) {
  ForkRead out;
  win9x::CpuHold cpu;
  ForkControl fc{};
  out.open = OpenFork(volume, parent, &name, resource, &fc);
  // A failed open leaves read at kOk and the data empty, so callers must check open first.
  if (out.open != kOk) return out;
  out.length = GetLength(&fc);
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    uint32_t done = 0;
    out.read = ReadFork(&fc, buffer.data(), chunk, &done);
    // Bytes are kept before the status is tested, so a read that fails partway still contributes
    // what it delivered. A successful read of 0 bytes marks the end of the fork.
    out.data.insert(out.data.end(), buffer.begin(), buffer.begin() + done);
    if (out.read != kOk || done == 0) break;
  }
  return out;
}

int Sh(const std::string& home, const std::string& cmd, std::string* out) {
  // The shell applies these assignments only to the first command in cmd, not to one after && or a
  // semicolon. cmd is inserted as it is, so callers quote its arguments themselves.
  return testsupport::RunCommand("HOME=" + Quote(home) + " TZ=UTC LC_ALL=C " + cmd, out);
}

}  // namespace catalog_test
