/*
 * Looks up message texts by id and fits them to the room of a message box. MessageTitle and
 * MessageText both go through Loaded, which asks MessageString for the text; they differ only in
 * the room and in the wording for an unknown id. MessageString returns pointers to string
 * literals, so they stay valid for the whole run and are not to be freed.
 */
#include "map/map_messages.h"

namespace editor {
namespace {

struct Entry {
  int id;
  const char* text;
};

// Rows may stand in any order and ids may have gaps, such as 49 to 3600, because the lookup
// compares ids and does not index. An id entered twice would give its first row.
const Entry kStrings[] = {
    {kMsgMissingNameTitle, "Missing component"},
    {kMsgMissingName, "You must enter an application name."},
    {kMsgMissingTypeTitle, "Missing component"},
    {kMsgMissingType, "You must enter a file type."},
    {kMsgMissingCreatorTitle, "Missing component"},
    {kMsgMissingCreator, "You must enter a Macintosh creator type."},
    {kMsgMissingExtensionTitle, "Missing component"},
    {kMsgMissingExtension, "You must enter a filename extension."},
    {kMsgReplaceTitle, "Confirm action."},
    {kMsgReplace,
     "Adding this link will cause one or more of your existing links to be replaced.  Are you sure you want "
     "to "
     "do this?"},
    {kMsgRemoveTitle, "Remove extension mapping"},
    {kMsgRemove, "Are you sure you wish to remove this extension mapping?"},
    {kMsgListFullTitle, "Can not add new extension."},
    {kMsgListFull, "You can not add a new extension mapping.  The list is full."},
    {kMsgErrorTitle, "Error!"},
    {kMsgReadError,
     "An error was encountered while reading in the configuration file.  Your settings have been restored to "
     "defaults."},
    {kMsgWriteError, "An error was encountered while writing the mapping configuration file."},
    {kMsgNotInstalledTitle, "Quillferer 98 not installed."},
    {kMsgNotInstalled,
     "Quillferer 98 is not currently installed and running.  You will be unable to use files on Macintosh "
     "disks."},
    {kMsgResetTitle, "Confirm action."},
    {kMsgReset,
     "This will cause all extension mappings to be reset to factory defaults.  Any extension mappings you "
     "added "
     "will be deleted.  Are you sure?"},
    {kMsgNotRegistered,
     "ERROR TYPE #NI-001!!  Quillferer 98 was loaded, but could not install!  Please consult your user "
     "manual "
     "for more information."},
};

std::string Loaded(int id, int room, const char* missing) {
  const char* text = MessageString(id);
  // An unknown id still yields visible text: MessageTitle(11) gives "Missing title #11".
  if (text == nullptr) return missing + std::to_string(id);
  std::string s(text);
  // One place is left for the NUL, so room 80 keeps at most 79 characters.
  if (s.size() > static_cast<size_t>(room - 1)) s.resize(room - 1);
  return s;
}

}  // namespace

const char* MessageString(int id) {
  for (const Entry& e : kStrings)
    if (e.id == id) return e.text;
  return nullptr;
}

std::string MessageTitle(int id) {
  return Loaded(id, kMessageTitleRoom, "Missing title #");
}

std::string MessageText(int id) {
  return Loaded(id, kMessageTextRoom, "Missing message #");
}

}  // namespace editor
