// Every message box of the editor goes through here: title and text by string id,
// and one answer. Tests put their own handler in the way of the real boxes.
#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace editorgui {

enum class BoxStyle { Exclamation, Error, YesNo };

// Shows the box (owner may be null) and answers true unless the user chose No.
bool ShowMessage(QWidget* owner, int titleId, int textId, BoxStyle style = BoxStyle::Exclamation);
// The same for a text of our own that has no string id.
bool ShowText(QWidget* owner, const QString& title, const QString& text, BoxStyle style);

// What a handler is given; it returns the answer instead of a box being shown.
struct MessageCall {
  QWidget* owner;
  int titleId;  // 0 for ShowText
  int textId;
  BoxStyle style;
  QString title;
  QString text;
};
using MessageHandler = std::function<bool(const MessageCall&)>;
// Replaces the boxes (an empty handler brings them back).
void SetMessageHandler(MessageHandler handler);

}  // namespace editorgui
