// The editor's main window: the list of links under its column headings, the
// legend of the direction pictures, New/Edit/Remove, and the menus.
#pragma once
#include <QMainWindow>
#include <functional>

#include "map/map_session.h"

class QAction;
class QLabel;
class QPushButton;

namespace editorgui {

class LinkList;
class LinkDialog;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(editor::MapSession* session, QWidget* parent = nullptr);
  ~MainWindow() override;

  LinkList* list() const { return list_; }
  QPushButton* newButton() const { return new_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* removeButton() const { return remove_; }
  QAction* resourceForksAction() const { return resourceForks_; }
  QAction* truncateAction() const { return truncate_; }
  QAction* factoryAction() const { return factory_; }
  QAction* contentsAction() const { return contents_; }
  QAction* howToAction() const { return howTo_; }
  QAction* aboutAction() const { return about_; }
  QAction* exitAction() const { return exit_; }
  QAction* removeKeyAction() const { return removeKey_; }
  QAction* enterKeyAction() const { return enterKey_; }

  // The commands, as the buttons and menus run them.
  void newLink();
  void editLink();
  void removeLink();
  void toggleOption(ExtMapOptions bit);
  void restoreFactory();
  void showAbout();
  // A drop's creator and type: a new link starting from them.
  void addDropped(const QString& creator, const QString& type);

  // Brings the window forward (a second start asks for this).
  void bringForward();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void refill(int row);
  void syncChecks();
  void saved(bool ok);
  void addFrom(const ExtMapFileEntry& record);

  editor::MapSession* session_;
  LinkList* list_;
  QPushButton* new_;
  QPushButton* edit_;
  QPushButton* remove_;
  QAction* resourceForks_;
  QAction* truncate_;
  QAction* factory_;
  QAction* contents_;
  QAction* howTo_;
  QAction* about_;
  QAction* exit_;
  QAction* removeKey_;
  QAction* enterKey_;
};

}  // namespace editorgui
