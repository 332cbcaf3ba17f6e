// The help: one small browser window over the editor's help text, opened at a
// topic (contents, how to use help, the link dialog).
#pragma once
#include <QTextBrowser>

namespace editorgui {

enum class HelpTopic { Contents, HowToUseHelp, LinkDialog };

class HelpWindow : public QTextBrowser {
  Q_OBJECT
 public:
  explicit HelpWindow(QWidget* parent = nullptr);
  void showTopic(HelpTopic topic);
};

// Shows the one help window at a topic, making it on first use.
HelpWindow* ShowHelp(HelpTopic topic);
// Closes it (the main window does on destruction).
void CloseHelp();

}  // namespace editorgui
