/*
 * Holds the map in memory and takes changes along one path: alter map_, then Push, which saves it
 * and sends it when the driver is open. Start comes first, as it opens the driver and fills the
 * map, which is empty until then. BeginEdit changes the map without a push and relies on
 * FinishEdit to follow. CheckDialogOk and PadCodes work only on what the caller passes.
 */
#include "map/map_session.h"

#include <sys/stat.h>

#include <cstring>

#include "map/map_file.h"
#include "shared/ext_map_links.h"

namespace editor {

void MakeConfigFolder() {
  const std::string dir = ConfigFolder();
  // Each slash after the first character ends a folder to make: "/a/b/" makes "/a", then "/a/b".
  // Without the trailing slash the last folder would be left out. mkdir fails on a folder that
  // exists, and that result is ignored.
  for (size_t at = 1; at < dir.size(); ++at)
    if (dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0755);
}

DialogCheck CheckDialogOk(LinkFields* fields, const ExtMapFile& list) {
  DialogCheck r;
  r.missing = CheckLinkFields(fields);
  if (r.missing.textId != 0) return r;
  // Characters the driver would widen wrongly, or an extension Windows cannot match.
  const struct {
    LinkField field;
    const std::string& text;
  } checks[] = {{LinkField::AppName, fields->appName},
                {LinkField::Extension, fields->extension},
                {LinkField::Creator, fields->creator},
                {LinkField::Type, fields->type}};
  for (const auto& c : checks) {
    r.problem = LinkFieldProblem(c.field, c.text);
    if (!r.problem.empty()) {
      r.badField = c.field;
      return r;
    }
  }
  r.link = MakeLinkEntry(*fields);
  r.asksReplace = FindReplacedLink(list, r.link) >= 0;
  return r;
}

void PadCodes(ExtMapFileEntry* e) {
  for (char* code : {e->creator, e->type}) {
    uint32_t n = ExtMapFieldLength(code, kExtMapEntryStringSize);
    if (n > 4) n = 4;
    // "PDF" has length 3, so one space goes in at index 3; an empty code becomes four spaces.
    std::memset(code + n, ' ', 4 - n);
    code[4] = '\0';
  }
}

MapSession::MapSession(std::string mapPath, std::string devicePath)
    : mapPath_(mapPath.empty() ? MapFilePath() : std::move(mapPath)), devicePath_(std::move(devicePath)) {
  ResetExtMapFile(&map_);
}

StartReport MapSession::Start() {
  StartReport r;
  if (channel_.OpenDriver(devicePath_)) {
    r.driver = NotRunningMessage(channel_.CheckDriver());
  } else {
    r.driver = NotRunningMessage(DriverState::NotRunning);
  }
  // Must precede the load, because LoadMapFile writes an empty map when it finds no usable file.
  MakeConfigFolder();
  if (LoadMapFile(mapPath_, &map_) == 0) return r;
  LoadFactoryDefaults(&map_);
  r.factoryLoaded = true;
  r.readError = true;
  r.saved = Push();
  return r;
}

bool MapSession::Push() {
  return PushMap(mapPath_, map_, &channel_).saved;
}

ExtMapFileEntry MapSession::NewLinkRecord(const std::string& creator, const std::string& type) {
  ExtMapFileEntry e = {};
  e.extension[0] = '.';
  std::strncpy(e.creator, creator.c_str(), 4);
  std::strncpy(e.type, type.c_str(), 4);
  e.direction = static_cast<uint16_t>(MapDirection::Both);
  return e;
}

int MapSession::Add(const ExtMapFileEntry& link, bool* saved) {
  const int row = InsertLink(&map_, link);
  *saved = Push();
  return row;
}

// The row is copied before RemoveLink takes it out. After Cancel the copy must still go back
// through FinishEdit, or the next push writes the list without it.
bool MapSession::BeginEdit(int row, ExtMapFileEntry* copy) {
  if (row < 0 || row >= map_.count) return false;
  *copy = map_.entries[row];
  RemoveLink(&map_, static_cast<uint32_t>(row));
  return true;
}

int MapSession::FinishEdit(const ExtMapFileEntry& link, bool* saved) {
  return Add(link, saved);
}

bool MapSession::Remove(int row, bool* saved) {
  if (row < 0 || row >= map_.count) return false;
  RemoveLink(&map_, static_cast<uint32_t>(row));
  *saved = Push();
  return true;
}

bool MapSession::ToggleOption(ExtMapOptions bit, bool* saved) {
  map_.options ^= bit;
  *saved = Push();
  return (map_.options & bit) != 0;
}

bool MapSession::RestoreFactory(const std::string& defaultsPath) {
  LoadFactoryDefaults(&map_, defaultsPath);
  // Kept in a variable so that the second save runs even when the first failed.
  const bool pushed = Push();
  // Saved once more, as the reset's last step.
  return SaveMapFile(mapPath_, map_) == 0 && pushed;
}

}  // namespace editor
