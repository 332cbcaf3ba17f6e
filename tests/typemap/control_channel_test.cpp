// Device control requests from the editor, as the control procedure hands them over.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shared/control_request.h"
#include "typemap/control_channel.h"
#include "typemap/ext_map.h"

namespace {

bool g_registered = false;
bool g_slotInUse[20] = {};
std::vector<uint32_t> g_slotsAsked;

bool Registered() {
  return g_registered;
}
bool SlotInUse(uint32_t slot) {
  g_slotsAsked.push_back(slot);
  return g_slotInUse[slot];
}

struct Call {
  uint32_t bytesReturned = 0xDEAD;
  std::vector<uint8_t> out;
};

// Sends one request; `outSize` bytes of output room, filled with 0xCC beforehand.
Call Send(std::vector<uint8_t> in, uint32_t outSize, bool withOutput = true, bool withCount = true) {
  Call call;
  call.out.assign(outSize + 8, 0xCC);  // the tail shows writes past the buffer
  DIOCParams p = {};
  p.dwIoControlCode = kQuillferControlCode;
  p.lpvInBuffer = in.empty() ? nullptr : in.data();
  p.cbInBuffer = static_cast<uint32_t>(in.size());
  p.lpvOutBuffer = withOutput ? call.out.data() : nullptr;
  p.cbOutBuffer = withOutput ? outSize : 0;
  p.lpcbBytesReturned = withCount ? &call.bytesReturned : nullptr;
  HandleControlRequest(&p);
  for (uint32_t i = outSize; i < call.out.size(); ++i)
    EXPECT_EQ(call.out[i], 0xCC) << "wrote past the output buffer";
  call.out.resize(outSize);
  return call;
}

// Fills a 6-byte request field from a literal or an array (no NUL needed for six).
template <size_t N>
void Field(char (&to)[6], const char (&from)[N]) {
  std::memset(to, 0, 6);
  std::memcpy(to, from, N < 6 ? N : 6);
}

template <size_t A, size_t B, size_t C>
std::vector<uint8_t> SetEntryBytes(uint16_t index, uint16_t direction, const char (&ext)[A],
                                   const char (&creator)[B], const char (&type)[C]) {
  SetEntryRequest r;
  r.index = index;
  r.direction = direction;
  Field(r.extension, ext);
  Field(r.creator, creator);
  Field(r.type, type);
  std::vector<uint8_t> b(kSetEntryRequestSize);
  EncodeSetEntryRequest(r, b.data());
  return b;
}

std::vector<uint8_t> SetCountBytes(uint16_t count, uint32_t options) {
  std::vector<uint8_t> b(kSetCountAndOptionsRequestSize);
  BuildSetCountAndOptionsRequest(count, options, b.data());
  return b;
}

std::vector<uint8_t> EntryBytes(uint32_t index) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&g_extMap.entries[index]);
  return std::vector<uint8_t>(p, p + sizeof(ExtMapEntry));
}

std::vector<uint8_t> Expected(uint16_t direction, const char* ext6, const char* creator4, const char* type4) {
  std::vector<uint8_t> e(16);
  e[0] = static_cast<uint8_t>(direction);
  e[1] = static_cast<uint8_t>(direction >> 8);
  std::memcpy(e.data() + 2, ext6, 6);
  std::memcpy(e.data() + 8, creator4, 4);
  std::memcpy(e.data() + 12, type4, 4);
  return e;
}

class ControlChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetExtMap();
    g_registered = false;
    std::memset(g_slotInUse, 0, sizeof(g_slotInUse));
    g_slotsAsked.clear();
    SetControlChannelHooks({Registered, SlotInUse});
  }
  void TearDown() override {
    ResetExtMap();
    SetControlChannelHooks({});
  }
};

