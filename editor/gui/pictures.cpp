/*
 * Paints the pictures with QPainter at run time, so no image files are loaded. Direction pictures
 * use fixed pixel positions derived from the two size constants, while the icon is laid out on a
 * 32 unit grid and scaled. The banner draws the icon into itself.
 */
#include "gui/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>

namespace editorgui {
namespace {

const QColor kMacColor(0, 0, 160);
const QColor kPcColor(0, 128, 0);

// An arrow head at x pointing left (dir -1) or right (dir 1), on the middle line.
void ArrowHead(QPainter& p, int x, int dir, const QColor& color) {
  const int mid = kDirectionPictureHeight / 2;
  QPolygon head;
  // For x 15 and dir 1 the tip is at (15, 5) and the back edge runs from (11, 1) to (11, 9); dir
  // -1 puts the back edge to the right of the tip.
  head << QPoint(x, mid) << QPoint(x - 4 * dir, mid - 4) << QPoint(x - 4 * dir, mid + 4);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawPolygon(head);
}

}  // namespace

QPixmap DirectionPicture(uint16_t direction) {
  QPixmap pm(kDirectionPictureWidth, kDirectionPictureHeight);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  const int mid = kDirectionPictureHeight / 2;
  const int right = kDirectionPictureWidth - 1;
  // The shaft runs from the Mac end (left, blue) to the PC end (right, green).
  p.setPen(QPen(kMacColor, 1));
  // With a width of 19, right is 18: blue covers 2 to 9, green 9 to 16, and the end bars fill
  // columns 0 to 1 and 17 to 18.
  p.drawLine(2, mid, right / 2, mid);
  p.setPen(QPen(kPcColor, 1));
  p.drawLine(right / 2, mid, right - 2, mid);
  p.fillRect(0, 1, 2, kDirectionPictureHeight - 2, kMacColor);
  p.fillRect(right - 1, 1, 2, kDirectionPictureHeight - 2, kPcColor);
  // Each head is left out only for the opposite single direction, so unknown values get both.
  const bool toPc = direction != static_cast<uint16_t>(MapDirection::PcToMac);
  const bool toMac = direction != static_cast<uint16_t>(MapDirection::MacToPc);
  if (toPc) ArrowHead(p, right - 3, 1, kPcColor);
  if (toMac) ArrowHead(p, 3, -1, kMacColor);
  return pm;
}

QPixmap BannerPicture(int width, int height) {
  QPixmap pm(width, height);
  QPainter p(&pm);
  QLinearGradient g(0, 0, width, 0);
  g.setColorAt(0, QColor(0, 0, 128));
  g.setColorAt(1, QColor(0, 128, 128));
  p.fillRect(pm.rect(), g);
  // At height 44 the icon starts at 6. It ends at x 40, and the text follows at 48, keeping 8
  // pixels free on the right.
  p.drawPixmap(8, (height - 32) / 2, ProgramIcon(32));
  QFont f = p.font();
  f.setBold(true);
  f.setPointSizeF(f.pointSizeF() * 1.4);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(48, 0, width - 56, height), Qt::AlignVCenter | Qt::AlignLeft,
             QStringLiteral("Quillferer 98 Extension Mapping"));
  return pm;
}

QPixmap ProgramIcon(int size) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Scale factor for all coordinates and pen widths: 1 at size 32, 2 at size 64.
  const qreal s = size / 32.0;
  // A floppy disk with a quill across it.
  p.setPen(QPen(Qt::black, s));
  p.setBrush(QColor(60, 60, 60));
  p.drawRoundedRect(QRectF(2 * s, 2 * s, 26 * s, 28 * s), 2 * s, 2 * s);
  p.setBrush(QColor(200, 200, 200));
  p.drawRect(QRectF(8 * s, 2 * s, 14 * s, 9 * s));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(6 * s, 16 * s, 18 * s, 13 * s));
  p.setPen(QPen(QColor(180, 120, 0), 2 * s));
  p.drawLine(QPointF(10 * s, 27 * s), QPointF(30 * s, 6 * s));
  return pm;
}

}  // namespace editorgui
