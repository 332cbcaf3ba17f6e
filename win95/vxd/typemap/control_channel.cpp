/*
 * Carries out device control requests that change or query the driver's live state. The entry
 * point picks a handler by command code, and each handler that takes arguments decodes and checks
 * them before acting. Changes to the map go straight into g_extMap and then drop the kept folder
 * names, while the queries get their answers through installed hooks.
 */
#include "typemap/control_channel.h"

#include <cstring>

#include "record/name_epoch.h"
#include "shared/control_request.h"
#include "typemap/drive_geometry.h"
#include "typemap/ext_map.h"

namespace {

// Static storage starts zeroed, so both hooks are null until they are installed.
ControlChannelHooks g_hooks;

// Copies at most `max` characters of a NUL-terminated field of `fieldSize` bytes.
uint32_t CopyChars(char* to, const char* from, uint32_t fieldSize, uint32_t max) {
  // Adds no NUL: the caller either writes one or relies on the spaces already in the field.
  uint32_t n = ExtMapFieldLength(from, fieldSize);
  if (n > max) n = max;
  std::memcpy(to, from, n);
  return n;
}

void SetEntry(const DIOCParams* params) {
  SetEntryRequest r;
  if (!DecodeSetEntryRequest(static_cast<const uint8_t*>(params->lpvInBuffer), params->cbInBuffer, &r))
    return;
  // Checked against the table size, not the current count: an entry at or past the count is stored
  // but stays out of look-ups until the count is raised over it.
  if (r.index >= kExtMapMaxLinks) return;
  ExtMapEntry& e = g_extMap.entries[r.index];
  std::memset(&e, ' ', sizeof(e));
  e.direction = r.direction;
  // The extension keeps its NUL inside the field even when the request has none.
  uint32_t n = CopyChars(e.extension, r.extension, sizeof(r.extension), sizeof(e.extension) - 1);
  e.extension[n] = '\0';
  CopyChars(e.creator, r.creator, sizeof(r.creator), sizeof(e.creator));
  CopyChars(e.type, r.type, sizeof(r.type), sizeof(e.type));
  ForgetFolderNames();  // names come from the map: the folders' kept names may no longer hold
}

void SetCountAndOptions(const DIOCParams* params) {
  SetCountAndOptionsRequest r;
  if (!DecodeSetCountAndOptionsRequest(static_cast<const uint8_t*>(params->lpvInBuffer), params->cbInBuffer,
                                       &r))
    return;
  // Look-ups trust the count; one past the table must never take effect.
  if (r.count > kExtMapMaxLinks) return;
  // Lowering the count hides the later entries without erasing them, so raising it again brings
  // them back.
  g_extMap.count = r.count;
  g_extMap.options = r.options;
  ForgetFolderNames();
}

bool CanAnswer(const DIOCParams* params) {
  return params->lpvOutBuffer != nullptr && params->cbOutBuffer >= kControlReplySize;
}

void QueryStatus(const DIOCParams* params) {
  if (!CanAnswer(params)) return;
  bool registered = g_hooks.registrationSucceeded != nullptr && g_hooks.registrationSucceeded();
  StoreLe32(static_cast<uint8_t*>(params->lpvOutBuffer), registered ? kStatusRunning : kStatusNotRegistered);
  if (params->lpcbBytesReturned != nullptr) *params->lpcbBytesReturned = kControlReplySize;
}

void QueryVolumeSlot(const DIOCParams* params) {
  uint16_t slot;
  if (!DecodeQueryVolumeSlotRequest(static_cast<const uint8_t*>(params->lpvInBuffer), params->cbInBuffer,
                                    &slot))
    return;
  if (!CanAnswer(params)) return;
  // The range test comes first, so the hook is not called for slot 20 or above; such a request is
  // still answered, with 0.
  bool inUse = slot < 20 && g_hooks.volumeSlotInUse != nullptr && g_hooks.volumeSlotInUse(slot);
  StoreLe32(static_cast<uint8_t*>(params->lpvOutBuffer), inUse ? 1 : 0);
}

void SetDriveGeometryRequestHandler(const DIOCParams* params) {
  uint8_t* in = static_cast<uint8_t*>(params->lpvInBuffer);
  SetDriveGeometryRequest r;
  if (!DecodeSetDriveGeometryRequest(in, params->cbInBuffer, &r)) return;
  if (r.selector != kDriveGeometrySelector) return;
  // The result goes back into the request's own input buffer, so this command needs no output
  // buffer.
  StoreSetDriveGeometryResult(in, SetDriveGeometry(r.drive, r.heads, r.sectorsPerTrack));
}

}  // namespace

void SetControlChannelHooks(const ControlChannelHooks& hooks) {
  g_hooks = hooks;
}

void HandleControlRequest(DIOCParams* params) {
  if (params == nullptr) return;
  // Cleared before dispatch, so a request that is ignored reports zero bytes; a handler that
  // answers may set it afterwards.
  if (params->lpcbBytesReturned != nullptr) *params->lpcbBytesReturned = 0;
  uint16_t command =
      ControlRequestCommand(static_cast<const uint8_t*>(params->lpvInBuffer), params->cbInBuffer);
  switch (static_cast<ControlCommand>(command)) {
    case ControlCommand::SetEntry:
      SetEntry(params);
      break;
    case ControlCommand::SetCountAndOptions:
      SetCountAndOptions(params);
      break;
    case ControlCommand::QueryStatus:
      QueryStatus(params);
      break;
    case ControlCommand::QueryVolumeSlot:
      QueryVolumeSlot(params);
      break;
    case ControlCommand::SetDriveGeometry:
      SetDriveGeometryRequestHandler(params);
      break;
  }
}
