// DeviceIoControl over the control device's socket: one request frame out, one
// reply frame back (layout in shared/control_frame.h).
#include "win9x/control_client.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "shared/control_frame.h"

namespace win9x {
namespace {

// A variable set to an empty string counts as unset, so the next choice of path applies.
const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

std::string ControlDevicePath() {
  if (const char* device = NonEmptyEnv("QUILLFER_DEVICE")) return device;
  if (const char* runtime = NonEmptyEnv("XDG_RUNTIME_DIR"))
    return std::string(runtime) + "/quillfer/QUILLFER";
  return "/tmp/quillfer-" + std::to_string(getuid()) + "/QUILLFER";
}

bool ReadFully(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed its end; bytes already read stay in the buffer, but the caller
    // gets false. A size of 0 never reaches this point and succeeds.
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFully(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // A peer that went away must not kill the caller with SIGPIPE.
    const ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ControlDeviceHandle::~ControlDeviceHandle() {
  Close();
}

void ControlDeviceHandle::Close() {
  if (fd_ >= 0) close(fd_);
  // Marking the handle closed makes a second Close harmless, which the destructor needs after a
  // broken connection.
  fd_ = -1;
}

bool ControlDeviceHandle::Open(const std::string& given, std::string* error) {
  Close();
  const std::string path = given.empty() ? ControlDevicePath() : given;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes: a 108-byte
  // sun_path takes at most 107 characters.
  if (path.size() >= sizeof addr.sun_path) {
    if (error) *error = path + ": path too long for a socket";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // The reason is read before close, which may change errno.
    if (error) *error = path + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

// Sends the request header and input as one frame, then reads the reply header and after it both
// buffers together. Calls on one handle must not overlap, as nothing here pairs a reply with its
// request. The input buffer must be writable, because the reply is copied back over it.
bool ControlDeviceHandle::IoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                    uint32_t* returned, std::string* error) {
  if (returned) *returned = 0;
  if (fd_ < 0) {
    if (error) *error = "device not open";
    return false;
  }
  if (inSize > kControlFrameMaxBuffer || outSize > kControlFrameMaxBuffer) {
    if (error) *error = "buffer too large for the control device";
    return false;
  }
  std::vector<uint8_t> frame(kControlRequestHeaderSize + inSize);
  EncodeControlRequestHeader({kControlRequestMagic, code, inSize, outSize}, frame.data());
  if (inSize > 0) std::memcpy(frame.data() + kControlRequestHeaderSize, in, inSize);
  uint8_t head[kControlReplyHeaderSize];
  ControlReplyHeader reply;
  // The order matters: lengths are compared only once the header has decoded, and they must fit
  // the caller's buffers before the copies below use them. After a failure here the place in the
  // stream is unknown, so the handle is closed.
  if (!WriteFully(fd_, frame.data(), frame.size()) || !ReadFully(fd_, head, sizeof head) ||
      !DecodeControlReplyHeader(head, &reply) || reply.outputLength > outSize || reply.inputLength > inSize) {
    if (error) *error = "the control device broke the connection";
    Close();
    return false;
  }
  std::vector<uint8_t> rest(reply.outputLength + reply.inputLength);
  if (!ReadFully(fd_, rest.data(), rest.size())) {
    if (error) *error = "the control device broke the connection";
    Close();
    return false;
  }
  // Output comes first, then input, as the server lays them out. Both are copied even when the
  // driver reports failure.
  if (reply.outputLength > 0) std::memcpy(out, rest.data(), reply.outputLength);
  if (reply.inputLength > 0) std::memcpy(in, rest.data() + reply.outputLength, reply.inputLength);
  if (returned) *returned = reply.bytesReturned > outSize ? outSize : reply.bytesReturned;
  if (reply.result == kControlFrameRefused) {
    if (error) *error = "the control device refused the request";
    Close();
    return false;
  }
  // Unlike a refused frame, a nonzero driver result leaves the stream at a frame boundary, so the
  // handle stays open.
  if (reply.result != 0 && error) *error = "the driver refused the request";
  return reply.result == 0;
}

}  // namespace win9x
