/*
 * Builds the main window and runs its commands against a map session that it borrows and does not
 * delete. Commands that change links follow one path: ask or show the dialog, let the session make
 * the change, report a failed write, then rebuild the list from the session's map. The widgets are
 * therefore only a view, and row numbers are indexes into that map. The option check marks are
 * likewise copied back from the map after each toggle.
 */
#include "gui/main_window.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/about_box.h"
#include "gui/drop_files.h"
#include "gui/help_window.h"
#include "gui/link_dialog.h"
#include "gui/link_list.h"
#include "gui/message_box.h"
#include "gui/pictures.h"
#include "map/map_messages.h"

namespace editorgui {
namespace {

QLabel* Heading(const char* text, const char* name, QWidget* parent) {
  auto* l = new QLabel(QString::fromLatin1(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  return l;
}

QFrame* ShadedFrame(QWidget* parent) {
  auto* f = new QFrame(parent);
  f->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  return f;
}

}  // namespace

MainWindow::MainWindow(editor::MapSession* session, QWidget* parent)
    : QMainWindow(parent), session_(session) {
  setWindowTitle(QStringLiteral("Quillferer 98 Extension Mapping Editor"));
  setWindowIcon(QIcon(ProgramIcon(32)));
  setAcceptDrops(true);
  auto* central = new QWidget(this);
  setCentralWidget(central);

  auto* banner = new QLabel(central);
  banner->setPixmap(BannerPicture(520, 44));
  banner->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  // The list with its headings, in one shaded frame.
  QFrame* listFrame = ShadedFrame(central);
  QLabel* extHeading = Heading("Extension", "heading500", listFrame);
  QLabel* appHeading = Heading("Application", "heading510", listFrame);
  QLabel* creatorHeading = Heading("Creator", "heading520", listFrame);
  QLabel* typeHeading = Heading("File Type", "heading530", listFrame);
  // Both code columns share this fixed width, so only the application column grows with the
  // window.
  const int codeWidth = fontMetrics().horizontalAdvance(QStringLiteral("File Type")) + 16;
  extHeading->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("Extension")) + 48);
  creatorHeading->setFixedWidth(codeWidth);
  typeHeading->setFixedWidth(codeWidth);
  auto* headings = new QHBoxLayout;
  headings->setSpacing(0);
  headings->addWidget(extHeading);
  headings->addWidget(appHeading, 1);
  headings->addWidget(creatorHeading);
  headings->addWidget(typeHeading);
  // Reserves room for the list's permanent scroll bar, so the right-hand headings stay above the
  // part where rows are drawn.
  headings->addSpacing(style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4);
  list_ = new LinkList(listFrame);
  list_->setObjectName("list1000");
  list_->setHeadings(appHeading, creatorHeading, typeHeading);
  // Twelve rows of 15 pixels make a minimum height of 180; a taller font shows fewer rows in it.
  list_->setMinimumSize(460, 12 * kLinkRowHeight);
  auto* listBox = new QVBoxLayout(listFrame);
  listBox->addLayout(headings);
  listBox->addWidget(list_);

  new_ = new QPushButton(QStringLiteral("&New..."), central);
  edit_ = new QPushButton(QStringLiteral("&Edit..."), central);
  remove_ = new QPushButton(QStringLiteral("&Remove"), central);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(new_);
  buttons->addWidget(edit_);
  buttons->addWidget(remove_);
  buttons->addStretch();

  // The legend: each direction picture beside its meaning.
  QFrame* legend = ShadedFrame(central);
  auto* legendBox = new QVBoxLayout(legend);
  const char* meanings[] = {"= Mac to PC transfers", "= PC to Mac transfers",
                            "= 'Mac to PC' and 'PC to Mac' transfers"};
  // The loop index is both the direction value drawn and the index of its text, so meanings must
  // stay in the order of the direction values.
  for (uint16_t d = 0; d < 3; ++d) {
    auto* row = new QHBoxLayout;
    auto* picture = new QLabel(legend);
    picture->setPixmap(DirectionPicture(d));
    row->addWidget(picture);
    row->addWidget(new QLabel(QString::fromLatin1(meanings[d]), legend), 1);
    legendBox->addLayout(row);
  }

