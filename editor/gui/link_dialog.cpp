/*
 * Edits one extension link in a modal dialog. The constructor fills the fields from the record, a
 * drop can replace the two codes, and OK gathers the fields and passes them to CheckDialogOk
 * together with the existing list. Only a link that passes, with a replacement confirmed where
 * needed, is stored in link_ and closes the dialog as accepted; otherwise the dialog stays open
 * for correction.
 */
#include "gui/link_dialog.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "gui/drop_files.h"
#include "gui/help_window.h"
#include "gui/message_box.h"
#include "map/map_messages.h"
#include "map/map_session.h"

namespace editorgui {
namespace {

// Makes a line edit limited in length and in the characters it takes. The validator belongs to the
// edit and is deleted with it.
QLineEdit* Edit(int maxChars, const char* allowed, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setMaxLength(maxChars);
  // Printable ASCII only: the driver widens the codes byte for byte.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(allowed), e));
  return e;
}

}  // namespace

// link_ starts as a copy of the record and changes only in tryAccept, so after Cancel it still
// holds what was passed in.
LinkDialog::LinkDialog(const ExtMapFileEntry& record, const ExtMapFile& list, QWidget* parent)
    : QDialog(parent), list_(list), link_(record) {
  setWindowTitle(QStringLiteral("Map DOS Filename Extension"));
  // Modal to the main window only, so the help it opens can still be read.
  setWindowModality(Qt::WindowModal);
  setAcceptDrops(true);
  app_ = Edit(editor::kAppNameMaxChars, "[ -~]*", this);
  // The extension is stricter than the other fields: it leaves out the space, quotation mark,
  // asterisk, dot, slash, colon, angle brackets, question mark and backslash. The dot is shown by
  // a label beside the field instead.
  extension_ = Edit(editor::kExtensionMaxChars, "[!#-)+-\\-0-9;=@-\\[\\]-~]*", this);
  creator_ = Edit(editor::kCodeMaxChars, "[ -~]*", this);
  type_ = Edit(editor::kCodeMaxChars, "[ -~]*", this);
  app_->setObjectName("appName");
  extension_->setObjectName("extension");
  creator_->setObjectName("creator");
  type_->setObjectName("type");

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Name of application"), app_);
  auto* extRow = new QHBoxLayout;
  extRow->addWidget(new QLabel(QStringLiteral("."), this));
  extRow->addWidget(extension_);
  extRow->addStretch();
  // Room for four wide letters plus 12 pixels for the frame and margins.
  extension_->setMaximumWidth(extension_->fontMetrics().horizontalAdvance(QStringLiteral("WWWW")) + 12);
  form->addRow(QStringLiteral("DOS Filename Extension"), extRow);
  form->addRow(QStringLiteral("Macintosh creator signature"), creator_);
  form->addRow(QStringLiteral("Macintosh file type"), type_);

  // The three radio buttons share this box as parent, which is what makes them exclude one
  // another.
  auto* directions = new QGroupBox(this);
  macToPc_ = new QRadioButton(QStringLiteral("Mac to PC transfers"), directions);
  pcToMac_ = new QRadioButton(QStringLiteral("PC to Mac transfers"), directions);
  both_ = new QRadioButton(QStringLiteral("'Mac to PC' and 'PC to Mac' transfers"), directions);
  auto* radios = new QVBoxLayout(directions);
  radios->addWidget(macToPc_);
  radios->addWidget(pcToMac_);
  radios->addWidget(both_);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  help_ = new QPushButton(QStringLiteral("Help"), this);
  ok_->setDefault(true);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  buttons->addWidget(help_);
  buttons->addStretch();

  auto* left = new QVBoxLayout;
  left->addLayout(form);
  left->addWidget(directions);
  auto* top = new QHBoxLayout(this);
  top->addLayout(left, 1);
  top->addLayout(buttons);

  connect(ok_, &QPushButton::clicked, this, &LinkDialog::tryAccept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(help_, &QPushButton::clicked, this, [] { ShowHelp(HelpTopic::LinkDialog); });

  // The fields as the record holds them: trailing spaces cut, no dot.
  const editor::LinkFields f = editor::LinkFieldsOf(record);
  app_->setText(QString::fromLatin1(f.appName.c_str()));
  extension_->setText(QString::fromLatin1(f.extension.c_str()));
  creator_->setText(QString::fromLatin1(f.creator.c_str()));
  type_->setText(QString::fromLatin1(f.type.c_str()));
  // A direction that is neither of the two single ones is shown as both, so one button is checked
  // from the start.
  if (record.direction == static_cast<uint16_t>(MapDirection::MacToPc))
    macToPc_->setChecked(true);
  else if (record.direction == static_cast<uint16_t>(MapDirection::PcToMac))
    pcToMac_->setChecked(true);
  else
    both_->setChecked(true);
  app_->setFocus();
}

// Turns the field named by a check into its widget. tryAccept uses the result at once, so a check
// that reports a problem must name a real field; None gives null.
QLineEdit* LinkDialog::field(editor::LinkField f) const {
  switch (f) {
    case editor::LinkField::AppName:
      return app_;
    case editor::LinkField::Extension:
      return extension_;
    case editor::LinkField::Creator:
      return creator_;
    case editor::LinkField::Type:
      return type_;
    case editor::LinkField::None:
      break;
  }
  return nullptr;
}

// Runs when OK is clicked. Missing fields are reported first, then invalid contents, and the
// replace question comes last, so the user is asked to confirm only a link that is otherwise
// acceptable.
void LinkDialog::tryAccept() {
  editor::LinkFields f;
  f.appName = app_->text().toStdString();
  f.extension = extension_->text().toStdString();
  f.creator = creator_->text().toStdString();
  f.type = type_->text().toStdString();
  // One button is checked at all times, so the last case needs no test of its own.
  f.direction = macToPc_->isChecked()   ? MapDirection::MacToPc
                : pcToMac_->isChecked() ? MapDirection::PcToMac
                                        : MapDirection::Both;
  const editor::DialogCheck check = editor::CheckDialogOk(&f, list_);
  if (check.missing.textId != 0) {
    ShowMessage(this, check.missing.titleId, check.missing.textId, BoxStyle::Exclamation);
    // The focus moves once the message is closed, leaving the cursor in the field to correct.
    field(check.missing.field)->setFocus();
    return;
  }
  if (!check.problem.empty()) {
    ShowText(this, windowTitle(), QString::fromStdString(check.problem), BoxStyle::Exclamation);
    field(check.badField)->setFocus();
    return;
  }
  // Any answer but yes returns to the dialog with the entries kept.
  if (check.asksReplace && !ShowMessage(this, editor::kMsgReplaceTitle, editor::kMsgReplace, BoxStyle::YesNo))
    return;
  // Takes the link the check built, not the raw field texts, and must be set before accept() lets
  // the caller go on.
  link_ = check.link;
  accept();
}

// An empty code leaves its field alone: a creator with no type changes the creator only. The
// dialog then comes to the front, as a drop usually starts in another program's window.
void LinkDialog::fillCodes(const QString& creator, const QString& type) {
  if (!creator.isEmpty()) creator_->setText(creator);
  if (!type.isEmpty()) type_->setText(type);
  raise();
  activateWindow();
}

void LinkDialog::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag with URLs is welcomed here; whether it is a single usable file is decided at the
  // drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void LinkDialog::dropEvent(QDropEvent* event) {
  editor::DroppedCodes codes;
  // When the query fails, the fields keep their contents and no message appears.
  if (QueryDrop(event->mimeData(), &codes)) {
    fillCodes(QString::fromLatin1(codes.creator.c_str()), QString::fromLatin1(codes.type.c_str()));
    event->acceptProposedAction();
  }
}

}  // namespace editorgui
