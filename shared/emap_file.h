// The extension map as it crosses between editor and driver: link directions, the
// option word and MAC_EMAP.CFG, a 14,042-byte little-endian image. Both deliverables
// use this header, so it knows nothing of either.
#pragma once
#include <cstdint>
#include <cstring>

#include "shared/le_bytes.h"

// Which transfers a link serves.
enum class MapDirection : uint16_t {
  MacToPc = 0,  // naming Mac files only
  PcToMac = 1,  // typing new or renamed files only
  Both = 2,
};

// Option word. Other bits are 0.
using ExtMapOptions = uint32_t;
constexpr ExtMapOptions kOptionShowResourceForks = 0x1;  // show the resource-fork pseudo folder
constexpr ExtMapOptions kOptionTruncateLongNames = 0x2;  // shorten names longer than 31 characters

constexpr uint32_t kExtMapMaxLinks = 250;
constexpr uint16_t kExtMapFileVersion = 100;
constexpr uint32_t kExtMapFileSize = 14042;
constexpr uint32_t kExtMapFileEntrySize = 56;
constexpr char kExtMapFileName[] = "MAC_EMAP.CFG";
constexpr char kExtMapDefaultsFileName[] = "DEFAULT.CFG";

// Byte offsets in the file image.
constexpr uint32_t kExtMapFileChecksumOffset = 0;
constexpr uint32_t kExtMapFileVersionOffset = 2;
constexpr uint32_t kExtMapFileOptionsOffset = 4;
constexpr uint32_t kExtMapFileReservedOffset = 8;
constexpr uint32_t kExtMapFileReservedSize = 32;
constexpr uint32_t kExtMapFileCountOffset = 40;
constexpr uint32_t kExtMapFileEntriesOffset = 42;
static_assert(kExtMapFileEntriesOffset + kExtMapMaxLinks * kExtMapFileEntrySize == kExtMapFileSize);

// Byte offsets in one 56-byte entry.
constexpr uint32_t kExtMapEntryAppNameOffset = 0;
constexpr uint32_t kExtMapEntryAppNameSize = 36;  // at most 32 characters and a NUL
constexpr uint32_t kExtMapEntryExtensionOffset = 36;
constexpr uint32_t kExtMapEntryCreatorOffset = 42;
constexpr uint32_t kExtMapEntryTypeOffset = 48;
constexpr uint32_t kExtMapEntryStringSize = 6;  // extension, creator and type fields
constexpr uint32_t kExtMapEntryDirectionOffset = 54;

// One link as the editor keeps it, in host order. Strings end at their NUL; bytes
// after it carry no meaning.
struct ExtMapFileEntry {
  char appName[kExtMapEntryAppNameSize];
  char extension[kExtMapEntryStringSize];  // with its leading dot
  char creator[kExtMapEntryStringSize];    // four characters, space-padded
  char type[kExtMapEntryStringSize];       // four characters, space-padded
  uint16_t direction;                      // MapDirection
};

// The whole file in host order.
struct ExtMapFile {
  uint16_t checksum;
  uint16_t version;
  ExtMapOptions options;
  uint8_t reserved[kExtMapFileReservedSize];
  uint16_t count;
  ExtMapFileEntry entries[kExtMapMaxLinks];
};

// Length of a NUL-terminated string in a fixed field; the field size when it has no NUL.
inline uint32_t ExtMapFieldLength(const char* field, uint32_t fieldSize) {
  uint32_t n = 0;
  while (n < fieldSize && field[n] != '\0') ++n;
  return n;
}

// 16-bit wrap-around sum of bytes 2 to the end, each taken as a signed byte.
inline uint16_t ExtMapFileChecksum(const uint8_t* image) {
  uint16_t sum = 0;
  for (uint32_t i = kExtMapFileVersionOffset; i < kExtMapFileSize; ++i)
    sum = static_cast<uint16_t>(sum + static_cast<int8_t>(image[i]));
  return sum;
}

inline uint16_t ExtMapFileStoredChecksum(const uint8_t* image) {
  return LoadLe16(image + kExtMapFileChecksumOffset);
}
inline uint16_t ExtMapFileVersionOf(const uint8_t* image) {
  return LoadLe16(image + kExtMapFileVersionOffset);
}
inline ExtMapOptions ExtMapFileOptionsOf(const uint8_t* image) {
  return LoadLe32(image + kExtMapFileOptionsOffset);
}
inline uint16_t ExtMapFileCountOf(const uint8_t* image) {
  return LoadLe16(image + kExtMapFileCountOffset);
}

