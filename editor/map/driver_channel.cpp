/*
 * Carries the map to the driver through device control requests and pairs that with saving it to
 * disk. The device is opened first, then CheckDriver decides whether it stays open, and later
 * sends depend on that open state.
 */
#include "map/driver_channel.h"

#include "map/map_file.h"
#include "map/map_messages.h"
#include "shared/control_request.h"

namespace editor {

bool DriverChannel::OpenDriver(const std::string& path, std::string* error) {
  return device_.Open(path, error);
}

DriverState DriverChannel::CheckDriver() {
  if (!device_.IsOpen()) return DriverState::NotRunning;
  uint8_t request[kQueryStatusRequestSize];
  BuildQueryStatusRequest(request);
  uint8_t reply[kControlReplySize] = {};
  uint32_t returned = 0;
  const bool ok =
      device_.IoControl(kQuillferControlCode, request, sizeof request, reply, sizeof reply, &returned);
  // A failed call or a reply of the wrong length counts as 0, so a partly filled buffer is never
  // decoded.
  const uint32_t answer = ok && returned == kControlReplySize ? DecodeControlReply(reply) : 0;
  if (answer == kStatusRunning) return DriverState::Running;
  // Any answer but running closes the device, so PushMap then skips sending until it is opened
  // again.
  device_.Close();
  return answer == kStatusNotRegistered ? DriverState::NotRegistered : DriverState::NotRunning;
}

bool DriverChannel::SendMap(const ExtMapFile& map, std::string* error) {
  if (!device_.IsOpen()) {
    if (error) *error = "device not open";
    return false;
  }
  // A count past the table would be ignored by the driver anyway; send none then.
  const uint16_t count = map.count > kExtMapMaxLinks ? 0 : map.count;
  uint8_t head[kSetCountAndOptionsRequestSize];
  BuildSetCountAndOptionsRequest(count, map.options, head);
  uint32_t returned = 0;
  // The count and options go first, then one request per link: three links take four requests. The
  // first failure stops the sequence, and requests already sent are not undone.
  if (!device_.IoControl(kQuillferControlCode, head, sizeof head, nullptr, 0, &returned, error)) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t entry[kSetEntryRequestSize];
    BuildSetEntryRequest(map.entries[i], i, entry);
    if (!device_.IoControl(kQuillferControlCode, entry, sizeof entry, nullptr, 0, &returned, error))
      return false;
  }
  return true;
}

MessagePair NotRunningMessage(DriverState state) {
  switch (state) {
    case DriverState::Running:
      return {0, 0};
    case DriverState::NotRegistered:
      return {kMsgNotInstalledTitle, kMsgNotRegistered};
    case DriverState::NotRunning:
      break;
  }
  return {kMsgNotInstalledTitle, kMsgNotInstalled};
}

PushResult PushMap(const std::string& path, const ExtMapFile& map, DriverChannel* channel) {
  PushResult r;
  r.saved = SaveMapFile(path, map) == 0;
  // The push does not depend on the save, so a failed write still lets the driver receive the new
  // map.
  if (channel != nullptr && channel->IsOpen()) r.pushed = channel->SendMap(map);
  return r;
}

}  // namespace editor
