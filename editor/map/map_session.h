// What the editor does with the map, without any window: start-up, the checks
// behind the link dialog's OK, and every change (saved and pushed at once). The
// GUI shows the messages these name and draws the list; it decides nothing.
#pragma once
#include <string>

#include "map/driver_channel.h"
#include "map/link_fields.h"
#include "shared/emap_file.h"

namespace editor {

// Makes the configuration folder and the folders above it, as the editor's Windows
// directory always exists.
void MakeConfigFolder();

// What start-up has to tell the user, in the order it is shown.
struct StartReport {
  MessagePair driver = {0, 0};  // the not-installed message, {0, 0} when the driver runs
  bool factoryLoaded = false;   // MAC_EMAP.CFG missing or unusable: the factory map, saved and pushed
  bool readError = false;       // missing or unusable: 29/30
  bool saved = true;            // the factory map was written
};

// What OK in the link dialog leads to.
struct DialogCheck {
  LinkCheck missing;  // an empty field: its message and focus
  LinkField badField = LinkField::None;
  std::string problem;        // a field with characters a link cannot hold
  bool asksReplace = false;   // the link replaces others: ask 9/10 first
  ExtMapFileEntry link = {};  // the record to insert when all is well
};
DialogCheck CheckDialogOk(LinkFields* fields, const ExtMapFile& list);

class MapSession {
 public:
  // mapPath and devicePath default to MapFilePath() and the control device.
  explicit MapSession(std::string mapPath = "", std::string devicePath = "");

  // Opens and asks the driver, then loads MAC_EMAP.CFG; an unusable file gives
  // the factory map, saved and pushed.
  StartReport Start();

  const ExtMapFile& map() const { return map_; }
  const std::string& mapPath() const { return mapPath_; }
  bool driverOpen() const { return channel_.IsOpen(); }
  bool ListFull() const { return map_.count >= kExtMapMaxLinks; }

  // Every change below saves and pushes; false means the save failed (29/32).
  // The map in memory stays changed and is still sent.
  bool Push();

  // The record a new link starts from: extension "." only, direction Both, type
  // TEXT and no creator, or the creator and type of a dropped file.
  static ExtMapFileEntry NewLinkRecord(const std::string& creator = "", const std::string& type = "TEXT");

  // Inserts (removing the links it replaces) and pushes; the row it now stands
  // at, or -1 when the list is full.
  int Add(const ExtMapFileEntry& link, bool* saved);

  // Editing takes the row out of the list; the dialog's result (or the kept copy
  // after Cancel) goes back in with FinishEdit, which pushes.
  bool BeginEdit(int row, ExtMapFileEntry* copy);
  int FinishEdit(const ExtMapFileEntry& link, bool* saved);

  // Removes a row and pushes; false when there is no such row.
  bool Remove(int row, bool* saved);

  // Flips one option bit and pushes; the bit's new state.
  bool ToggleOption(ExtMapOptions bit, bool* saved);

  // The factory map, pushed, then saved once more; false when a save failed.
  bool RestoreFactory(const std::string& defaultsPath = "");

 private:
  std::string mapPath_;
  std::string devicePath_;
  ExtMapFile map_;
  DriverChannel channel_;
};

// Pads creator and type with spaces to four characters, as the record keeps them.
void PadCodes(ExtMapFileEntry* e);

}  // namespace editor
