/*
 * Lays out a dialog of fixed size: the icon beside two lines of text, with a centred OK button
 * below that accepts it. The widgets have the dialog as parent, so Qt deletes them together with
 * it.
 */
#include "gui/about_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/pictures.h"

namespace editorgui {

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About  Quillferer 98"));
  auto* icon = new QLabel(this);
  icon->setPixmap(ProgramIcon(32));
  auto* lines = new QVBoxLayout;
  lines->addWidget(new QLabel(QStringLiteral("Quillferer 98 Version 3.0.1"), this));
  lines->addWidget(new QLabel(QStringLiteral("Macintosh File Transfer Utility"), this));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addSpacing(12);
  row->addLayout(lines);
  auto* all = new QVBoxLayout(this);
  all->addLayout(row);
  all->addWidget(ok, 0, Qt::AlignHCenter);
  // Comes last because the size hint depends on the finished layout.
  setFixedSize(sizeHint());
}

}  // namespace editorgui
