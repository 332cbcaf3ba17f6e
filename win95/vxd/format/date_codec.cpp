/*
 * Moves dates between four disk bytes and MacDate, adding a time zone shift for HFS+.
 */
#include "format/date_codec.h"

#include "format/endian.h"

MacDate DecodeLocalDate(const uint8_t* src) {
  return SecondsToMacDate(ReadBE32(src));
}

void EncodeLocalDate(uint8_t* dst, const MacDate& date) {
  WriteBE32(dst, MacDateToSeconds(date));
}

MacDate DecodeGmtDate(const uint8_t* src) {
  MacDate date = SecondsToMacDate(ReadBE32(src));
  GmtToLocal(&date);
  return date;
}

void EncodeGmtDate(uint8_t* dst, const MacDate& date) {
  MacDate gmt = date;
  // The shift works on the MacDate, so it precedes the conversion to seconds.
  LocalToGmt(&gmt);
  WriteBE32(dst, MacDateToSeconds(gmt));
}
