// The type and creator query: the editor reads 28 bytes at position 0 of a Macintosh
// file from a buffer that starts with the request marker; the driver answers with the
// reply marker, the creator and the type instead of file data.
#pragma once
#include <cstdint>
#include <cstring>

constexpr uint32_t kTypeQuerySize = 28;
constexpr uint32_t kTypeQueryMarkerLength = 16;   // printable characters, then a NUL
constexpr uint32_t kTypeQueryCreatorOffset = 20;  // four bytes as stored in the Finder information
constexpr uint32_t kTypeQueryTypeOffset = 24;

constexpr char kTypeQueryRequestMarker[] = "QFTypeCreatorReq";
constexpr char kTypeQueryReplyMarker[] = "QFTypeCreatorAns";
static_assert(sizeof(kTypeQueryRequestMarker) == kTypeQueryMarkerLength + 1);
static_assert(sizeof(kTypeQueryReplyMarker) == kTypeQueryMarkerLength + 1);

// True when the first 17 bytes are the marker and its NUL.
inline bool TypeQueryHasMarker(const uint8_t* buffer, const char* marker) {
  return std::memcmp(buffer, marker, kTypeQueryMarkerLength + 1) == 0;
}

// The editor's request: zeros with the request marker at the start.
inline void BuildTypeQueryRequest(uint8_t buffer[kTypeQuerySize]) {
  std::memset(buffer, 0, kTypeQuerySize);
  std::memcpy(buffer, kTypeQueryRequestMarker, kTypeQueryMarkerLength + 1);
}

// The driver's reply, written over the request.
inline void BuildTypeQueryReply(const uint8_t creator[4], const uint8_t type[4],
                                uint8_t buffer[kTypeQuerySize]) {
  std::memset(buffer, 0, kTypeQuerySize);
  std::memcpy(buffer, kTypeQueryReplyMarker, kTypeQueryMarkerLength + 1);
  std::memcpy(buffer + kTypeQueryCreatorOffset, creator, 4);
  std::memcpy(buffer + kTypeQueryTypeOffset, type, 4);
}

// The same layout through VFN_FILEATTRIB, by path rather than through an open
// handle: sub-function kAttribGetTypeCreator with the request marker in ir_data
// is answered as the read query is; kAttribSetTypeCreator with the set marker,
// the creator at 20 and the type at 24 re-types the file. Without its marker
// either sub-function is refused as unknown, so a stray ir_flags value never
// changes a file.
constexpr uint8_t kAttribGetTypeCreator = 0xF0;
constexpr uint8_t kAttribSetTypeCreator = 0xF1;
constexpr char kTypeQuerySetMarker[] = "QFTypeCreatorSet";
static_assert(sizeof(kTypeQuerySetMarker) == kTypeQueryMarkerLength + 1);

// A set request: zeros, the set marker, the creator and the type.
inline void BuildTypeCreatorSet(const uint8_t creator[4], const uint8_t type[4],
                                uint8_t buffer[kTypeQuerySize]) {
  std::memset(buffer, 0, kTypeQuerySize);
  std::memcpy(buffer, kTypeQuerySetMarker, kTypeQueryMarkerLength + 1);
  std::memcpy(buffer + kTypeQueryCreatorOffset, creator, 4);
  std::memcpy(buffer + kTypeQueryTypeOffset, type, 4);
}