TEST_F(ControlChannelTest, SetEntryStoresTheLink) {
  struct Case {
    uint16_t index;
    uint16_t direction;
    char ext[6], creator[6], type[6];
    std::vector<uint8_t> expected;
  } cases[] = {
      {0, 2, ".TXT", "ttxt", "TEXT", Expected(2, ".TXT\0 ", "ttxt", "TEXT")},
      {1, 0, ".C", "ABCD", "TEX", Expected(0, ".C\0   ", "ABCD", "TEX ")},  // creator kept whole, type padded
      {249, 1, ".GIF", "8B", "", Expected(1, ".GIF\0 ", "8B  ", "    ")},
      {5, 0x0102, ".H", "A", "B", Expected(0x0102, ".H\0   ", "A   ", "B   ")},  // direction stored as sent
      // Strings without their NUL in the request stay inside the entry's fields.
      {6,
       2,
       {'.', 'A', 'B', 'C', 'D', 'E'},
       {'W', 'X', 'Y', 'Z', 'V', 'U'},
       {'1', '2', '3', '4', '5', '6'},
       Expected(2, ".ABCD\0", "WXYZ", "1234")},
  };
  for (const Case& c : cases) {
    std::memset(&g_extMap.entries[c.index], 0x55, sizeof(ExtMapEntry));
    Call call = Send(SetEntryBytes(c.index, c.direction, c.ext, c.creator, c.type), 0);
    EXPECT_EQ(call.bytesReturned, 0u);
    EXPECT_EQ(EntryBytes(c.index), c.expected) << "index " << c.index;
  }
  EXPECT_EQ(g_extMap.count, 0) << "SetEntry leaves the count alone";
  // The neighbours of a written entry are untouched.
  EXPECT_EQ(EntryBytes(2), std::vector<uint8_t>(16, 0));
}

TEST_F(ControlChannelTest, SetEntryIndexOutOfRangeChangesNothing) {
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(&g_extMap),
                              reinterpret_cast<uint8_t*>(&g_extMap) + sizeof(g_extMap));
  for (uint16_t index : {250, 251, 0xFFFF}) {
    Send(SetEntryBytes(index, 2, ".TXT", "ttxt", "TEXT"), 0);
    std::vector<uint8_t> after(reinterpret_cast<uint8_t*>(&g_extMap),
                               reinterpret_cast<uint8_t*>(&g_extMap) + sizeof(g_extMap));
    EXPECT_EQ(after, before) << index;
  }
}

TEST_F(ControlChannelTest, SetCountAndOptions) {
  Send(SetCountBytes(3, kOptionShowResourceForks | kOptionTruncateLongNames), 0);
  EXPECT_EQ(g_extMap.count, 3);
  EXPECT_EQ(g_extMap.options, 3u);
  Send(SetCountBytes(250, 0), 0);
  EXPECT_EQ(g_extMap.count, 250);
  EXPECT_EQ(g_extMap.options, 0u);
  // A count past the table is ignored whole: neither count nor options change.
  for (uint16_t count : {251, 0xFFFF}) {
    Send(SetCountBytes(count, kOptionShowResourceForks), 0);
    EXPECT_EQ(g_extMap.count, 250);
    EXPECT_EQ(g_extMap.options, 0u);
  }
}

TEST_F(ControlChannelTest, PushedMapServesLookups) {
  Send(SetCountBytes(0, 0), 0);
  Send(SetEntryBytes(0, 1, ".doc", "MSWD", "W8BN"), 0);
  Send(SetEntryBytes(1, 2, ".TXT", "ttxt", "TEXT"), 0);
  Send(SetCountBytes(2, kOptionTruncateLongNames), 0);
  const uint16_t txt[] = {'.', 't', 'x', 't', 0};
  uint8_t creator[4], type[4];
  TypeCreatorForExtension(txt, creator, type);
  EXPECT_EQ(std::memcmp(creator, "ttxt", 4), 0);
  EXPECT_EQ(std::memcmp(type, "TEXT", 4), 0);
  uint16_t ext[kMappedExtensionUnits];
  ASSERT_EQ(ExtensionForMacFile(reinterpret_cast<const uint8_t*>("TEXT"),
                                reinterpret_cast<const uint8_t*>("ttxt"), ext),
            4u);
  EXPECT_EQ(ext[1], 'T');
  EXPECT_TRUE(ExtMapOptionSet(kOptionTruncateLongNames));
}

