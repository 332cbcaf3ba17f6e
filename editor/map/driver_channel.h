// The editor's line to the running driver: the control device opened once
// (OpenDriver), the status check at start (CheckDriver), and the push of the map
// after every change (PushMap: save, then send).
#pragma once
#include <string>

#include "shared/emap_file.h"
#include "win9x/control_client.h"

namespace editor {

enum class DriverState {
  NotRunning,     // no device, or it gave no usable answer
  NotRegistered,  // loaded, but its registration with IFSMgr failed
  Running,
};

class DriverChannel {
 public:
  // Opens the control device (ControlDevicePath() when path is empty). False when
  // nothing serves it; the reason in *error.
  bool OpenDriver(const std::string& path = "", std::string* error = nullptr);
  // Sends QueryStatus. Anything but the running answer closes the device, so the
  // editor then works on the file alone.
  DriverState CheckDriver();
  bool IsOpen() const { return device_.IsOpen(); }
  void Close() { device_.Close(); }

  // Sends the count and options, then every link from index 0; stops at the first
  // request that fails. True when every request was taken; also false when the
  // device is not open.
  bool SendMap(const ExtMapFile& map, std::string* error = nullptr);

 private:
  win9x::ControlDeviceHandle device_;
};

// The two message ids the editor shows for a driver that is not running
// (title, text); {0, 0} when it runs.
struct MessagePair {
  int titleId;
  int textId;
};
MessagePair NotRunningMessage(DriverState state);

struct PushResult {
  bool saved = false;   // MAC_EMAP.CFG written (else show the write error)
  bool pushed = false;  // the running driver took every request
};

// Saves the map to path, then sends it when the channel is open. The send goes
// ahead after a failed save: the map in memory is what the user sees.
PushResult PushMap(const std::string& path, const ExtMapFile& map, DriverChannel* channel);

}  // namespace editor
