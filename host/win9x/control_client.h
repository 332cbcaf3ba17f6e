// The caller's end of the control device: what DeviceIoControl on \\.\QUILLFER
// does for the editor and `quillfer map`. Plain sockets only; it needs no driver
// in the calling process (the process that mounts a volume serves the device,
// see control_device.h).
#pragma once
#include <cstdint>
#include <string>

namespace win9x {

// Where the device lives: $QUILLFER_DEVICE, else $XDG_RUNTIME_DIR/quillfer/QUILLFER,
// else /tmp/quillfer-UID/QUILLFER.
std::string ControlDevicePath();

// An open handle on the device, as CreateFile on \\.\QUILLFER gives one.
class ControlDeviceHandle {
 public:
  ControlDeviceHandle() = default;
  ~ControlDeviceHandle();
  ControlDeviceHandle(const ControlDeviceHandle&) = delete;
  ControlDeviceHandle& operator=(const ControlDeviceHandle&) = delete;

  // Connects to the server at path (ControlDevicePath() when empty). False, with
  // the reason in *error, when nothing serves it.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // One DeviceIoControl call. True when the control procedure answered success
  // (result 0). The input buffer is given back as the driver left it (some
  // requests answer in it), the output buffer and *returned filled. A broken
  // connection closes the handle and fails with the reason in *error.
  bool IoControl(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* returned,
                 std::string* error = nullptr);

  // The raw socket, for tests that send broken frames.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads or writes exactly size bytes, retrying short transfers and interruptions.
// False on end of file or an error.
bool ReadFully(int fd, void* data, size_t size);
bool WriteFully(int fd, const void* data, size_t size);

}  // namespace win9x
