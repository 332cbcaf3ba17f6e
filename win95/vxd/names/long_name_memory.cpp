/*
 * Keeps the full Windows spelling of names that had to be cut, and puts it back when the cut form
 * is listed. RememberLongName files the spelling under the volume handle and a CRC of the stored
 * name. RecallLongName takes the same CRC over the listed name and, on a match, overwrites that
 * name in place. Both share one global ring, which SetUpNames empties.
 */
#include "names/long_name_memory.h"

#include "kernel/ifsmgr_chars.h"
#include "names/windows_names.h"
#include "record/volume_record.h"

LongNameRing LongNameMemory;
ReservedNameSet ReservedNames;

namespace {

constexpr char kPseudoFolderLongName[] = "Resource fork directory";
constexpr char kPseudoFolderShortName[] = "RESOURCE.FRK";

}  // namespace

void SetUpNames() {
  LongNameMemory = LongNameRing{};
  ReservedNames = ReservedNameSet{};
  // BCSToUni answers in bytes, hence the halving: 23 letters give 46 bytes and a length of 23. The
  // terminator is not converted; the reset above leaves a zero unit after the name.
  ReservedNames.longLength = static_cast<uint16_t>(
      BCSToUni(ReservedNames.longName, reinterpret_cast<const uint8_t*>(kPseudoFolderLongName),
               sizeof(kPseudoFolderLongName) - 1, BCS_WANSI) /
      2);
  ReservedNames.shortLength = static_cast<uint16_t>(
      BCSToUni(ReservedNames.shortName, reinterpret_cast<const uint8_t*>(kPseudoFolderShortName),
               sizeof(kPseudoFolderShortName) - 1, BCS_WANSI) /
      2);
}

uint32_t VolumeIdentity(const VolumeRecord* volume) {
  return volume == nullptr ? 0 : volume->volumeHandle;
}

void RememberLongName(const uint16_t* macSide, uint32_t macSideCount, const uint16_t* given,
                      uint32_t givenCount, const VolumeRecord* volume) {
  // 189 units still leave room for the NUL at index 189; a longer name is skipped whole, not cut.
  if (givenCount >= kRememberedNameUnits) return;
  if (LongNameMemory.nextSlot >= kLongNameSlots) LongNameMemory.nextSlot = 0;
  LongNameSlot& slot = LongNameMemory.slots[LongNameMemory.nextSlot];
  slot.volumeIdentity = VolumeIdentity(volume);
  slot.crc = NameCrc16(macSide, macSideCount, nullptr);
  for (uint32_t i = 0; i < givenCount; ++i) slot.name[i] = given[i];
  slot.name[givenCount] = 0;
  LongNameMemory.nextSlot = static_cast<uint16_t>((LongNameMemory.nextSlot + 1) % kLongNameSlots);
}

bool RecallLongName(uint16_t* longName, const VolumeRecord* volume) {
  uint32_t length = 0;
  while (length < kLongNameUnits - 1 && longName[length] != 0) ++length;
  // Taken before the copy below overwrites the listed name.
  const uint16_t crc = NameCrc16(longName, length, nullptr);
  const uint32_t identity = VolumeIdentity(volume);
  for (const LongNameSlot& slot : LongNameMemory.slots) {
    // A slot never written has an empty name; it must not blank a listed name.
    if (slot.name[0] == 0 || slot.volumeIdentity != identity || slot.crc != crc) continue;
    uint32_t i = 0;
    for (; i < kRememberedNameUnits - 1 && slot.name[i] != 0; ++i) longName[i] = slot.name[i];
    longName[i] = 0;
    return true;
  }
  return false;
}
