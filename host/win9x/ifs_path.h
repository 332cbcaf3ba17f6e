// Paths inside a volume as front ends write them ("/Folder/File.txt", UTF-8,
// either slash) and as IFSMgr hands them to a driver: parsed paths of UTF-16
// elements, lengths in bytes counting the length fields themselves.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/ifsmgr.h"

namespace win9x {

// UTF-8 to UTF-16; a byte that does not start a valid sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Longest element IFSMgr passes: a 255-unit name and a four-unit extension.
constexpr size_t kMaxPathElementUnits = 259;
// Longest whole path in UTF-16 units, as IFSMgr limits it.
constexpr size_t kMaxPathUnits = 1024;

// Splits a volume path into its elements the way IFSMgr canonicalises a path
// before it reaches a driver: "/" and "\" both separate, empty and "." elements
// are dropped, ".." removes the element before it (never above the root).
std::vector<std::u16string> SplitVolumePath(std::string_view path);

// True when the element holds "*" or "?".
bool ElementHasWildcards(std::u16string_view element);

// True when the element is a valid 8.3 name: a base of 1 to 8 and an extension
// of 0 to 3 characters DOS takes in names, upper case, one dot at most.
bool IsDosName(std::u16string_view element);

// IFSMgr's long-name bits (both, as it sets them for Win32 requests).
constexpr uint32_t kLongNameBits = 0x04000000 | 0x20000000;

// A parsed path in storage of its own. The buffer ends with an element of length
// 0 after the last real one, so a reader that walks one element too far stops.
class ParsedPathBuffer {
 public:
  ParsedPathBuffer() { Build({}); }
  explicit ParsedPathBuffer(const std::vector<std::u16string>& elements) { Build(elements); }

  // False when an element or the whole path is longer than IFSMgr allows.
  bool ok() const { return ok_; }
  ParsedPath* path() { return reinterpret_cast<ParsedPath*>(storage_.data()); }
  // The last element, NUL-terminated (what ir_uFName carries); empty for the root.
  const char16_t* lastName() const { return lastName_.c_str(); }
  bool empty() const { return elementCount_ == 0; }
  // The IFSMgr wildcard bits for the last element: 0x80000000 when it holds "*"
  // or "?", with 0x40000000 added for "*".
  uint32_t wildcardBits() const { return wildcardBits_; }
  // The name bits IFSMgr puts in the upper half of ir_attr for the last element:
  // the wildcard bits, and the long-name bits unless it is a valid 8.3 name
  // (which the driver then matches against short names only). A pattern is
  // always a long name, as the Win32 find calls match long names.
  uint32_t nameBits() const;

 private:
  void Build(const std::vector<std::u16string>& elements);

  std::vector<uint16_t> storage_;
  std::u16string lastName_;
  size_t elementCount_ = 0;
  uint32_t wildcardBits_ = 0;
  bool ok_ = true;
};

}  // namespace win9x
