// On-disk dates: a big-endian count of seconds since 1904. HFS stores local
// time as it is; HFS+ stores GMT, shifted to and from local time here so that
// dates in memory are always local. A zero date stays zero.
#pragma once
#include <cstdint>

#include "format/mac_date.h"

MacDate DecodeLocalDate(const uint8_t* src);
void EncodeLocalDate(uint8_t* dst, const MacDate& date);
MacDate DecodeGmtDate(const uint8_t* src);
// Converts a copy; the caller's date stays local.
void EncodeGmtDate(uint8_t* dst, const MacDate& date);
