// Renders each window of the editor off screen into PNG files (for the manual):
// editor_screenshots OUTDIR. Works on a scratch configuration folder with the
// factory map and no driver.
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include "gui/about_box.h"
#include "gui/editor_app.h"
#include "gui/help_window.h"
#include "gui/link_dialog.h"
#include "gui/link_list.h"
#include "gui/main_window.h"
#include "gui/message_box.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: editor_screenshots OUTDIR\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  setenv("QUILLFER_WINDIR", scratch.path().toLocal8Bit().constData(), 1);
  setenv("QUILLFER_DEVICE", (scratch.path() + "/QUILLFER").toLocal8Bit().constData(), 1);
  // The start-up messages (no driver, first run) are not wanted in the pictures.
  editorgui::SetMessageHandler([](const editorgui::MessageCall&) { return true; });
  editorgui::Editor editor;
  QDir out(QString::fromLocal8Bit(argv[1]));
  bool ok = true;
  auto save = [&](QWidget* w, const char* name) {
    w->show();
    QApplication::processEvents();
    ok = w->grab().save(out.filePath(QString::fromLatin1(name))) && ok;
  };
  editorgui::MainWindow* window = editor.window();
  window->list()->setCurrentRow(3);
  save(window, "editor-main.png");
  editorgui::LinkDialog dialog(editor.session().map().entries[3], editor.session().map(), window);
  save(&dialog, "editor-link-dialog.png");
  dialog.hide();
  editorgui::AboutBox about(window);
  save(&about, "editor-about.png");
  about.hide();
  editorgui::HelpWindow* help = editorgui::ShowHelp(editorgui::HelpTopic::Contents);
  save(help, "editor-help.png");
  editorgui::CloseHelp();
  return ok ? 0 : 1;
}
