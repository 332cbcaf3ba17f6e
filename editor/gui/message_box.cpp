/*
 * Funnels both kinds of message into one call record, which goes to the installed handler or,
 * without one, to a modal QMessageBox. The handler is shared by the whole process.
 */
#include "gui/message_box.h"

#include <QMessageBox>

#include "map/map_messages.h"

namespace editorgui {
namespace {

MessageHandler& Handler() {
  // Created on first use, so it is ready however early a message is shown.
  static MessageHandler handler;
  return handler;
}

bool Show(const MessageCall& call) {
  if (Handler()) return Handler()(call);
  QMessageBox box(
      call.style == BoxStyle::Error ? QMessageBox::Critical : QMessageBox::Warning, call.title, call.text,
      call.style == BoxStyle::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, call.owner);
  // OK and Yes both count as true.
  return box.exec() != QMessageBox::No;
}

}  // namespace

bool ShowMessage(QWidget* owner, int titleId, int textId, BoxStyle style) {
  return Show({owner, titleId, textId, style, QString::fromStdString(editor::MessageTitle(titleId)),
               QString::fromStdString(editor::MessageText(textId))});
}

bool ShowText(QWidget* owner, const QString& title, const QString& text, BoxStyle style) {
  return Show({owner, 0, 0, style, title, text});
}

void SetMessageHandler(MessageHandler handler) {
  Handler() = std::move(handler);
}

}  // namespace editorgui
