// A link as the user types it (the link dialog's four fields and its radio
// buttons, or `quillfer map add`) and the list record made from it.
#pragma once
#include <string>

#include "shared/emap_file.h"

namespace editor {

struct LinkFields {
  std::string appName;
  std::string extension;  // without the dot
  std::string creator;
  std::string type;
  MapDirection direction = MapDirection::Both;
};

enum class LinkField { None, AppName, Extension, Creator, Type };

struct LinkCheck {
  LinkField field = LinkField::None;  // the field to put the focus in
  int titleId = 0;                    // message to show, 0 when the link is whole
  int textId = 0;
};

// What OK in the dialog does: cuts each field to its limit (32, 3, 4, 4) and its
// leading and trailing spaces, then finds the first empty one in the order name,
// extension, creator, type.
LinkCheck CheckLinkFields(LinkFields* fields);

// Characters a field must not hold, beyond emptiness: control characters and bytes
// past ASCII anywhere (the driver widens the codes byte for byte), and in the
// extension a dot or what Windows refuses in a name. Empty when the text is fine,
// else why not.
std::string LinkFieldProblem(LinkField field, const std::string& text);

// The list record: the extension with its dot, creator and type padded with spaces
// to four characters. A one-letter extension is stored as it is, without the space
// that would keep it from ever matching a Windows name.
ExtMapFileEntry MakeLinkEntry(const LinkFields& fields);

// The record's fields as the dialog shows them: trailing spaces cut, no dot.
LinkFields LinkFieldsOf(const ExtMapFileEntry& entry);

}  // namespace editor
