/*
 * Fills the global extension map from a file, working in a buffer the caller lends. The path is
 * built, the whole file is read, its version and count are checked, and each record is converted
 * in turn. Options and count are stored last; since look-ups stop at the count, a failure at any
 * step leaves a map that reads as empty.
 */
#include "typemap/config_file.h"

#include <cstring>

#include "kernel/ifsmgr.h"
#include "kernel/vmm.h"
#include "shared/emap_file.h"
#include "typemap/ext_map.h"

namespace {

// Directory plus file name; false when the directory is missing or too long.
bool BuildConfigPath(char* path) {
  const char* dir = Get_Config_Directory();
  if (dir == nullptr) return false;
  uint32_t length = 0;
  while (dir[length] != '\0') {
    // A directory of 71 characters passes and one of 72 fails, which leaves 25 bytes of the 96 for
    // the file name and its NUL.
    if (++length > kConfigDirectoryMaxLength) return false;
  }
  std::memcpy(path, dir, length);
  std::memcpy(path + length, kExtMapFileName, sizeof(kExtMapFileName));
  return true;
}

// Reads the whole file into `image`; false unless exactly 14,042 bytes came.
bool ReadConfigFile(const char* path, uint8_t* image) {
  Ring0FileIoArgs args = {};
  args.path = path;
  args.accessMode = ACCESS_READONLY;
  args.attributes = 0;
  args.action = ACTION_OPENEXISTING;
  args.openFlags = 0;
  uint32_t handle = 0;
  if (IFSMgr_Ring0_FileIO(R0_OPENCREATFILE, args, &handle) != 0) return false;

  args.handle = handle;
  args.buffer = image;
  args.count = kExtMapFileSize;
  args.position = 0;
  uint32_t got = 0;
  uint32_t status = IFSMgr_Ring0_FileIO(R0_READFILE, args, &got);
  uint32_t ignored = 0;
  // Closed whatever the read returned; the separate result variable keeps the close from
  // overwriting the byte count tested next.
  IFSMgr_Ring0_FileIO(R0_CLOSEFILE, args, &ignored);
  return status == 0 && got == kExtMapFileSize;
}

bool ValidCodeLength(uint32_t n) {
  return n >= 1 && n <= 4;
}

// Copies one file record into the driver's form; false when a string is not 1 to 4
// characters.
bool TakeRecord(const uint8_t* bytes, ExtMapEntry* entry) {
  ExtMapFileEntry record;
  DecodeExtMapFileEntry(bytes, &record);
  uint32_t extLength = ExtMapFieldLength(record.extension, sizeof(record.extension));
  uint32_t creatorLength = ExtMapFieldLength(record.creator, sizeof(record.creator));
  uint32_t typeLength = ExtMapFieldLength(record.type, sizeof(record.type));
  if (!ValidCodeLength(extLength) || !ValidCodeLength(creatorLength) || !ValidCodeLength(typeLength))
    return false;

  // Spaces go in first so that short codes end up padded: a creator "AB" is held as "AB" and two
  // spaces, the form the four-byte comparisons of look-ups need.
  std::memset(entry, ' ', sizeof(*entry));
  entry->direction = record.direction & 0xFF;
  // The extra byte is the NUL, so four characters take five of the field's six bytes.
  std::memcpy(entry->extension, record.extension, extLength + 1);
  std::memcpy(entry->creator, record.creator, creatorLength);
  std::memcpy(entry->type, record.type, typeLength);
  return true;
}

}  // namespace

bool LoadMapFromFile(void* buffer, uint32_t size) {
  // Once per driver start, even when the first attempt finds no file.
  if (g_extMap.fileLoadTried) return false;
  g_extMap.fileLoadTried = true;

  g_extMap.count = 0;
  g_extMap.options = 0;
  if (buffer == nullptr || size < kExtMapFileSize) return true;
  uint8_t* image = static_cast<uint8_t*>(buffer);
  std::memset(image, 0, kExtMapFileSize);

  char path[kConfigPathBufferSize];
  if (!BuildConfigPath(path)) return true;
  if (!ReadConfigFile(path, image)) return true;
  if (ExtMapFileVersionOf(image) != kExtMapFileVersion) return true;
  uint16_t count = ExtMapFileCountOf(image);
  if (count > kExtMapMaxLinks) return true;

  // Records go straight into the live table, but the count is still 0, so a bad one midway exposes
  // none of those before it.
  for (uint32_t i = 0; i < count; ++i)
    if (!TakeRecord(ExtMapFileEntryBytes(image, i), &g_extMap.entries[i])) return true;

  g_extMap.options = ExtMapFileOptionsOf(image);
  g_extMap.count = count;
  return true;
}
