// Device control requests from the editor to the driver (control code 0x1000 on
// \\.\QUILLFER). The input buffer starts with a 16-bit sub-command; all integers are
// little-endian. Builders and parsers work on byte buffers, never on struct layout.
#pragma once
#include <cstdint>
#include <cstring>

#include "shared/emap_file.h"
#include "shared/le_bytes.h"

constexpr uint32_t kQuillferControlCode = 0x1000;
constexpr char kQuillferDeviceName[] = "\\\\.\\QUILLFER";

enum class ControlCommand : uint16_t {
  SetEntry = 0x1001,
  SetCountAndOptions = 0x1002,
  QueryStatus = 0x1003,
  QueryVolumeSlot = 0x1005,
  SetDriveGeometry = 0x1006,
};

// Input sizes; QueryStatus and QueryVolumeSlot answer in a 4-byte output buffer.
constexpr uint32_t kSetEntryRequestSize = 24;
constexpr uint32_t kSetCountAndOptionsRequestSize = 8;
constexpr uint32_t kQueryStatusRequestSize = 2;
constexpr uint32_t kQueryVolumeSlotRequestSize = 4;
constexpr uint32_t kSetDriveGeometryRequestSize = 14;
constexpr uint32_t kControlReplySize = 4;

// QueryStatus answers ("QFLR" and "QFNR" read as big-endian text).
constexpr uint32_t kStatusRunning = 0x51464C52;        // registered with IFSMgr, serving volumes
constexpr uint32_t kStatusNotRegistered = 0x51464E52;  // loaded, but registration failed

// SetDriveGeometry: the only selector served, and the answers written into the request.
constexpr uint16_t kDriveGeometrySelector = 0x70;
constexpr uint16_t kDriveGeometryNoDcb = 0x17;
constexpr uint16_t kDriveGeometryMediaCheckFailed = 0x18;
constexpr uint16_t kDriveGeometryNotWriteable = 0x1F;

// Byte offsets inside the requests.
constexpr uint32_t kRequestCommandOffset = 0;
constexpr uint32_t kSetEntryIndexOffset = 2;
constexpr uint32_t kSetEntryDirectionOffset = 4;
constexpr uint32_t kSetEntryExtensionOffset = 6;
constexpr uint32_t kSetEntryCreatorOffset = 12;
constexpr uint32_t kSetEntryTypeOffset = 18;
constexpr uint32_t kSetEntryStringSize = 6;
constexpr uint32_t kSetCountOffset = 2;
constexpr uint32_t kSetOptionsOffset = 4;
constexpr uint32_t kQueryVolumeSlotOffset = 2;
constexpr uint32_t kGeometrySelectorOffset = 2;
constexpr uint32_t kGeometryResultOffset = 4;
constexpr uint32_t kGeometryDriveOffset = 6;
constexpr uint32_t kGeometryHeadsOffset = 10;
constexpr uint32_t kGeometrySectorsOffset = 12;

struct SetEntryRequest {
  uint16_t index;
  uint16_t direction;                   // MapDirection
  char extension[kSetEntryStringSize];  // NUL-terminated
  char creator[kSetEntryStringSize];    // NUL-terminated
  char type[kSetEntryStringSize];       // NUL-terminated
};

struct SetCountAndOptionsRequest {
  uint16_t count;
  ExtMapOptions options;
};

struct SetDriveGeometryRequest {
  uint16_t selector;
  uint16_t result;
  uint8_t drive;
  uint16_t heads;
  uint16_t sectorsPerTrack;
};

// The sub-command, or 0 when the buffer is too short to hold one.
inline uint16_t ControlRequestCommand(const uint8_t* in, uint32_t size) {
  if (in == nullptr || size < 2) return 0;
  return LoadLe16(in + kRequestCommandOffset);
}

inline void EncodeSetEntryRequest(const SetEntryRequest& r, uint8_t out[kSetEntryRequestSize]) {
  StoreLe16(out + kRequestCommandOffset, static_cast<uint16_t>(ControlCommand::SetEntry));
  StoreLe16(out + kSetEntryIndexOffset, r.index);
  StoreLe16(out + kSetEntryDirectionOffset, r.direction);
  std::memcpy(out + kSetEntryExtensionOffset, r.extension, kSetEntryStringSize);
  std::memcpy(out + kSetEntryCreatorOffset, r.creator, kSetEntryStringSize);
  std::memcpy(out + kSetEntryTypeOffset, r.type, kSetEntryStringSize);
}