  auto* middle = new QHBoxLayout;
  middle->addWidget(listFrame, 1);
  middle->addLayout(buttons);
  auto* all = new QVBoxLayout(central);
  all->addWidget(banner);
  all->addLayout(middle, 1);
  all->addWidget(legend);

  connect(new_, &QPushButton::clicked, this, &MainWindow::newLink);
  connect(edit_, &QPushButton::clicked, this, &MainWindow::editLink);
  connect(remove_, &QPushButton::clicked, this, &MainWindow::removeLink);
  connect(list_, &QListWidget::itemDoubleClicked, this, &MainWindow::editLink);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  exit_ = file->addAction(QStringLiteral("E&xit"), this, &QWidget::close);
  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  resourceForks_ = options->addAction(QStringLiteral("Show &resource forks of Macintosh files"), this,
                                      [this] { toggleOption(kOptionShowResourceForks); });
  truncate_ = options->addAction(QStringLiteral("&Truncate file names longer than 31 characters"), this,
                                 [this] { toggleOption(kOptionTruncateLongNames); });
  // The actions must be checkable before syncChecks runs below, or they could not show a check
  // mark.
  resourceForks_->setCheckable(true);
  truncate_->setCheckable(true);
  options->addSeparator();
  factory_ = options->addAction(QStringLiteral("Restore extension map to factory default..."), this,
                                &MainWindow::restoreFactory);
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  contents_ = help->addAction(QStringLiteral("&Contents"), this, [] { ShowHelp(HelpTopic::Contents); });
  contents_->setShortcut(QKeySequence(Qt::Key_F1));
  howTo_ =
      help->addAction(QStringLiteral("&How to use Help"), this, [] { ShowHelp(HelpTopic::HowToUseHelp); });
  help->addSeparator();
  about_ = help->addAction(QStringLiteral("&About Quillferer 98..."), this, &MainWindow::showAbout);

  // Delete removes; Enter is taken and does nothing, so it never presses a button.
  removeKey_ = new QAction(this);
  removeKey_->setShortcut(QKeySequence(Qt::Key_Delete));
  connect(removeKey_, &QAction::triggered, this, &MainWindow::removeLink);
  // A shortcut works only once its action belongs to a widget; this one is in no menu, so the
  // window itself takes it.
  addAction(removeKey_);
  enterKey_ = new QAction(this);
  enterKey_->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  addAction(enterKey_);