TEST_F(ControlChannelTest, QueryStatus) {
  std::vector<uint8_t> q(kQueryStatusRequestSize);
  BuildQueryStatusRequest(q.data());
  struct Case {
    bool registered;
    uint32_t expected;
  } cases[] = {{true, kStatusRunning}, {false, kStatusNotRegistered}};
  for (const Case& c : cases) {
    g_registered = c.registered;
    Call call = Send(q, 4);
    EXPECT_EQ(call.bytesReturned, 4u);
    EXPECT_EQ(DecodeControlReply(call.out.data()), c.expected);
  }
  // Without hooks the driver reports itself as not registered.
  SetControlChannelHooks({});
  EXPECT_EQ(DecodeControlReply(Send(q, 4).out.data()), kStatusNotRegistered);
}

TEST_F(ControlChannelTest, QueryStatusWithoutRoomAnswersNothing) {
  std::vector<uint8_t> q(kQueryStatusRequestSize);
  BuildQueryStatusRequest(q.data());
  g_registered = true;
  Call shortOut = Send(q, 3);
  EXPECT_EQ(shortOut.bytesReturned, 0u);
  EXPECT_EQ(shortOut.out, std::vector<uint8_t>(3, 0xCC));
  Call noOut = Send(q, 4, /*withOutput=*/false);
  EXPECT_EQ(noOut.bytesReturned, 0u);
  Send(q, 4, true, /*withCount=*/false);  // no bytes-returned pointer: still answers, no crash
}

TEST_F(ControlChannelTest, QueryVolumeSlot) {
  g_slotInUse[0] = true;
  g_slotInUse[19] = true;
  struct Case {
    uint16_t slot;
    uint32_t expected;
  } cases[] = {{0, 1}, {1, 0}, {19, 1}, {20, 0}, {0xFFFF, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> q(kQueryVolumeSlotRequestSize);
    BuildQueryVolumeSlotRequest(c.slot, q.data());
    Call call = Send(q, 4);
    EXPECT_EQ(DecodeControlReply(call.out.data()), c.expected) << c.slot;
    EXPECT_EQ(call.bytesReturned, 0u) << "the answer is not counted";
  }
  for (uint32_t s : g_slotsAsked) EXPECT_LT(s, 20u);
}

TEST_F(ControlChannelTest, ShortOrMissingInputIsIgnored) {
  g_registered = true;
  struct Case {
    std::vector<uint8_t> full;
  } cases[] = {
      {SetEntryBytes(0, 2, ".TXT", "ttxt", "TEXT")},
      {SetCountBytes(1, 1)},
      {[] {
        std::vector<uint8_t> b(kQueryVolumeSlotRequestSize);
        BuildQueryVolumeSlotRequest(0, b.data());
        return b;
      }()},
  };
  g_slotInUse[0] = true;
  for (const Case& c : cases) {
    std::vector<uint8_t> cut(c.full.begin(), c.full.end() - 1);
    Call call = Send(cut, 4);
    EXPECT_EQ(call.out, std::vector<uint8_t>(4, 0xCC));
  }
  EXPECT_EQ(EntryBytes(0), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(g_extMap.count, 0);
  EXPECT_EQ(g_extMap.options, 0u);
  // One byte, no buffer at all, an unknown sub-command, a missing parameter block.
  for (const std::vector<uint8_t>& in :
       {std::vector<uint8_t>{0x03}, std::vector<uint8_t>{}, std::vector<uint8_t>{0x04, 0x10, 0, 0}}) {
    Call call = Send(in, 4);
    EXPECT_EQ(call.bytesReturned, 0u);
    EXPECT_EQ(call.out, std::vector<uint8_t>(4, 0xCC));
  }
  HandleControlRequest(nullptr);
}

TEST_F(ControlChannelTest, BytesReturnedIsClearedFirst) {
  Call call = Send(SetCountBytes(1, 0), 0);
  EXPECT_EQ(call.bytesReturned, 0u);
}

}  // namespace
