// quillfer-editor: the extension map editor. It takes no arguments.
#include <QApplication>

#include "gui/editor_app.h"
#include "gui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillferer 98"));
  editor::MakeConfigFolder();
  // A second start brings the first window forward and ends.
  if (editorgui::RaiseRunningEditor(editorgui::InstanceName())) return 0;
  editorgui::Editor editor;
  editor.window()->show();
  return app.exec();
}
