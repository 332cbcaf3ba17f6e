// The editor's message boxes and limits: every text by its string id, so the GUI
// and `quillfer map` say the same things.
#pragma once
#include <string>

namespace editor {

// Field limits of the link dialog, in characters.
constexpr int kAppNameMaxChars = 32;
constexpr int kExtensionMaxChars = 3;  // without the dot
constexpr int kCodeMaxChars = 4;       // creator and type
// Room the message box gives a title and a text (with the NUL).
constexpr int kMessageTitleRoom = 80;
constexpr int kMessageTextRoom = 280;

// String ids.
enum MessageId : int {
  kMsgMissingNameTitle = 1,
  kMsgMissingName = 2,
  kMsgMissingTypeTitle = 3,
  kMsgMissingType = 4,
  kMsgMissingCreatorTitle = 5,
  kMsgMissingCreator = 6,
  kMsgMissingExtensionTitle = 7,
  kMsgMissingExtension = 8,
  kMsgReplaceTitle = 9,
  kMsgReplace = 10,
  kMsgRemoveTitle = 23,
  kMsgRemove = 24,
  kMsgListFullTitle = 25,
  kMsgListFull = 26,
  kMsgErrorTitle = 29,
  kMsgReadError = 30,
  kMsgWriteError = 32,
  kMsgNotInstalledTitle = 35,
  kMsgNotInstalled = 36,
  kMsgResetTitle = 48,
  kMsgReset = 49,
  kMsgNotRegistered = 3600,
};

// The string of an id, or null when the table has none.
const char* MessageString(int id);

// What a message box shows: the string cut to its room (79 and 279 characters),
// or "Missing title #ID" / "Missing message #ID" when there is none.
std::string MessageTitle(int id);
std::string MessageText(int id);

}  // namespace editor
