#include "map/type_query_client.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/fuse/fuse_ioctl.h"
#include "shared/type_query.h"

namespace editor {
namespace {

// A code of four printable characters, else nothing (a zero creator means none).
std::string Code(const uint8_t* bytes) {
  for (int i = 0; i < 4; ++i)
    if (bytes[i] < 0x20 || bytes[i] >= 0x7F) return "";
  return std::string(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace

bool QueryDroppedFiles(const std::vector<std::string>& paths, DroppedCodes* codes) {
  *codes = {};
  if (paths.size() != 1 || paths[0].empty()) return false;
  // O_NONBLOCK: a dropped FIFO must not hang the window.
  const int fd = open(paths[0].c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  // Linux passes no data into read(), so the request goes through the mount's
  // ioctl; another file system refuses it.
  qfuse::TypeQueryBuffer buffer;
  BuildTypeQueryRequest(buffer.bytes);
  const bool answered = ioctl(fd, qfuse::kTypeQueryIoctl, &buffer) == 0;
  close(fd);
  if (!answered || !TypeQueryHasMarker(buffer.bytes, kTypeQueryReplyMarker)) return false;
  codes->creator = Code(buffer.bytes + kTypeQueryCreatorOffset);
  codes->type = Code(buffer.bytes + kTypeQueryTypeOffset);
  return !codes->creator.empty() || !codes->type.empty();
}

}  // namespace editor
