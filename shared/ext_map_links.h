// The editor's list of links: its order and the rule by which a new link replaces
// old ones. The list is an ExtMapFile's entries and count, always kept sorted.
#pragma once
#include <cstdint>
#include <cstring>

#include "shared/emap_file.h"

// Byte-string comparison of two fixed fields, ending at the first NUL.
inline int CompareLinkField(const char* a, const char* b, uint32_t fieldSize) {
  return std::strncmp(a, b, fieldSize);
}

// Sort order: extension (dot included, case significant), direction, application name,
// type, creator. Negative, zero or positive like strcmp.
inline int LinkOrder(const ExtMapFileEntry& a, const ExtMapFileEntry& b) {
  if (int c = CompareLinkField(a.extension, b.extension, sizeof(a.extension))) return c;
  if (a.direction != b.direction) return a.direction < b.direction ? -1 : 1;
  if (int c = CompareLinkField(a.appName, b.appName, sizeof(a.appName))) return c;
  if (int c = CompareLinkField(a.type, b.type, sizeof(a.type))) return c;
  return CompareLinkField(a.creator, b.creator, sizeof(a.creator));
}

inline bool LinkServesMacToPc(uint16_t d) {
  return d == static_cast<uint16_t>(MapDirection::MacToPc) || d == static_cast<uint16_t>(MapDirection::Both);
}
inline bool LinkServesPcToMac(uint16_t d) {
  return d == static_cast<uint16_t>(MapDirection::PcToMac) || d == static_cast<uint16_t>(MapDirection::Both);
}

// True when adding `added` removes `existing`: the two would both name the same Mac
// type and creator, or both type the same extension.
inline bool LinkReplaces(const ExtMapFileEntry& added, const ExtMapFileEntry& existing) {
  bool sameCodes = CompareLinkField(added.creator, existing.creator, sizeof(added.creator)) == 0 &&
                   CompareLinkField(added.type, existing.type, sizeof(added.type)) == 0;
  bool sameExtension = CompareLinkField(added.extension, existing.extension, sizeof(added.extension)) == 0;
  bool naming = LinkServesMacToPc(added.direction) && LinkServesMacToPc(existing.direction) && sameCodes;
  bool typing = LinkServesPcToMac(added.direction) && LinkServesPcToMac(existing.direction) && sameExtension;
  return naming || typing;
}

// Direction of the first link that InsertLink would replace, or -1.
inline int FindReplacedLink(const ExtMapFile& list, const ExtMapFileEntry& link) {
  for (uint32_t i = 0; i < list.count && i < kExtMapMaxLinks; ++i)
    if (LinkReplaces(link, list.entries[i])) return list.entries[i].direction;
  return -1;
}

inline void RemoveLink(ExtMapFile* list, uint32_t index) {
  if (index >= list->count || index >= kExtMapMaxLinks) return;
  std::memmove(&list->entries[index], &list->entries[index + 1],
               (list->count - index - 1) * sizeof(ExtMapFileEntry));
  --list->count;
  std::memset(&list->entries[list->count], 0, sizeof(ExtMapFileEntry));
}

// Removes the links the new one replaces, then puts it in its sorted place. Returns
// its index, or -1 when the list is still full after the removals.
inline int InsertLink(ExtMapFile* list, const ExtMapFileEntry& link) {
  if (list->count > kExtMapMaxLinks) list->count = kExtMapMaxLinks;
  for (uint32_t i = 0; i < list->count;) {
    if (LinkReplaces(link, list->entries[i]))
      RemoveLink(list, i);
    else
      ++i;
  }
  if (list->count >= kExtMapMaxLinks) return -1;
  uint32_t at = 0;
  while (at < list->count && LinkOrder(list->entries[at], link) <= 0) ++at;
  std::memmove(&list->entries[at + 1], &list->entries[at], (list->count - at) * sizeof(ExtMapFileEntry));
  list->entries[at] = link;
  ++list->count;
  return static_cast<int>(at);
}