// False when the buffer is shorter than the request.
inline bool DecodeSetEntryRequest(const uint8_t* in, uint32_t size, SetEntryRequest* r) {
  if (in == nullptr || size < kSetEntryRequestSize) return false;
  r->index = LoadLe16(in + kSetEntryIndexOffset);
  r->direction = LoadLe16(in + kSetEntryDirectionOffset);
  std::memcpy(r->extension, in + kSetEntryExtensionOffset, kSetEntryStringSize);
  std::memcpy(r->creator, in + kSetEntryCreatorOffset, kSetEntryStringSize);
  std::memcpy(r->type, in + kSetEntryTypeOffset, kSetEntryStringSize);
  return true;
}

// The request the editor sends for list entry `index`: the three strings copied up to
// their NULs, then cut to at most four characters.
inline void BuildSetEntryRequest(const ExtMapFileEntry& entry, uint16_t index,
                                 uint8_t out[kSetEntryRequestSize]) {
  SetEntryRequest r = {};
  r.index = index;
  r.direction = entry.direction;
  std::memcpy(r.extension, entry.extension, ExtMapFieldLength(entry.extension, kSetEntryStringSize - 1));
  std::memcpy(r.creator, entry.creator, ExtMapFieldLength(entry.creator, kSetEntryStringSize - 1));
  std::memcpy(r.type, entry.type, ExtMapFieldLength(entry.type, kSetEntryStringSize - 1));
  r.extension[4] = r.creator[4] = r.type[4] = '\0';
  EncodeSetEntryRequest(r, out);
}

inline void BuildSetCountAndOptionsRequest(uint16_t count, ExtMapOptions options,
                                           uint8_t out[kSetCountAndOptionsRequestSize]) {
  StoreLe16(out + kRequestCommandOffset, static_cast<uint16_t>(ControlCommand::SetCountAndOptions));
  StoreLe16(out + kSetCountOffset, count);
  StoreLe32(out + kSetOptionsOffset, options);
}

inline bool DecodeSetCountAndOptionsRequest(const uint8_t* in, uint32_t size, SetCountAndOptionsRequest* r) {
  if (in == nullptr || size < kSetCountAndOptionsRequestSize) return false;
  r->count = LoadLe16(in + kSetCountOffset);
  r->options = LoadLe32(in + kSetOptionsOffset);
  return true;
}

inline void BuildQueryStatusRequest(uint8_t out[kQueryStatusRequestSize]) {
  StoreLe16(out + kRequestCommandOffset, static_cast<uint16_t>(ControlCommand::QueryStatus));
}

inline void BuildQueryVolumeSlotRequest(uint16_t slot, uint8_t out[kQueryVolumeSlotRequestSize]) {
  StoreLe16(out + kRequestCommandOffset, static_cast<uint16_t>(ControlCommand::QueryVolumeSlot));
  StoreLe16(out + kQueryVolumeSlotOffset, slot);
}

inline bool DecodeQueryVolumeSlotRequest(const uint8_t* in, uint32_t size, uint16_t* slot) {
  if (in == nullptr || size < kQueryVolumeSlotRequestSize) return false;
  *slot = LoadLe16(in + kQueryVolumeSlotOffset);
  return true;
}

inline void BuildSetDriveGeometryRequest(const SetDriveGeometryRequest& r,
                                         uint8_t out[kSetDriveGeometryRequestSize]) {
  std::memset(out, 0, kSetDriveGeometryRequestSize);
  StoreLe16(out + kRequestCommandOffset, static_cast<uint16_t>(ControlCommand::SetDriveGeometry));
  StoreLe16(out + kGeometrySelectorOffset, r.selector);
  StoreLe16(out + kGeometryResultOffset, r.result);
  out[kGeometryDriveOffset] = r.drive;
  StoreLe16(out + kGeometryHeadsOffset, r.heads);
  StoreLe16(out + kGeometrySectorsOffset, r.sectorsPerTrack);
}

inline bool DecodeSetDriveGeometryRequest(const uint8_t* in, uint32_t size, SetDriveGeometryRequest* r) {
  if (in == nullptr || size < kSetDriveGeometryRequestSize) return false;
  r->selector = LoadLe16(in + kGeometrySelectorOffset);
  r->result = LoadLe16(in + kGeometryResultOffset);
  r->drive = in[kGeometryDriveOffset];
  r->heads = LoadLe16(in + kGeometryHeadsOffset);
  r->sectorsPerTrack = LoadLe16(in + kGeometrySectorsOffset);
  return true;
}

// The driver answers SetDriveGeometry in the request itself.
inline void StoreSetDriveGeometryResult(uint8_t* in, uint16_t result) {
  StoreLe16(in + kGeometryResultOffset, result);
}

// A 4-byte answer of QueryStatus or QueryVolumeSlot.
inline uint32_t DecodeControlReply(const uint8_t reply[kControlReplySize]) {
  return LoadLe32(reply);
}
