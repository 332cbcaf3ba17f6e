// Registration with the I/O Supervisor: the driver registration packet and
// IOS_Register. The rest of IOS's interface is in kernel/ios.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Asynchronous event routine named in the packet; IOS calls it with an event packet (AEP).
using DrpEventRoutine = void (*)(void* aep);

// The driver registration packet, byte-packed. On the 32-bit platform the two
// pointers are 4 bytes and the packet is 56 bytes; on a 64-bit host they widen.
#pragma pack(push, 1)
struct DRP {
  char DRP_eyecatch_str[8];
  uint32_t DRP_LGN;  // load group mask
  DrpEventRoutine DRP_aer;
  void* DRP_ilb;  // the linkage block IOS fills in
  char DRP_ascii_name[16];
  uint8_t DRP_revision;
  uint32_t DRP_feature_code;
  uint16_t DRP_if_requirements;
  uint8_t DRP_bus_type;
  uint16_t DRP_reg_result;  // written by IOS
  uint32_t DRP_reference_data;
  uint8_t DRP_reserved1[2];
  uint32_t DRP_reserved2;
};
#pragma pack(pop)
static_assert(sizeof(DRP) == 48 + 2 * sizeof(void*));
static_assert(offsetof(DRP, DRP_ascii_name) == 12 + 2 * sizeof(void*));

// Registers the driver with IOS, which fills the linkage block the packet points
// at. The answer is 0 when IOS took the packet.
uint32_t IOS_Register(void* drp);