// Start of entry `index` (0 to 249) in the image.
inline const uint8_t* ExtMapFileEntryBytes(const uint8_t* image, uint32_t index) {
  return image + kExtMapFileEntriesOffset + index * kExtMapFileEntrySize;
}
inline uint8_t* ExtMapFileEntryBytes(uint8_t* image, uint32_t index) {
  return image + kExtMapFileEntriesOffset + index * kExtMapFileEntrySize;
}

inline void DecodeExtMapFileEntry(const uint8_t* bytes, ExtMapFileEntry* entry) {
  std::memcpy(entry->appName, bytes + kExtMapEntryAppNameOffset, kExtMapEntryAppNameSize);
  std::memcpy(entry->extension, bytes + kExtMapEntryExtensionOffset, kExtMapEntryStringSize);
  std::memcpy(entry->creator, bytes + kExtMapEntryCreatorOffset, kExtMapEntryStringSize);
  std::memcpy(entry->type, bytes + kExtMapEntryTypeOffset, kExtMapEntryStringSize);
  entry->direction = LoadLe16(bytes + kExtMapEntryDirectionOffset);
}

inline void EncodeExtMapFileEntry(const ExtMapFileEntry& entry, uint8_t* bytes) {
  std::memcpy(bytes + kExtMapEntryAppNameOffset, entry.appName, kExtMapEntryAppNameSize);
  std::memcpy(bytes + kExtMapEntryExtensionOffset, entry.extension, kExtMapEntryStringSize);
  std::memcpy(bytes + kExtMapEntryCreatorOffset, entry.creator, kExtMapEntryStringSize);
  std::memcpy(bytes + kExtMapEntryTypeOffset, entry.type, kExtMapEntryStringSize);
  StoreLe16(bytes + kExtMapEntryDirectionOffset, entry.direction);
}

// Field by field, as stored: nothing is checked.
inline void DecodeExtMapFile(const uint8_t* image, ExtMapFile* file) {
  file->checksum = ExtMapFileStoredChecksum(image);
  file->version = ExtMapFileVersionOf(image);
  file->options = ExtMapFileOptionsOf(image);
  std::memcpy(file->reserved, image + kExtMapFileReservedOffset, kExtMapFileReservedSize);
  file->count = ExtMapFileCountOf(image);
  for (uint32_t i = 0; i < kExtMapMaxLinks; ++i)
    DecodeExtMapFileEntry(ExtMapFileEntryBytes(image, i), &file->entries[i]);
}

// Writes every field as it stands, the checksum included; see SealExtMapFile.
inline void EncodeExtMapFile(const ExtMapFile& file, uint8_t* image) {
  StoreLe16(image + kExtMapFileChecksumOffset, file.checksum);
  StoreLe16(image + kExtMapFileVersionOffset, file.version);
  StoreLe32(image + kExtMapFileOptionsOffset, file.options);
  std::memcpy(image + kExtMapFileReservedOffset, file.reserved, kExtMapFileReservedSize);
  StoreLe16(image + kExtMapFileCountOffset, file.count);
  for (uint32_t i = 0; i < kExtMapMaxLinks; ++i)
    EncodeExtMapFileEntry(file.entries[i], ExtMapFileEntryBytes(image, i));
}

// Sets the version to 100 and stores the checksum: what a save does before writing.
inline void SealExtMapFile(uint8_t* image) {
  StoreLe16(image + kExtMapFileVersionOffset, kExtMapFileVersion);
  StoreLe16(image + kExtMapFileChecksumOffset, ExtMapFileChecksum(image));
}

// The empty map: all zero but the version.
inline void ResetExtMapFile(ExtMapFile* file) {
  std::memset(file, 0, sizeof(*file));
  file->version = kExtMapFileVersion;
}
inline void ResetExtMapFileImage(uint8_t* image) {
  std::memset(image, 0, kExtMapFileSize);
  StoreLe16(image + kExtMapFileVersionOffset, kExtMapFileVersion);
}

// A stored file is whole when it has all 14,042 bytes, its checksum matches and its
// version is 100. (The driver does not test the checksum.)
inline bool ExtMapFileImageValid(const uint8_t* image, uint32_t size) {
  return size == kExtMapFileSize && ExtMapFileChecksum(image) == ExtMapFileStoredChecksum(image) &&
         ExtMapFileVersionOf(image) == kExtMapFileVersion;
}
