// The list of links: one owner-drawn row per link, its texts placed under the
// column headings and the direction picture between extension and application.
#pragma once
#include <QListWidget>
#include <QStyledItemDelegate>

#include "shared/emap_file.h"

namespace editorgui {

// Row height in pixels; a taller font makes the rows taller.
constexpr int kLinkRowHeight = 15;

class LinkList : public QListWidget {
  Q_OBJECT
 public:
  explicit LinkList(QWidget* parent = nullptr);
  // The headings the columns start under: application, creator, type.
  void setHeadings(QWidget* app, QWidget* creator, QWidget* type);
  // Empties the list and adds every link of the map; selects `row`, clamped to
  // the last one (none when empty), and takes the focus.
  void fill(const ExtMapFile& map, int row);

  // Where the texts and the picture start, relative to the list's rows.
  int columnX(int column) const;  // 0 application, 1 creator, 2 type
  int pictureX() const;

 private:
  QWidget* headings_[3] = {};
};

class LinkRowDelegate : public QStyledItemDelegate {
 public:
  explicit LinkRowDelegate(LinkList* list) : QStyledItemDelegate(list), list_(list) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  LinkList* list_;
};

// The item data roles a row keeps.
enum LinkRole : int {
  kRoleExtension = Qt::UserRole,
  kRoleApp,
  kRoleCreator,
  kRoleType,
  kRoleDirection,
};

}  // namespace editorgui
