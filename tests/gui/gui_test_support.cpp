/*
 * Runs the editor inside a test on temporary folders, with a handler standing in for the user at
 * message boxes. SetUp points the environment at the folders and installs the handler before Start
 * builds the Editor; TearDown takes these down in reverse order. The handler records each call in
 * messages_ and takes its answer from answers_. The dialog helpers act from a timer callback,
 * because a modal dialog holds up the command that opened it.
 */
#include "gui_test_support.h"

#include <stdlib.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "gui/help_window.h"
#include "gui/main_window.h"
#include "map/link_fields.h"

namespace guitest {

void EditorGui::SetUp() {
  setenv("QUILLFER_WINDIR", windir_.path().c_str(), 1);
  // Never reach a device some other test or program serves.
  setenv("QUILLFER_DEVICE", (device_ / "QUILLFER").c_str(), 1);
  editorgui::SetMessageHandler([this](const editorgui::MessageCall& call) {
    messages_.push_back(call);
    if (answers_.empty()) return true;
    const bool answer = answers_.front();
    answers_.pop_front();
    return answer;
  });
}

void EditorGui::TearDown() {
  editor_.reset();
  editorgui::CloseHelp();
  // Deferred deletes normally wait for an event loop, and none runs here; this call carries them
  // out while the handler and environment are still in place.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  editorgui::SetMessageHandler({});
  unsetenv("QUILLFER_DEVICE");
  unsetenv("QUILLFER_WINDIR");
}

editorgui::Editor& EditorGui::Start() {
  editorgui::EditorPaths paths;
  paths.instanceName = QString::fromStdString(windir_ / "instance");
  editor_ = std::make_unique<editorgui::Editor>(paths);
  editor_->window()->show();
  // Start-up messages are set apart so that messages_ holds just what the test itself causes.
  // Answers queued before Start are used up by start-up's boxes first.
  startMessages_ = Shown();
  messages_.clear();
  return *editor_;
}

void EditorGui::WithLinkDialog(const std::function<void()>& command,
                               const std::function<void(editorgui::LinkDialog*)>& act) {
  bool ran = false;
  // Must be queued before the command runs, so that the dialog's modal loop fires it. A failed
  // assertion leaves just this lambda; ran then stays false and the check after the command fails
  // too.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<editorgui::LinkDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "no link dialog opened";
    ran = true;
    act(dialog);
    if (dialog->isVisible()) {
      ADD_FAILURE() << "the link dialog stayed open";
      dialog->reject();
    }
  });
  command();
  EXPECT_TRUE(ran);
}

void EditorGui::FillAndOk(editorgui::LinkDialog* d, const std::string& app, const std::string& ext,
                          const std::string& creator, const std::string& type, MapDirection direction) {
  d->field(editor::LinkField::AppName)->setText(QString::fromStdString(app));
  d->field(editor::LinkField::Extension)->setText(QString::fromStdString(ext));
  d->field(editor::LinkField::Creator)->setText(QString::fromStdString(creator));
  d->field(editor::LinkField::Type)->setText(QString::fromStdString(type));
  (direction == MapDirection::MacToPc   ? d->macToPc()
   : direction == MapDirection::PcToMac ? d->pcToMac()
                                        : d->both())
      ->setChecked(true);
  d->okButton()->click();
}

ExtMapFile EditorGui::LoadCfg() const {
  ExtMapFile map;
  EXPECT_EQ(editor::LoadMapFile(CfgPath(), &map), 0);
  return map;
}

std::vector<std::pair<int, int>> EditorGui::Shown() const {
  std::vector<std::pair<int, int>> ids;
  for (const auto& m : messages_) ids.emplace_back(m.titleId, m.textId);
  return ids;
}

ExtMapFileEntry Link(const std::string& ext, const std::string& creator, const std::string& type,
                     MapDirection d, const std::string& app) {
  return editor::MakeLinkEntry(editor::LinkFields{app, ext, creator, type, d});
}

std::string Text(const char* field, uint32_t size) {
  return std::string(field, ExtMapFieldLength(field, size));
}

}  // namespace guitest
