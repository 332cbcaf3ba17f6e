// The control device's wire format: one DeviceIoControl call as it crosses the
// Unix-domain socket \\.\QUILLFER stands for. All fixed fields are little-endian
// 32-bit words; byte buffers follow their header unpadded.
//
// Request (16 bytes, then the input bytes):
//   0  magic "QFRQ" (0x51524651 read little-endian)
//   4  control code (dwIoControlCode)
//   8  input length (cbInBuffer), at most kControlFrameMaxBuffer
//  12  output capacity (cbOutBuffer), at most kControlFrameMaxBuffer
//  16  input bytes
//
// Reply (20 bytes, then the output bytes, then the input bytes):
//   0  magic "QFRP"
//   4  result: the control procedure's answer, 0 for success
//   8  bytes returned (*lpcbBytesReturned)
//  12  output length: the whole output buffer, as the caller sized it
//  16  input length: the input buffer after the call, which some requests answer in
//  20  output bytes, then input bytes
//
// A frame that breaks these rules is answered with result kControlFrameRefused
// and empty buffers, and the connection is closed.
#pragma once
#include <cstdint>

#include "shared/le_bytes.h"

constexpr uint32_t kControlRequestMagic = 0x51524651;  // "QFRQ"
constexpr uint32_t kControlReplyMagic = 0x50524651;    // "QFRP"
constexpr uint32_t kControlRequestHeaderSize = 16;
constexpr uint32_t kControlReplyHeaderSize = 20;
// Far above the largest request (24 bytes): a longer length is a broken frame.
constexpr uint32_t kControlFrameMaxBuffer = 4096;
// Result of a refused frame; no control procedure answers with it.
constexpr uint32_t kControlFrameRefused = 0xFFFFFFFE;

struct ControlRequestHeader {
  uint32_t magic;
  uint32_t code;
  uint32_t inputLength;
  uint32_t outputCapacity;
};

struct ControlReplyHeader {
  uint32_t magic;
  uint32_t result;
  uint32_t bytesReturned;
  uint32_t outputLength;
  uint32_t inputLength;
};

inline void EncodeControlRequestHeader(const ControlRequestHeader& h,
                                       uint8_t out[kControlRequestHeaderSize]) {
  StoreLe32(out + 0, h.magic);
  StoreLe32(out + 4, h.code);
  StoreLe32(out + 8, h.inputLength);
  StoreLe32(out + 12, h.outputCapacity);
}

// False for a wrong magic or a length past the limit.
inline bool DecodeControlRequestHeader(const uint8_t in[kControlRequestHeaderSize], ControlRequestHeader* h) {
  h->magic = LoadLe32(in + 0);
  h->code = LoadLe32(in + 4);
  h->inputLength = LoadLe32(in + 8);
  h->outputCapacity = LoadLe32(in + 12);
  return h->magic == kControlRequestMagic && h->inputLength <= kControlFrameMaxBuffer &&
         h->outputCapacity <= kControlFrameMaxBuffer;
}

inline void EncodeControlReplyHeader(const ControlReplyHeader& h, uint8_t out[kControlReplyHeaderSize]) {
  StoreLe32(out + 0, h.magic);
  StoreLe32(out + 4, h.result);
  StoreLe32(out + 8, h.bytesReturned);
  StoreLe32(out + 12, h.outputLength);
  StoreLe32(out + 16, h.inputLength);
}

inline bool DecodeControlReplyHeader(const uint8_t in[kControlReplyHeaderSize], ControlReplyHeader* h) {
  h->magic = LoadLe32(in + 0);
  h->result = LoadLe32(in + 4);
  h->bytesReturned = LoadLe32(in + 8);
  h->outputLength = LoadLe32(in + 12);
  h->inputLength = LoadLe32(in + 16);
  return h->magic == kControlReplyMagic && h->outputLength <= kControlFrameMaxBuffer &&
         h->inputLength <= kControlFrameMaxBuffer;
}
