// The control channel as a front end uses it. The driver offers no way to read
// its map back, so the front end reads the same file the driver read, by the
// driver's rules, and pushes it back with the options it wants.
#include "win9x/ifs_control.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "kernel/vmm.h"
#include "shared/control_request.h"
#include "win9x/ifsmgr.h"

namespace win9x {
namespace {

// The driver builds the path in 96 bytes and skips longer folders.
constexpr size_t kDriverMaxConfigDirectory = 71;

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->assign(kExtMapFileSize + 1, 0);
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes->resize(got);
  return true;
}

bool CodeLengthValid(const char* field) {
  const uint32_t n = ExtMapFieldLength(field, kExtMapEntryStringSize);
  return n >= 1 && n <= 4;
}

}  // namespace

uint32_t QueryDriverStatus() {
  uint8_t request[kQueryStatusRequestSize];
  BuildQueryStatusRequest(request);
  uint8_t reply[kControlReplySize] = {};
  uint32_t returned = 0;
  SendDeviceIoControl(kQuillferControlCode, request, sizeof request, reply, sizeof reply, &returned);
  return returned == kControlReplySize ? DecodeControlReply(reply) : 0;
}

void ReadDriverMapFile(ExtMapFile* map, std::string* path) {
  ResetExtMapFile(map);
  map->version = kExtMapFileVersion;
  const char* dir = Get_Config_Directory();
  std::string file = dir ? dir : "";
  const bool dirUsable = dir != nullptr && file.size() <= kDriverMaxConfigDirectory;
  file += kExtMapFileName;
  if (path) *path = file;
  if (!dirUsable) return;

  std::vector<uint8_t> bytes;
  // The driver reads 14,042 bytes from the start; a longer file is read the same.
  if (!ReadWholeFile(file, &bytes) || bytes.size() < kExtMapFileSize) return;
  ExtMapFile loaded;
  DecodeExtMapFile(bytes.data(), &loaded);
  if (loaded.version != kExtMapFileVersion || loaded.count > kExtMapMaxLinks) return;
  for (uint32_t i = 0; i < loaded.count; ++i) {
    const ExtMapFileEntry& e = loaded.entries[i];
    if (!CodeLengthValid(e.extension) || !CodeLengthValid(e.creator) || !CodeLengthValid(e.type)) return;
  }
  *map = loaded;
}

bool PushExtensionMap(const ExtMapFile& map) {
  const uint16_t count = map.count > kExtMapMaxLinks ? 0 : map.count;
  uint8_t head[kSetCountAndOptionsRequestSize];
  BuildSetCountAndOptionsRequest(count, map.options, head);
  if (SendDeviceIoControl(kQuillferControlCode, head, sizeof head, nullptr, 0) != 0) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[kSetEntryRequestSize];
    ExtMapFileEntry link = map.entries[i];
    link.direction &= 0xFF;  // the driver takes the low byte of the file's field
    BuildSetEntryRequest(link, i, entry);
    if (SendDeviceIoControl(kQuillferControlCode, entry, sizeof entry, nullptr, 0) != 0) return false;
  }
  return true;
}

bool AddDriverOptions(ExtMapOptions options) {
  ExtMapFile map;
  ReadDriverMapFile(&map);
  map.options |= options;
  return PushExtensionMap(map);
}

}  // namespace win9x
