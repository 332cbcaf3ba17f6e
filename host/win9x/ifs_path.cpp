// Volume paths to IFSMgr parsed paths, and the UTF-8/UTF-16 conversions the
// front ends need on the way in and out.
#include "win9x/ifs_path.h"

namespace win9x {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Writes 1 to 4 bytes by size, six bits to each continuation byte: U+20AC becomes E2 82 AC.
// Surrogates are not tested here; Utf16ToUtf8 replaces unpaired ones first.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Above U+FFFF the value less 0x10000 is split into two ten-bit halves: U+1F600 leaves 0xF600,
// giving D83D and DE00.
void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
  }
}

// Decodes one UTF-8 sequence at text[*i]; advances *i past it, or by one byte
// for a malformed sequence (overlong forms and surrogates count as malformed).
char32_t NextUtf8(std::string_view text, size_t* i) {
  // The cast keeps bytes from 0x80 up from turning negative where char is signed. The caller must
  // ensure *i is inside the text.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(*i);
  size_t need = 0;
  char32_t c = 0;
  // Smallest code point that needs this sequence length; a smaller result is an overlong form.
  char32_t min = 0;
  if (lead < 0x80) {
    ++*i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    need = 1, c = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 2, c = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 3, c = lead & 0x07, min = 0x10000;
  } else {
    ++*i;
    return kReplacement;
  }
  // The sequence would run past the end. Only the lead is consumed, so a final E2 82 gives two
  // U+FFFD, one for each byte.
  if (*i + need >= text.size()) {
    ++*i;
    return kReplacement;
  }
  for (size_t k = 1; k <= need; ++k) {
    if ((byte(*i + k) & 0xC0) != 0x80) {
      ++*i;
      return kReplacement;
    }
    c = (c << 6) | (byte(*i + k) & 0x3F);
  }
  // C0 AF decodes to 0x2F, below the minimum of 0x80, and is refused, so an overlong slash does
  // not turn into a separator within an element.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++*i;
    return kReplacement;
  }
  *i += need + 1;
  return c;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Enough for the whole result: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) AppendUtf16(NextUtf8(text, &i), &out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // D83D DE00 joins to 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and the extra step of i skips
    // the low half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00), &out);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(u, &out);
    }
  }
  return out;
}

// Splitting comes before decoding, which works because the bytes of "/" and "\" do not occur
// inside a multi-byte UTF-8 sequence. "/a/./b/../c" gives "a" and "c".
std::vector<std::u16string> SplitVolumePath(std::string_view path) {
  std::vector<std::u16string> elements;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!elements.empty()) elements.pop_back();
    } else if (!part.empty() && part != ".") {
      elements.push_back(Utf8ToUtf16(part));
    }
    start = end + 1;
  }
  return elements;
}

bool ElementHasWildcards(std::u16string_view element) {
  return element.find_first_of(u"*?") != std::u16string_view::npos;
}

// For "Folder" and "A.TXT" the lengths are 14 and 12 bytes, the total is 4 + 14 + 12 = 30, and the
// last element starts at byte 18.
void ParsedPathBuffer::Build(const std::vector<std::u16string>& elements) {
  size_t units = 0;
  for (const auto& e : elements) {
    if (e.size() > kMaxPathElementUnits) ok_ = false;
    units += e.size() + 1;
  }
  if (units > kMaxPathUnits) ok_ = false;
  if (!ok_) {
    // A path that is too long leaves a root path here, so callers must test ok() before sending
    // it, or the request would name the root.
    storage_.assign(4, 0);
    storage_[0] = storage_[1] = 4;
    return;
  }

  // Two length fields, each element's length and units, then the length-0 stop.
  storage_.clear();
  storage_.reserve(2 + units + 2);
  storage_.push_back(0);
  storage_.push_back(0);
  // Byte offset of the last element; it stays 4 for the root and for a single element.
  uint16_t prefix = 4;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i + 1 == elements.size()) prefix = static_cast<uint16_t>(storage_.size() * 2);
    storage_.push_back(static_cast<uint16_t>(2 + 2 * elements[i].size()));
    for (char16_t u : elements[i]) storage_.push_back(u);
  }
  // Taken before the two closing zeros are added, so the total leaves them out.
  storage_[0] = static_cast<uint16_t>(storage_.size() * 2);
  storage_[1] = prefix;
  storage_.push_back(0);
  storage_.push_back(0);

  elementCount_ = elements.size();
  lastName_ = elements.empty() ? std::u16string() : elements.back();
  wildcardBits_ = 0;
  if (!elements.empty() && ElementHasWildcards(elements.back())) {
    wildcardBits_ = 0x80000000u;
    if (elements.back().find(u'*') != std::u16string::npos) wildcardBits_ |= 0x40000000u;
  }
}

// Lower case fails, so "Readme.txt" counts as a long name. A second dot lands in the extension,
// where it is not an allowed character.
bool IsDosName(std::u16string_view element) {
  const auto allowed = [](char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
    return std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
  };
  const size_t dot = element.find(u'.');
  const std::u16string_view base = element.substr(0, dot);
  const std::u16string_view extension =
      dot == std::u16string_view::npos ? std::u16string_view() : element.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  if (dot != std::u16string_view::npos && extension.empty()) return false;  // "NAME." is not as typed
  for (char16_t c : base)
    if (!allowed(c)) return false;
  for (char16_t c : extension)
    if (!allowed(c)) return false;
  return true;
}

// "README.TXT" gives 0, "Readme.txt" 0x24000000 and "*" 0xE4000000.
uint32_t ParsedPathBuffer::nameBits() const {
  if (elementCount_ == 0) return kLongNameBits;
  if (wildcardBits_ != 0 || !IsDosName(lastName_)) return wildcardBits_ | kLongNameBits;
  return 0;
}

}  // namespace win9x
