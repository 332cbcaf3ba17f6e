// Names that live while the driver runs: the full Windows names of the last 25 names
// cut to fit a volume, and the two names of the resource-fork pseudo folder.
#pragma once
#include <cstdint>

struct VolumeRecord;

constexpr uint32_t kLongNameSlots = 25;
// A remembered name: at most 189 units and a NUL.
constexpr uint32_t kRememberedNameUnits = 190;

struct LongNameSlot {
  uint32_t volumeIdentity;  // the volume's handle: slot and generation tell mounted volumes apart
  uint16_t crc;             // NameCrc16 of the name as stored on the Mac side
  uint16_t name[kRememberedNameUnits];
};

// A ring: the 26th remembered name replaces the first.
struct LongNameRing {
  LongNameSlot slots[kLongNameSlots];
  uint16_t nextSlot;  // 0-24
};

extern LongNameRing LongNameMemory;

// The pseudo folder's names, converted once at driver start.
struct ReservedNameSet {
  uint16_t longName[24];  // "Resource fork directory"
  uint16_t longLength;
  uint16_t shortName[13];  // "RESOURCE.FRK"
  uint16_t shortLength;
};

extern ReservedNameSet ReservedNames;

// Name set-up at driver start: clears LongNameMemory, builds ReservedNames.
void SetUpNames();

// The identity that keys LongNameMemory.
uint32_t VolumeIdentity(const VolumeRecord* volume);

// Remembers given (givenCount units) as the Windows name of the Mac-side name
// (macSideCount units). Names above 189 units are not remembered.
void RememberLongName(const uint16_t* macSide, uint32_t macSideCount, const uint16_t* given,
                      uint32_t givenCount, const VolumeRecord* volume);

// Replaces the NUL-terminated long name (kLongNameUnits units) of a listed entry by
// the remembered name of the first slot with this volume and the same CRC. Returns
// true when it did.
bool RecallLongName(uint16_t* longName, const VolumeRecord* volume);
