/*
 * Converts a link between typed text and the fixed-size list record, in both directions. Text goes
 * first through CheckLinkFields, which trims it in place, then through LinkFieldProblem for its
 * characters, and last through MakeLinkEntry, which cuts what is too long but rejects nothing.
 * LinkFieldsOf goes the other way and drops the padding and the dot.
 */
#include "map/link_fields.h"

#include <algorithm>
#include <cstring>

#include "map/map_messages.h"

namespace editor {
namespace {

// The cut comes before the trimming, so leading spaces use up room: with limit 4, " ABCD" becomes
// " ABC" and then "ABC". Spaces alone give an empty string, which CheckLinkFields reports as
// missing.
std::string Trimmed(std::string s, size_t limit) {
  if (s.size() > limit) s.resize(limit);
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

std::string FieldText(const char* field, uint32_t size) {
  std::string s(field, ExtMapFieldLength(field, size));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

}  // namespace

LinkCheck CheckLinkFields(LinkFields* f) {
  f->appName = Trimmed(f->appName, kAppNameMaxChars);
  f->extension = Trimmed(f->extension, kExtensionMaxChars);
  f->creator = Trimmed(f->creator, kCodeMaxChars);
  f->type = Trimmed(f->type, kCodeMaxChars);
  if (f->appName.empty()) return {LinkField::AppName, kMsgMissingNameTitle, kMsgMissingName};
  if (f->extension.empty()) return {LinkField::Extension, kMsgMissingExtensionTitle, kMsgMissingExtension};
  if (f->creator.empty()) return {LinkField::Creator, kMsgMissingCreatorTitle, kMsgMissingCreator};
  if (f->type.empty()) return {LinkField::Type, kMsgMissingTypeTitle, kMsgMissingType};
  return {};
}

std::string LinkFieldProblem(LinkField field, const std::string& text) {
  // Unsigned, so bytes from 0x80 up compare as large values and are refused. NUL is refused before
  // strchr, which would match it with the end of its set.
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return "only printable ASCII characters";
    if (field == LinkField::Extension && std::strchr(". \"*/:<>?\\|", c) != nullptr)
      return std::string("'") + static_cast<char>(c) + "' cannot be in an extension";
  }
  return "";
}

ExtMapFileEntry MakeLinkEntry(const LinkFields& f) {
  // Zeroed first because the copies below add no terminator; bytes that a short name or extension
  // leaves unused stay NUL.
  ExtMapFileEntry e = {};
  std::memcpy(e.appName, f.appName.data(), std::min<size_t>(f.appName.size(), kAppNameMaxChars));
  const std::string ext = "." + f.extension.substr(0, kExtensionMaxChars);
  std::memcpy(e.extension, ext.data(), ext.size());
  std::string creator = f.creator.substr(0, kCodeMaxChars);
  std::string type = f.type.substr(0, kCodeMaxChars);
  creator.resize(kCodeMaxChars, ' ');
  type.resize(kCodeMaxChars, ' ');
  std::memcpy(e.creator, creator.data(), kCodeMaxChars);
  std::memcpy(e.type, type.data(), kCodeMaxChars);
  e.direction = static_cast<uint16_t>(f.direction);
  return e;
}

LinkFields LinkFieldsOf(const ExtMapFileEntry& e) {
  LinkFields f;
  f.appName = std::string(e.appName, ExtMapFieldLength(e.appName, sizeof e.appName));
  f.extension = FieldText(e.extension, sizeof e.extension);
  if (!f.extension.empty() && f.extension[0] == '.') f.extension.erase(0, 1);
  f.creator = FieldText(e.creator, sizeof e.creator);
  f.type = FieldText(e.type, sizeof e.type);
  f.direction = e.direction <= 2 ? static_cast<MapDirection>(e.direction) : MapDirection::Both;
  return f;
}

}  // namespace editor
