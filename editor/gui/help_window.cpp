/*
 * Keeps at most one help window and moves it to the topic asked for. Closing the window deletes
 * it, which clears the guarded pointer, so the next request makes a new one.
 */
#include "gui/help_window.h"

#include <QFile>
#include <QPointer>

namespace editorgui {
namespace {

QPointer<HelpWindow>& TheHelp() {
  static QPointer<HelpWindow> help;
  return help;
}

}  // namespace

HelpWindow::HelpWindow(QWidget* parent) : QTextBrowser(parent) {
  setWindowTitle(QStringLiteral("Quillferer 98 Help"));
  setAttribute(Qt::WA_DeleteOnClose);
  setOpenExternalLinks(false);
  QFile file(QStringLiteral(":/help/quillfer_help.html"));
  if (file.open(QIODevice::ReadOnly))
    setHtml(QString::fromUtf8(file.readAll()));
  else
    setPlainText(QStringLiteral("The help text is missing from this build."));
  resize(460, 420);
}

void HelpWindow::showTopic(HelpTopic topic) {
  // Each name here must match an anchor in the help text.
  switch (topic) {
    case HelpTopic::Contents:
      scrollToAnchor(QStringLiteral("contents"));
      break;
    case HelpTopic::HowToUseHelp:
      scrollToAnchor(QStringLiteral("using-help"));
      break;
    case HelpTopic::LinkDialog:
      scrollToAnchor(QStringLiteral("link-dialog"));
      break;
  }
}

HelpWindow* ShowHelp(HelpTopic topic) {
  if (!TheHelp()) TheHelp() = new HelpWindow;
  HelpWindow* help = TheHelp();
  help->show();
  help->raise();
  help->showTopic(topic);
  return help;
}

void CloseHelp() {
  // Deletion on close waits for the event loop, so the pointer may stay set for a moment after
  // this.
  if (TheHelp()) TheHelp()->close();
}

}  // namespace editorgui
