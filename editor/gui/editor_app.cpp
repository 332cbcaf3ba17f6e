/*
 * Keeps to one editor per configuration folder through a local socket, then starts the map session
 * and makes the main window. A second start connects to that socket, and the connection itself is
 * the signal; the text sent is not read. RaiseRunningEditor has to be tried before an Editor is
 * made, because the constructor removes the socket under that name.
 */
#include "gui/editor_app.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "gui/main_window.h"
#include "gui/message_box.h"
#include "map/map_file.h"
#include "map/map_messages.h"

namespace editorgui {
namespace {

constexpr int kSocketPathRoom = 100;  // below sun_path's 108, with room to spare
constexpr int kRaiseWaitMs = 1000;

}  // namespace

QString InstanceName() {
  const std::string path = editor::ConfigFolder() + "editor.instance";
  // A path of 99 bytes passes; one of 100 gives an empty name, which turns the single-instance
  // check off.
  return path.size() < kSocketPathRoom ? QString::fromStdString(path) : QString();
}

bool RaiseRunningEditor(const QString& name) {
  if (name.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kRaiseWaitMs)) return false;
  socket.write("raise\n");
  const bool sent = socket.waitForBytesWritten(kRaiseWaitMs);
  socket.disconnectFromServer();
  return sent;
}

Editor::Editor(const EditorPaths& paths) : session_(paths.mapPath, paths.devicePath) {
  // Listening comes first: a second start while a start-up message is up ends too.
  const QString name = paths.instanceName.isEmpty() ? InstanceName() : paths.instanceName;
  if (!name.isEmpty()) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by an editor that crashed would block the name.
    QLocalServer::removeServer(name);
    if (server_->listen(name)) {
      connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
          connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
          // The window is still null while a start-up message is up.
          if (window_) window_->bringForward();
        }
      });
    }
  }
  report_ = session_.Start();
  if (report_.driver.textId != 0)
    ShowMessage(nullptr, report_.driver.titleId, report_.driver.textId, BoxStyle::Error);
  if (report_.readError) ShowMessage(nullptr, editor::kMsgErrorTitle, editor::kMsgReadError, BoxStyle::Error);
  window_ = std::make_unique<MainWindow>(&session_);
}

Editor::~Editor() {
  // The server is a child object and outlives window_, so it stops listening before the members
  // go.
  if (server_ != nullptr) server_->close();
}

}  // namespace editorgui
