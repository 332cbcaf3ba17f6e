// The control device \\.\QUILLFER, served by the process that hosts the driver:
// a Unix-domain socket whose requests reach the driver's control procedure as
// W32_DeviceIoControl, the way a DeviceIoControl call on the device does. The
// frame layout is in shared/control_frame.h; the caller's end in control_client.h.
//
// Only the owner may use it: the folder it is made in is 0700 (when we make it, or
// it is the private folder under /tmp), the socket 0600, and a peer of another user
// is refused. Malformed frames and oversized lengths end that connection only.
#pragma once
#include <sys/types.h>

#include <string>

namespace win9x {

// Starts serving the device at path (ControlDevicePath() when empty) on a thread of
// its own. The driver must be loaded. A socket left by a dead server is replaced;
// one that a live server answers is left alone and the start fails (PATH.lock,
// left beside it, keeps two starting servers apart). False, with
// the reason in *error, when the device could not be set up.
bool StartControlDevice(std::string* error, const std::string& path = "");

// Stops serving: closes every connection, removes the socket if it is still ours,
// and joins the threads. Does nothing when not started.
void StopControlDevice();

// The path being served, or empty.
std::string ServedControlDevicePath();

// True when a peer with uid `peer` may use a device served by uid `self`.
bool ControlPeerAllowed(uid_t peer, uid_t self);

}  // namespace win9x
