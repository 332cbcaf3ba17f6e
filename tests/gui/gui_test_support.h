// The GUI tests' fixture: a configuration folder of the test's own, no driver,
// message boxes answered from a queue and recorded, and the link dialog driven
// from inside its modal loop.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/editor_app.h"
#include "gui/link_dialog.h"
#include "gui/message_box.h"
#include "map/map_file.h"
#include "support/test_support.h"

namespace guitest {

class EditorGui : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs start-up as the program does; the window is shown. What start-up showed
  // goes to startMessages_.
  editorgui::Editor& Start();
  editorgui::MainWindow& Window() { return *editor_->window(); }
  // Runs `command`, which opens the link dialog; `act` gets the dialog inside its
  // modal loop. A dialog left open by `act` is cancelled (and the test fails).
  void WithLinkDialog(const std::function<void()>& command,
                      const std::function<void(editorgui::LinkDialog*)>& act);
  // Fills the dialog's fields and direction and presses OK.
  static void FillAndOk(editorgui::LinkDialog* d, const std::string& app, const std::string& ext,
                        const std::string& creator, const std::string& type, MapDirection direction);

  std::string CfgPath() const { return windir_ / "MAC_EMAP.CFG"; }
  ExtMapFile LoadCfg() const;
  // The message ids shown so far as (title, text).
  std::vector<std::pair<int, int>> Shown() const;

  testsupport::TempDir windir_;
  testsupport::TempDir device_;
  std::vector<editorgui::MessageCall> messages_;
  std::vector<std::pair<int, int>> startMessages_;
  std::deque<bool> answers_;  // the next yes/no answers; yes when empty
  std::unique_ptr<editorgui::Editor> editor_;
};

ExtMapFileEntry Link(const std::string& ext, const std::string& creator, const std::string& type,
                     MapDirection d, const std::string& app = "App");
std::string Text(const char* field, uint32_t size);

}  // namespace guitest
