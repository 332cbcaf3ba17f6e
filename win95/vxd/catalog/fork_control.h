// The record through which an open fork, or a folder listing, is worked on.
// One lives in every open-file slot and one in every find handle.
#pragma once
#include <cstdint>

#include "format/records.h"

struct VolumeRecord;

struct ForkControl {
  CatalogEntry entry;    // the file's catalog record; in the directory role the entry last returned
  VolumeRecord* volume;  // null marks a free slot
  union {
    // Fork role.
    struct {
      uint32_t spare;     // cleared when the fork is opened
      uint32_t position;  // byte offset of the next read or write
      ForkInfo* fork;     // entry.file.dataFork or entry.file.resourceFork
      uint8_t forkKind;   // kDataForkType or kResourceForkType
      uint8_t isOpen;
      uint8_t recordDirty;  // the catalog record must be written back
      uint8_t modified;     // data written: set the content-modification date at flush
      uint8_t writable;     // the volume was writable when the fork was opened
    };
    // Directory role.
    struct {
      uint32_t entryOrdinal;  // number (from 1) of the last entry returned; 0 before the first
      uint32_t hintNode;      // catalog node of the last visited record; 0: no hint
      uint16_t hintIndex;
      uint32_t directoryID;  // the folder being listed
    };
  };
  // Owned by the front end.
  uint16_t generation;
  uint32_t owner;
};
