// Primitive operations on the records of one raw node: the offset table at the
// node's end, free space, insertion and removal. They keep numRecords in the
// node bytes (offset 10) up to date; callers keep their decoded descriptor in step.
#pragma once
#include <cstdint>

uint16_t RecordOffset(const uint8_t* node, uint16_t index, uint16_t nodeSize);
void SetRecordOffset(uint8_t* node, uint16_t index, uint16_t nodeSize, uint16_t value);
// entry index+1 - entry index (16-bit arithmetic).
uint16_t RecordSizeAt(const uint8_t* node, uint16_t index, uint16_t nodeSize);
// Room for one more record if the last k records were moved out; keeps room
// for its offset entry and a padding byte. 0 when the node is inconsistent.
uint16_t SpaceForRecord(const uint8_t* node, uint16_t k, uint16_t nodeSize);
// Places length bytes at index (padded to even). Returns false, and nothing
// happens, when index > numRecords, when the offset table is out of order or
// outside the node, or when the record would not fit (callers check
// SpaceForRecord first; this only keeps a bad node from being overrun).
bool InsertIntoNode(uint8_t* node, uint16_t index, const uint8_t* data, uint16_t length, uint16_t nodeSize);
// Returns false, and nothing happens, at an index not below numRecords or on
// an offset table that is out of order or outside the node.
bool RemoveFromNode(uint8_t* node, uint16_t index, uint16_t nodeSize);
