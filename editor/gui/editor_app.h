// Start-up and the life of the editor: one instance per configuration folder,
// the driver check, the map file, the main window.
#pragma once
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "map/map_session.h"

class QLocalServer;

namespace editorgui {

class MainWindow;

struct EditorPaths {
  std::string mapPath;     // MAC_EMAP.CFG; MapFilePath() when empty
  std::string devicePath;  // the control device; its usual place when empty
  QString instanceName;    // the single-instance socket; InstanceName() when empty
};

// Where a running editor listens for a second start: a socket in the
// configuration folder (empty when the path would be too long for one).
QString InstanceName();

// Asks an editor already running under that name to come forward; true when one did.
bool RaiseRunningEditor(const QString& name);

class Editor : public QObject {
  Q_OBJECT
 public:
  // Checks the driver and loads the map, showing the start-up messages (without
  // an owner), then makes the main window (not yet shown) and listens for a
  // second start.
  explicit Editor(const EditorPaths& paths = {});
  ~Editor() override;

  MainWindow* window() const { return window_.get(); }
  editor::MapSession& session() { return session_; }
  const editor::StartReport& startReport() const { return report_; }

 private:
  editor::MapSession session_;
  editor::StartReport report_;
  std::unique_ptr<MainWindow> window_;
  QLocalServer* server_ = nullptr;
};

}  // namespace editorgui