  // These two calls come last because they use the actions, the list and the buttons created
  // above.
  syncChecks();
  refill(0);
}

MainWindow::~MainWindow() {
  // Help is opened without naming an owner, so it is closed explicitly here along with the window.
  CloseHelp();
}

// Must follow every change to the links, since the list holds copies of their texts. Edit and
// Remove are disabled for an empty map; a negative row selects the first link.
void MainWindow::refill(int row) {
  const bool any = session_->map().count > 0;
  edit_->setEnabled(any);
  remove_->setEnabled(any);
  list_->fill(session_->map(), row);
}

void MainWindow::syncChecks() {
  // setChecked does not emit triggered, the signal the menu handlers are connected to, so copying
  // the state back cannot toggle the option again.
  resourceForks_->setChecked(session_->map().options & kOptionShowResourceForks);
  truncate_->setChecked(session_->map().options & kOptionTruncateLongNames);
}

void MainWindow::saved(bool ok) {
  // Only reports the failure; nothing is rolled back, and the callers go on to show the session's
  // current map.
  if (!ok) ShowMessage(this, editor::kMsgErrorTitle, editor::kMsgWriteError, BoxStyle::Error);
}

void MainWindow::addFrom(const ExtMapFileEntry& record) {
  // Checked before the dialog opens, so nobody fills in fields for a link that has no room.
  if (session_->ListFull()) {
    ShowMessage(this, editor::kMsgListFullTitle, editor::kMsgListFull, BoxStyle::Error);
    return;
  }
  LinkDialog dialog(record, session_->map(), this);
  if (dialog.exec() != QDialog::Accepted) return;
  bool ok = true;
  const int row = session_->Add(dialog.link(), &ok);
  saved(ok);
  // Add can still refuse with a negative row; the refill below then selects the first link.
  if (row < 0) ShowMessage(this, editor::kMsgListFullTitle, editor::kMsgListFull, BoxStyle::Error);
  refill(row);
}

void MainWindow::newLink() {
  addFrom(editor::MapSession::NewLinkRecord());
}

void MainWindow::addDropped(const QString& creator, const QString& type) {
  addFrom(editor::MapSession::NewLinkRecord(creator.toStdString(), type.toStdString()));
}

void MainWindow::editLink() {
  ExtMapFileEntry copy;
  // Fails without a usable current row, and then nothing has been changed. After success the link
  // is out of the map, so every path from here must reach FinishEdit or the link is lost.
  if (!session_->BeginEdit(list_->currentRow(), &copy)) return;
  const ExtMapFileEntry kept = copy;
  LinkDialog dialog(copy, session_->map(), this);
  // Cancel puts the kept copy back; either way the link goes in again and is pushed.
  ExtMapFileEntry result = dialog.exec() == QDialog::Accepted ? dialog.link() : kept;
  // The dialog pads the codes of an accepted link itself; this also covers the kept copy after
  // Cancel.
  editor::PadCodes(&result);
  bool ok = true;
  const int row = session_->FinishEdit(result, &ok);
  saved(ok);
  // The row comes from FinishEdit because the link need not return to its old place.
  refill(row);
}

void MainWindow::removeLink() {
  const int row = list_->currentRow();
  // The Delete key stays active when the Remove button is disabled, so an empty list or a missing
  // selection, row -1, has to be caught here.
  if (row < 0 || row >= session_->map().count) return;
  if (!ShowMessage(this, editor::kMsgRemoveTitle, editor::kMsgRemove, BoxStyle::YesNo)) return;
  bool ok = true;
  session_->Remove(row, &ok);
  saved(ok);
  // The same row now holds the following link. Removing row 1 of five selects the former row 2;
  // removing row 4 leaves four links, and fill clamps the selection to row 3.
  refill(row);
}

void MainWindow::toggleOption(ExtMapOptions bit) {
  bool ok = true;
  session_->ToggleOption(bit, &ok);
  saved(ok);
  // Qt has already flipped the check mark on the click; this sets it to what the map really holds.
  syncChecks();
}

void MainWindow::restoreFactory() {
  if (!ShowMessage(this, editor::kMsgResetTitle, editor::kMsgReset, BoxStyle::YesNo)) {
    syncChecks();
    return;
  }
  const bool ok = session_->RestoreFactory();
  // The window shows the session's map before any write error box appears over it.
  refill(0);
  syncChecks();
  saved(ok);
}

void MainWindow::showAbout() {
  AboutBox box(this);
  box.exec();
}

void MainWindow::bringForward() {
  // A maximized window also returns to its normal size here, not only a minimized one.
  if (isMinimized() || isMaximized()) showNormal();
  show();
  raise();
  activateWindow();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag with URLs is let in; whether codes can be obtained from it is decided at the drop.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  editor::DroppedCodes codes;
  if (!QueryDrop(event->mimeData(), &codes)) return;
  // Accepted before addDropped, which does not return until the modal link dialog is closed.
  event->acceptProposedAction();
  addDropped(QString::fromLatin1(codes.creator.c_str()), QString::fromLatin1(codes.type.c_str()));
}

}  // namespace editorgui
