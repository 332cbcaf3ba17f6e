// The main window and the link dialog: New with its checks and the focus they
// leave, Edit and Cancel, Remove with its question, the replacement question, the
// options, the factory reset and the full list.
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>

#include "gui/help_window.h"
#include "gui/link_list.h"
#include "gui/main_window.h"
#include "gui/pictures.h"
#include "gui_test_support.h"
#include "map/map_messages.h"
#include "shared/ext_map_links.h"

namespace guitest {
namespace {

using editor::LinkField;

// Types each character as a key press would, through the field's checks.
void Type(QLineEdit* edit, const char* utf8) {
  // insert validates its result, which setText does not. Going one character at a time, a refused
  // character is dropped alone; "a*b" inserted whole would be refused whole.
  for (const QChar ch : QString::fromUtf8(utf8)) edit->insert(QString(ch));
}

// A map file with these links (in list order) and options.
void WriteMap(const std::string& path, std::vector<ExtMapFileEntry> links, ExtMapOptions options = 0) {
  // Start with a valid file, even one without links, brings up neither the read error nor the
  // factory map, so tests know exactly what the list holds.
  ExtMapFile map;
  ResetExtMapFile(&map);
  map.options = options;
  for (const auto& l : links) InsertLink(&map, l);
  // SaveMapFile returns 0 on success. A failed assertion ends this helper but not the test that
  // called it.
  ASSERT_EQ(editor::SaveMapFile(path, map), 0);
}

TEST_F(EditorGui, NewLinkStartsAsTextBothWays) {
  WriteMap(CfgPath(), {});
  Start();
  EXPECT_EQ(Window().windowTitle(), "Quillferer 98 Extension Mapping Editor");
  // The list is empty, so there is no selected link for either button to act on.
  EXPECT_FALSE(Window().editButton()->isEnabled());
  EXPECT_FALSE(Window().removeButton()->isEnabled());
  WithLinkDialog([&] { Window().newLink(); },
                 [](editorgui::LinkDialog* d) {
                   EXPECT_EQ(d->windowTitle(), "Map DOS Filename Extension");
                   EXPECT_EQ(d->field(LinkField::Type)->text(), "TEXT");
                   EXPECT_EQ(d->field(LinkField::Creator)->text(), "");
                   EXPECT_EQ(d->field(LinkField::Extension)->text(), "");
                   EXPECT_TRUE(d->both()->isChecked());
                   EXPECT_EQ(d->field(LinkField::AppName)->maxLength(), 32);
                   EXPECT_EQ(d->field(LinkField::Extension)->maxLength(), 3);
                   EXPECT_EQ(d->field(LinkField::Creator)->maxLength(), 4);
                   EXPECT_EQ(d->field(LinkField::Type)->maxLength(), 4);
                   // Closes the dialog without a link, which the empty list below confirms.
                   d->reject();
                 });
  EXPECT_EQ(Window().list()->count(), 0);
}

TEST_F(EditorGui, OkWithAnEmptyFieldShowsItsMessageAndFocusesIt) {
  // One row for each empty field, and two with spaces alone, which count as empty too. title and
  // text are message ids; message is the wording they must produce.
  const struct {
    const char *app, *ext, *creator, *type;
    LinkField field;
    int title, text;
    const char* message;
  } cases[] = {
      {"", "txt", "ttxt", "TEXT", LinkField::AppName, 1, 2, "You must enter an application name."},
      {"  ", "txt", "ttxt", "TEXT", LinkField::AppName, 1, 2, "You must enter an application name."},
      {"Simple", "", "ttxt", "TEXT", LinkField::Extension, 7, 8, "You must enter a filename extension."},
      {"Simple", "txt", " ", "TEXT", LinkField::Creator, 5, 6, "You must enter a Macintosh creator type."},
      {"Simple", "txt", "ttxt", "", LinkField::Type, 3, 4, "You must enter a file type."},
  };
  WriteMap(CfgPath(), {});
  Start();
  for (const auto& c : cases) {
    // messages_ gathers calls across turns, so it is emptied for the count of one to hold in each
    // case.
    messages_.clear();
    WithLinkDialog([&] { Window().newLink(); },
                   [&](editorgui::LinkDialog* d) {
                     // Puts the focus on another widget first, so that finding it on the field
                     // afterwards proves the failed check moved it there.
                     d->okButton()->setFocus();
                     FillAndOk(d, c.app, c.ext, c.creator, c.type, MapDirection::Both);
                     ASSERT_EQ(messages_.size(), 1u) << c.message;
                     EXPECT_EQ(messages_[0].titleId, c.title);
                     EXPECT_EQ(messages_[0].textId, c.text);
                     EXPECT_EQ(messages_[0].title, "Missing component");
                     EXPECT_EQ(messages_[0].text, c.message);
                     EXPECT_TRUE(d->isVisible()) << "the dialog stays open";
                     EXPECT_EQ(d->focusWidget(), d->field(c.field)) << c.message;
                     // The failed check left the dialog open, so it is closed here before the next
                     // case opens its own.
                     d->reject();
                   });
  }
  EXPECT_EQ(LoadCfg().count, 0);
}

// .TXT sorts between .DOC and .ZIP, so it must land at index 1 in the file and at row 1 in the
// list, and be selected there.
TEST_F(EditorGui, NewLinkIsSavedSortedAndSelected) {
  WriteMap(CfgPath(), {Link("DOC", "MSWD", "W8BN", MapDirection::Both),
                       Link("ZIP", "ZIP ", "ZIP ", MapDirection::Both)});
  Start();
  WithLinkDialog([&] { Window().newLink(); },
                 [](editorgui::LinkDialog* d) {
                   // The spaces around the name are to be trimmed, and the three-letter type is to
                   // be filled up with a space.
                   FillAndOk(d, " SimpleText ", "TXT", "ttxt", "TEX", MapDirection::PcToMac);
                 });
  const ExtMapFile map = LoadCfg();
  ASSERT_EQ(map.count, 3);
  EXPECT_EQ(Text(map.entries[1].extension, 6), ".TXT");
  EXPECT_EQ(Text(map.entries[1].appName, 36), "SimpleText");
  EXPECT_EQ(Text(map.entries[1].type, 6), "TEX ") << "padded to four";
  EXPECT_EQ(map.entries[1].direction, static_cast<uint16_t>(MapDirection::PcToMac));
  EXPECT_EQ(Window().list()->currentRow(), 1);
  // Row and entry numbers agree: row 1 of the list shows entry 1 of the saved map.
  EXPECT_EQ(Window().list()->item(1)->data(editorgui::kRoleExtension).toString(), ".TXT");
  EXPECT_TRUE(Window().editButton()->isEnabled());
  EXPECT_TRUE(messages_.empty());
}

TEST_F(EditorGui, EditThenCancelKeepsTheListAndRewritesTheFile) {
  WriteMap(CfgPath(), {Link("DOC", "MSWD", "W8BN", MapDirection::Both),
                       Link("TXT", "ttxt", "TEXT", MapDirection::Both)});
  // Read before the edit, as the reference for the file that Cancel must write again.
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(CfgPath());
  Start();
  Window().list()->setCurrentRow(1);
  // With the file deleted, finding it again afterwards proves that Cancel wrote it; an untouched
  // file would have looked the same.
  ASSERT_EQ(remove(CfgPath().c_str()), 0);
  WithLinkDialog([&] { Window().editLink(); },
                 [](editorgui::LinkDialog* d) {
                   EXPECT_EQ(d->field(LinkField::Extension)->text(), "TXT");
                   EXPECT_EQ(d->field(LinkField::Creator)->text(), "ttxt");
                   // An edit that must be lost: had it reached the map, the bytes written on
                   // Cancel would differ from those read before.
                   d->field(LinkField::AppName)->setText("Changed");
                   d->cancelButton()->click();
                 });
  EXPECT_EQ(testsupport::ReadFileBytes(CfgPath()), before) << "the same map, written again";
  EXPECT_EQ(Window().list()->count(), 2);
  EXPECT_EQ(Window().list()->currentRow(), 1);
}

// No row is chosen here because the editor starts with row 0 selected, which is the only link.
TEST_F(EditorGui, EditWithOkReplacesTheLink) {
  WriteMap(CfgPath(), {Link("TXT", "ttxt", "TEXT", MapDirection::Both, "SimpleText")});
  Start();
  WithLinkDialog(
      [&] { Window().editLink(); },
      [](editorgui::LinkDialog* d) { FillAndOk(d, "BBEdit", "TXT", "R*ch", "TEXT", MapDirection::Both); });
  const ExtMapFile map = LoadCfg();
  ASSERT_EQ(map.count, 1);
  EXPECT_EQ(Text(map.entries[0].creator, 6), "R*ch");
  EXPECT_TRUE(messages_.empty()) << "the link being edited is not asked about";
}

// Goes from a refused removal down to an empty list, following the selection on the way.
TEST_F(EditorGui, RemoveAsksFirst) {
  WriteMap(CfgPath(),
           {Link("DOC", "MSWD", "W8BN", MapDirection::Both), Link("GIF", "ogle", "GIFf", MapDirection::Both),
            Link("TXT", "ttxt", "TEXT", MapDirection::Both)});
  Start();
  Window().list()->setCurrentRow(1);
  // Supplies the answer No to the first question. The removals further down have none listed and
  // count on Yes.
  answers_ = {false};
  Window().removeLink();
  ASSERT_EQ(Shown(), (std::vector<std::pair<int, int>>{{23, 24}}));
  EXPECT_EQ(messages_[0].style, editorgui::BoxStyle::YesNo);
  EXPECT_EQ(LoadCfg().count, 3);
  // The Delete key removes too; the same row number stays selected.
  Window().removeKeyAction()->trigger();
  const ExtMapFile map = LoadCfg();
  ASSERT_EQ(map.count, 2);
  // With .GIF gone from index 1, .TXT moves up into its place, which is why row 1 can stay
  // selected.
  EXPECT_EQ(Text(map.entries[1].extension, 6), ".TXT");
  EXPECT_EQ(Window().list()->currentRow(), 1);
  // Removing the last rows leaves nothing selected and the buttons off.
  Window().removeLink();
  // Two links are left before these last two calls. Removing row 1 has to pass the selection to
  // row 0, or this call would find nothing to remove.
  Window().removeLink();
  EXPECT_EQ(Window().list()->count(), 0);
  EXPECT_FALSE(Window().removeButton()->isEnabled());
  // Drops the earlier questions, so that the check below sees only what the call on an empty list
  // shows.
  messages_.clear();
  Window().removeLink();
  EXPECT_TRUE(messages_.empty()) << "nothing selected, nothing asked";
}

TEST_F(EditorGui, ReplacingLinksIsAskedAndNoKeepsTheDialogOpen) {
  WriteMap(CfgPath(), {Link("txt", "ttxt", "TEXT", MapDirection::Both)});
  Start();
  // No answers the first OK and Yes the second, in that order.
  answers_ = {false, true};
  WithLinkDialog([&] { Window().newLink(); },
                 [&](editorgui::LinkDialog* d) {
                   FillAndOk(d, "Other", "txt", "R*ch", "TEXT", MapDirection::PcToMac);
                   ASSERT_EQ(Shown(), (std::vector<std::pair<int, int>>{{9, 10}}));
                   EXPECT_TRUE(d->isVisible()) << "No keeps the dialog open";
                   // The fields still hold what was typed, so OK is pressed again without filling
                   // them in; this time the question is answered Yes.
                   d->okButton()->click();
                 });
  const ExtMapFile map = LoadCfg();
  // The new link takes the place of the old one. Had it been added beside it, the count would be
  // 2.
  ASSERT_EQ(map.count, 1) << "one link for .txt";
  EXPECT_EQ(Text(map.entries[0].creator, 6), "R*ch");
  EXPECT_EQ(map.entries[0].direction, static_cast<uint16_t>(MapDirection::PcToMac));
  // .TXT is another extension: no question.
  messages_.clear();
  WithLinkDialog(
      [&] { Window().newLink(); },
      [](editorgui::LinkDialog* d) { FillAndOk(d, "Upper", "TXT", "ttxt", "TEXT", MapDirection::PcToMac); });
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(LoadCfg().count, 2);
}

// Each action flips its own bit and leaves the other alone: truncate only, then both, then
// resource forks only, with the file and the tick checked along the way.
TEST_F(EditorGui, OptionsAreSavedAndChecked) {
  WriteMap(CfgPath(), {}, kOptionTruncateLongNames);
  Start();
  EXPECT_FALSE(Window().resourceForksAction()->isChecked());
  EXPECT_TRUE(Window().truncateAction()->isChecked());
  Window().resourceForksAction()->trigger();
  EXPECT_EQ(LoadCfg().options, kOptionShowResourceForks | kOptionTruncateLongNames);
  EXPECT_TRUE(Window().resourceForksAction()->isChecked());
  Window().truncateAction()->trigger();
  EXPECT_EQ(LoadCfg().options, kOptionShowResourceForks);
  EXPECT_FALSE(Window().truncateAction()->isChecked());
}

TEST_F(EditorGui, FactoryResetAsksThenRestoresTheDefaults) {
  // Both the link and the option differ from the factory map, so the reset has something to undo
  // in each.
  WriteMap(CfgPath(), {Link("QQQ", "QQQQ", "QQQQ", MapDirection::Both)}, kOptionShowResourceForks);
  Start();
  answers_ = {false};
  Window().factoryAction()->trigger();
  EXPECT_EQ(Shown(), (std::vector<std::pair<int, int>>{{48, 49}}));
  // After No the file still holds its single link.
  EXPECT_EQ(LoadCfg().count, 1);
  Window().factoryAction()->trigger();
  // The whole file is compared, so the links, the options and their layout must all match the
  // shipped map.
  EXPECT_EQ(testsupport::ReadFileBytes(CfgPath()),
            testsupport::ReadFileBytes(std::string(QUILLFER_BIN_DIR) + "/DEFAULT.CFG"));
  EXPECT_FALSE(Window().resourceForksAction()->isChecked());
  EXPECT_EQ(Window().list()->count(), LoadCfg().count);
  // A reset selects the first row, as a start does.
  EXPECT_EQ(Window().list()->currentRow(), 0);
}

// 250 links fill the list. The map is built and saved directly, without going through the dialog
// 250 times.
TEST_F(EditorGui, AFullListRefusesNew) {
  ExtMapFile map;
  ResetExtMapFile(&map);
  for (int i = 0; i < 250; ++i) {
    char ext[4];
    // Gives 000 to 249: three digits and the terminator fill the four bytes exactly, and no two
    // links share an extension.
    snprintf(ext, sizeof ext, "%03d", i);
    // A negative result means the link was refused, so this also proves that all 250 fit.
    ASSERT_GE(InsertLink(&map, Link(ext, "ABCD", ext, MapDirection::PcToMac)), 0);
  }
  ASSERT_EQ(editor::SaveMapFile(CfgPath(), map), 0);
  Start();
  // Called without WithLinkDialog because no dialog may open here; the limit is checked before the
  // fields are shown.
  Window().newLink();  // no dialog: the message alone
  EXPECT_EQ(Shown(), (std::vector<std::pair<int, int>>{{25, 26}}));
  EXPECT_EQ(messages_[0].style, editorgui::BoxStyle::Error);
  EXPECT_EQ(LoadCfg().count, 250);
}

TEST_F(EditorGui, MenusAndHeadingsCarryTheirTexts) {
  WriteMap(CfgPath(), {Link("TXT", "ttxt", "TEXT", MapDirection::MacToPc)});
  Start();
  EXPECT_EQ(Window().contentsAction()->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(Window().removeKeyAction()->shortcut(), QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(Window().resourceForksAction()->text(), "Show &resource forks of Macintosh files");
  EXPECT_EQ(Window().truncateAction()->text(), "&Truncate file names longer than 31 characters");
  EXPECT_EQ(Window().aboutAction()->text(), "&About Quillferer 98...");
  // The headings are found by their object names, so renaming one in the window breaks this check.
  for (const char* heading : {"heading500", "heading510", "heading520", "heading530"})
    EXPECT_NE(Window().findChild<QWidget*>(heading), nullptr) << heading;
  // Enter is taken and does nothing: no dialog, no message.
  Window().enterKeyAction()->trigger();
  EXPECT_TRUE(messages_.empty());
  // The texts start under their headings, in order.
  auto* list = Window().list();
  // Compares positions rather than fixed numbers, so the test holds whatever the font and style.
  EXPECT_LT(list->pictureX(), list->columnX(0));
  EXPECT_LT(list->columnX(0), list->columnX(1));
  EXPECT_LT(list->columnX(1), list->columnX(2));
}

// A folder in the way stops the write even for root, whom permission bits would not stop.
TEST_F(EditorGui, AFailedSaveIsReportedAndTheChangeStays) {
  WriteMap(CfgPath(), {});
  Start();
  // A folder where the new file would be written makes every save fail.
  ASSERT_EQ(mkdir((CfgPath() + ".new").c_str(), 0700), 0);
  Window().resourceForksAction()->trigger();
  // The title id 29 is the one a failed read uses at start-up; only the text differs, 32 instead
  // of 30.
  EXPECT_EQ(Shown(), (std::vector<std::pair<int, int>>{{29, 32}}));
  EXPECT_EQ(messages_[0].text, "An error was encountered while writing the mapping configuration file.");
  EXPECT_TRUE(Window().resourceForksAction()->isChecked()) << "the map in memory keeps the change";
  EXPECT_EQ(LoadCfg().options, 0u) << "the old file is left whole";
  // Clears the way, so the next save can go through.
  ASSERT_EQ(rmdir((CfgPath() + ".new").c_str()), 0);
  Window().truncateAction()->trigger();
  // This save writes the whole map from memory, so the option whose own save failed reaches the
  // file along with the new one.
  EXPECT_EQ(LoadCfg().options, kOptionShowResourceForks | kOptionTruncateLongNames);
}

TEST_F(EditorGui, FieldsTakeOnlyWhatALinkCanHold) {
  WriteMap(CfgPath(), {});
  Start();
  WithLinkDialog(
      [&] { Window().newLink(); },
      [&](editorgui::LinkDialog* d) {
        QLineEdit* ext = d->field(LinkField::Extension);
        // Dots, stars, spaces and the accented letter are dropped while the characters around them
        // stay. In "txt1" every character is allowed, but the limit of three cuts off the last.
        const struct {
          const char* typed;
          const char* kept;
        } cases[] = {{"t.x", "tx"}, {"a*b", "ab"}, {"a b", "ab"}, {"txt1", "txt"}, {"caf\xc3\xa9", "caf"}};
        for (const auto& c : cases) {
          // Type adds to what is there, so the field is emptied for each case.
          ext->clear();
          Type(ext, c.typed);
          EXPECT_EQ(ext->text(), c.kept) << c.typed;
        }
        QLineEdit* creator = d->field(LinkField::Creator);
        creator->clear();
        // The two escaped bytes are one accented letter, which is refused here as well; the plain
        // t after it still gets in.
        Type(creator, "\xc3\xa9t");
        EXPECT_EQ(creator->text(), "t");
        d->reject();
      });
}

TEST_F(EditorGui, ADroppedFileStartsANewLinkWithItsCodes) {
  WriteMap(CfgPath(), {});
  Start();
  // addDropped takes the creator first and the type second.
  WithLinkDialog([&] { Window().addDropped("Grf1", "PLOT"); },
                 [](editorgui::LinkDialog* d) {
                   EXPECT_EQ(d->field(LinkField::Creator)->text(), "Grf1");
                   EXPECT_EQ(d->field(LinkField::Type)->text(), "PLOT");
                   EXPECT_TRUE(d->both()->isChecked());
                   // A drop on the dialog fills only what it obtained.
                   d->fillCodes("", "PLT2");
                   // The empty creator passed just above means none was obtained, so Grf1 stays
                   // while the type is replaced.
                   EXPECT_EQ(d->field(LinkField::Creator)->text(), "Grf1");
                   EXPECT_EQ(d->field(LinkField::Type)->text(), "PLT2");
                   FillAndOk(d, "Grapher", "GRF", "Grf1", "PLT2", MapDirection::Both);
                 });
  const ExtMapFile map = LoadCfg();
  ASSERT_EQ(map.count, 1);
  EXPECT_EQ(Text(map.entries[0].type, 6), "PLT2");
}

TEST_F(EditorGui, HelpOpensAtItsTopicsAndAboutShowsTheVersion) {
  WriteMap(CfgPath(), {});
  Start();
  Window().contentsAction()->trigger();
  editorgui::HelpWindow* help = nullptr;
  // The help window is searched for among the top-level widgets, by its class.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* h = qobject_cast<editorgui::HelpWindow*>(w)) help = h;
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  EXPECT_TRUE(help->toPlainText().contains("How to use Help"));
  // The link dialog's Help goes to the dialog's topic in the same window.
  WithLinkDialog([&] { Window().newLink(); },
                 [&](editorgui::LinkDialog* d) {
                   // Back to the top first, so that a value above 0 after the click can only come
                   // from the jump to the topic.
                   help->verticalScrollBar()->setValue(0);
                   d->helpButton()->click();
                   EXPECT_GT(help->verticalScrollBar()->value(), 0) << "scrolled to the topic";
                   d->reject();
                 });
  // Counts the windows to show that the dialog's Help used the open one and did not make a second.
  int helpWindows = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    helpWindows += qobject_cast<editorgui::HelpWindow*>(w) != nullptr;
  EXPECT_EQ(helpWindows, 1);

  bool shown = false;
  // Queued before About opens, because trigger does not return while the modal box is up; the
  // timer fires inside the box's own event loop.
  QTimer::singleShot(0, [&] {
    QWidget* about = QApplication::activeModalWidget();
    ASSERT_NE(about, nullptr);
    shown = true;
    EXPECT_EQ(about->windowTitle(), "About  Quillferer 98");
    QStringList texts;
    for (QLabel* l : about->findChildren<QLabel*>()) texts << l->text();
    EXPECT_TRUE(texts.contains("Quillferer 98 Version 3.0.1"));
    EXPECT_TRUE(texts.contains("Macintosh File Transfer Utility"));
    // Closes the box through its button, which lets the trigger call below return.
    about->findChild<QPushButton*>()->click();
  });
  Window().aboutAction()->trigger();
  // Without this check the test would pass if the timer's code had never run or had found no box.
  EXPECT_TRUE(shown);
}

TEST(DirectionPictures, ThreeDifferentPicturesOfTheirSize) {
  QImage pictures[3];
  for (uint16_t d = 0; d < 3; ++d) {
    pictures[d] = editorgui::DirectionPicture(d).toImage();
    EXPECT_EQ(pictures[d].size(), QSize(19, 11));
    // Column 9 is the middle of 19, and row 0 the top. That pixel lies outside the arrow in all
    // three pictures, so it must be fully transparent.
    EXPECT_EQ(qAlpha(pictures[d].pixel(9, 0)), 0) << "drawn through its mask";
  }
  // Every pair is compared, so no two directions can share a picture.
  EXPECT_NE(pictures[0], pictures[1]);
  EXPECT_NE(pictures[0], pictures[2]);
  EXPECT_NE(pictures[1], pictures[2]);
  EXPECT_EQ(editorgui::DirectionPicture(7).toImage(), pictures[2]) << "any other value draws Both";
}

}  // namespace
}  // namespace guitest
