/*
 * Turns an extension map into list rows and paints them without storing any coordinates. The list
 * copies each link's texts and direction into item data roles, and the delegate reads those roles
 * back while painting. Column positions are measured from the heading widgets at that moment, so a
 * resized window needs no update here. The headings should be set before the first paint; until
 * then fixed fallback columns apply.
 */
#include "gui/link_list.h"

#include <QPainter>

#include "gui/pictures.h"

namespace editorgui {
namespace {

QString Field(const char* f, uint32_t size) {
  // The explicit length keeps the conversion inside the fixed-size field, which need not end in a
  // zero byte.
  return QString::fromLatin1(f, static_cast<int>(ExtMapFieldLength(f, size)));
}

}  // namespace

LinkList::LinkList(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new LinkRowDelegate(this));
  setSelectionMode(QAbstractItemView::SingleSelection);
  // One size hint can serve every row because the hint's height depends only on the font.
  setUniformItemSizes(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void LinkList::setHeadings(QWidget* app, QWidget* creator, QWidget* type) {
  headings_[0] = app;
  headings_[1] = creator;
  headings_[2] = type;
}

void LinkList::fill(const ExtMapFile& map, int row) {
  clear();
  // A count beyond the table is cut to its size, so the loop never reads past entries.
  const int count = map.count > kExtMapMaxLinks ? kExtMapMaxLinks : map.count;
  for (int i = 0; i < count; ++i) {
    const ExtMapFileEntry& e = map.entries[i];
    auto* item = new QListWidgetItem(this);
    item->setData(kRoleExtension, Field(e.extension, sizeof e.extension));
    item->setData(kRoleApp, Field(e.appName, sizeof e.appName));
    item->setData(kRoleCreator, Field(e.creator, sizeof e.creator));
    item->setData(kRoleType, Field(e.type, sizeof e.type));
    item->setData(kRoleDirection, static_cast<int>(e.direction));
  }
  // With five links, row 5 selects row 4 and row -1 selects row 0.
  if (count > 0) setCurrentRow(row < 0 ? 0 : (row >= count ? count - 1 : row));
  setFocus();
}

int LinkList::columnX(int column) const {
  QWidget* h = headings_[column];
  // Without a placed heading the columns fall at 84, 164 and 244.
  if (h == nullptr || h->parentWidget() == nullptr) return 4 + 80 * (column + 1);
  // Two pixels left of the heading's left edge, measured from the rows' left.
  return h->mapTo(window(), QPoint(0, 0)).x() - viewport()->mapTo(window(), QPoint(0, 0)).x() - 2;
}

int LinkList::pictureX() const {
  // Half way from the list's left edge to the application heading, plus 8.
  return (columnX(0) + 2 + (viewport()->mapTo(this, QPoint(0, 0)).x())) / 2 + 8;
}

void LinkRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  const QPalette& pal = option.palette;
  p->save();
  p->fillRect(option.rect, selected ? pal.highlight() : pal.base());
  p->setPen(selected ? pal.highlightedText().color() : pal.text().color());
  p->setFont(option.font);
  const QRect r = option.rect;
  auto text = [&](int x, int right, int role) {
    // Each text gets a rectangle ending where the next column or the picture starts, so a long one
    // is clipped there.
    p->drawText(QRect(r.left() + x, r.top(), right - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                index.data(role).toString());
  };
  const int app = list_->columnX(0), creator = list_->columnX(1), type = list_->columnX(2);
  const int picture = list_->pictureX();
  text(4, picture, kRoleExtension);
  text(app, creator, kRoleApp);
  text(creator, type, kRoleCreator);
  text(type, r.width(), kRoleType);
  const QPixmap pm = DirectionPicture(static_cast<uint16_t>(index.data(kRoleDirection).toInt()));
  // Centred vertically: an 11 pixel picture in a 15 pixel row starts 2 pixels down.
  p->drawPixmap(r.left() + picture, r.top() + (r.height() - pm.height()) / 2, pm);
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.initFrom(list_);
    focus.rect = r;
    focus.backgroundColor = selected ? pal.highlight().color() : pal.base().color();
    list_->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, list_);
  }
  p->restore();
}

QSize LinkRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // A font 13 pixels high gives 15, one of 17 gives 19.
  return QSize(option.rect.width(), std::max(kLinkRowHeight, option.fontMetrics.height() + 2));
}

}  // namespace editorgui
