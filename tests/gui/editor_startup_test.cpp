// Start-up: the map file in every state it can be found in, the driver absent,
// running or unregistered, a second start; and `quillfer map` reading what the
// editor writes and the other way round.
#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <QCoreApplication>

#include "gui/link_list.h"
#include "gui/main_window.h"
#include "gui_test_support.h"
#include "map/map_messages.h"
#include "map/type_query_client.h"
#include "shared/ext_map_links.h"
#include "support/loaded_driver.h"
#include "typemap/ext_map.h"
#include "win9x/control_device.h"
#include "win9x/ifs_volume.h"
#include "win9x/ifsmgr.h"

namespace guitest {
namespace {

using Ids = std::vector<std::pair<int, int>>;

// Gives the bytes the editor would store for this map, so that tests can write them as a file or
// compare them with one.
std::vector<uint8_t> ImageOf(const ExtMapFile& map) {
  std::vector<uint8_t> image(kExtMapFileSize);
  editor::MapFileImage(map, image.data());
  return image;
}

// Its one link differs from the factory map, which lets a test tell which of the two was loaded.
ExtMapFile OneLinkMap() {
  ExtMapFile map;
  ResetExtMapFile(&map);
  InsertLink(&map, Link("QQQ", "QQQQ", "QQQQ", MapDirection::Both));
  return map;
}

std::vector<uint8_t> DefaultCfg() {
  return testsupport::ReadFileBytes(std::string(QUILLFER_BIN_DIR) + "/DEFAULT.CFG");
}

// One start for each state of the file. An unusable or missing file must give the factory map,
// both in the window and on disk, while a good file must come through unchanged.
TEST_F(EditorGui, StartUpWithEveryStateOfTheMapFile) {
  const std::vector<uint8_t> good = ImageOf(OneLinkMap());
  std::vector<uint8_t> corrupt = good;
  corrupt[100] ^= 0x01;  // checksum no longer matches
  std::vector<uint8_t> newer = good;
  newer[2] = 101;  // version 101, sealed again
  // The checksum fills the first two bytes and is computed after the version changes. Without this
  // the file would be refused for its checksum and the version check would go untested.
  StoreLe16(newer.data(), ExtMapFileChecksum(newer.data()));
  const struct {
    const char* name;
    bool write;
    std::vector<uint8_t> bytes;
    bool readError;  // 29/30 shown, the factory map loaded
  } cases[] = {
      {"missing", false, {}, true},
      {"short", true, std::vector<uint8_t>(good.begin(), good.end() - 1), true},
      {"corrupt", true, corrupt, true},
      {"wrong version", true, newer, true},
      {"empty", true, {}, true},
      {"good", true, good, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left behind; an old .bad file could otherwise pass for one kept
    // by this start. The results are ignored because the files may not exist.
    remove(CfgPath().c_str());
    remove((CfgPath() + ".bad").c_str());
    if (c.write) testsupport::WriteFileBytes(CfgPath(), c.bytes);
    Start();
    Ids expected = {{35, 36}};  // no driver in these tests
    if (c.readError) expected.push_back({29, 30});
    EXPECT_EQ(startMessages_, expected);
    if (c.readError) {
      EXPECT_EQ(messages_.size(), 0u);
      // The missing case has no file to set aside; the empty one has, and its zero bytes must be
      // kept too.
      if (c.write) {
        EXPECT_EQ(testsupport::ReadFileBytes(CfgPath() + ".bad"), c.bytes) << "the unusable file is kept";
      }
    }
    const bool factory = std::string(c.name) != "good";
    // The factory map is also written to disk at once, byte for byte the DEFAULT.CFG beside the
    // binary.
    EXPECT_EQ(testsupport::ReadFileBytes(CfgPath()), factory ? DefaultCfg() : good);
    EXPECT_EQ(Window().list()->count(), LoadCfg().count);
    EXPECT_EQ(Window().list()->currentRow(), 0);
    // The editor has to be gone before the next turn removes its files and starts another.
    editor_.reset();
  }
}

TEST_F(EditorGui, NotInstalledMessageComesFirstWithoutAnOwner) {
  testsupport::WriteFileBytes(CfgPath(), ImageOf(OneLinkMap()));  // no read error at start
  Start();
  // Comparing the whole list shows both that the message came and that nothing else did.
  ASSERT_EQ(startMessages_, (Ids{{35, 36}}));
  EXPECT_FALSE(editor_->session().driverOpen());
  // Changes then go to the file alone.
  Window().truncateAction()->trigger();
  EXPECT_EQ(LoadCfg().options, kOptionTruncateLongNames);
}

TEST_F(EditorGui, ASecondStartBringsTheFirstForward) {
  // The name lies in the test's own folder, so an editor running elsewhere on the machine cannot
  // answer.
  const QString name = QString::fromStdString(windir_ / "instance");
  EXPECT_FALSE(editorgui::RaiseRunningEditor(name)) << "none runs yet";
  Start();
  Window().showMinimized();
  bool asked = false;
  // The answer comes through the event loop the second start's connection wakes.
  asked = editorgui::RaiseRunningEditor(name);
  EXPECT_TRUE(asked);
  // The window is restored through events, so they are pumped for at most 50 rounds of 20 ms, one
  // second in all, ending as soon as it is no longer minimized.
  for (int i = 0; i < 50 && Window().isMinimized(); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(Window().isMinimized());
  EXPECT_TRUE(Window().isVisible());
  editor_.reset();
  EXPECT_FALSE(editorgui::RaiseRunningEditor(name)) << "the name is let go at exit";
}

TEST_F(EditorGui, ASecondStartDuringAStartUpMessageEndsToo) {
  const QString name = QString::fromStdString(windir_ / "instance");
  bool answered = false;
  // Plays the second start from inside the first one's message, before Start has returned. The
  // handler still records the call, since the comparison after Start needs it.
  editorgui::SetMessageHandler([&](const editorgui::MessageCall& call) {
    messages_.push_back(call);
    answered = editorgui::RaiseRunningEditor(name);
    return true;
  });
  testsupport::WriteFileBytes(CfgPath(), ImageOf(OneLinkMap()));  // no read error at start
  Start();
  EXPECT_EQ(startMessages_, (Ids{{35, 36}}));
  EXPECT_TRUE(answered) << "the first start already listens while its message is up";
}

// The editor writes a link and an option, the command reads and changes the file, and a new editor
// reads the result.
TEST_F(EditorGui, TheMapCommandAndTheEditorReadEachOthersFiles) {
  Start();
  WithLinkDialog([&] { Window().newLink(); },
                 [](editorgui::LinkDialog* d) {
                   FillAndOk(d, "Grapher", "GRF", "GRPH", "GRdc", MapDirection::MacToPc);
                 });
  Window().resourceForksAction()->trigger();
  // Ends the editor first, so that the later Start has to load what the command wrote.
  editor_.reset();
  // Points the command at the same folder and device path as the editor; set in front of the
  // command, the variables hold for that one process.
  const std::string env =
      "QUILLFER_WINDIR='" + windir_.path() + "' QUILLFER_DEVICE='" + (device_ / "QUILLFER") + "' ";
  const std::string quillfer = env + std::string(QUILLFER_BIN_DIR) + "/quillfer map ";
  std::string out;
  ASSERT_EQ(testsupport::RunCommand(quillfer + "list 2>/dev/null", &out), 0);
  // The list prints the type before the creator, while FillAndOk above takes the creator first:
  // GRPH is the creator and GRdc the type.
  EXPECT_NE(out.find(".GRF  GRdc GRPH mac-to-pc Grapher"), std::string::npos) << out;
  ASSERT_EQ(testsupport::RunCommand(quillfer + "options 2>/dev/null", &out), 0);
  EXPECT_NE(out.find("resource-forks: on"), std::string::npos) << out;

  ASSERT_EQ(testsupport::RunCommand(quillfer + "add --app Plotter PLT PLOT plot >/dev/null 2>&1"), 0);
  ASSERT_EQ(testsupport::RunCommand(quillfer + "remove GRF >/dev/null 2>&1"), 0);
  Start();
  EXPECT_EQ(startMessages_, (Ids{{35, 36}})) << "the command's file loads cleanly";
  bool plotter = false, grapher = false;
  for (int i = 0; i < Window().list()->count(); ++i) {
    const QString ext = Window().list()->item(i)->data(editorgui::kRoleExtension).toString();
    // Both conditions are tested on the same row, so an extension from one link and a name from
    // another cannot add up to a match.
    plotter = plotter || (ext == ".PLT" && Window().list()->item(i)->data(editorgui::kRoleApp) == "Plotter");
    grapher = grapher || ext == ".GRF";
  }
  EXPECT_TRUE(plotter);
  EXPECT_FALSE(grapher);
  // The option set in the first editor must outlive the command's add and remove, which rewrite
  // the file.
  EXPECT_TRUE(Window().resourceForksAction()->isChecked());
}

TEST(DropQuery, OnlyOneRegularFileOfTheMountIsAsked) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "plain.txt", std::vector<uint8_t>(64, 'x'));
  testsupport::WriteFileBytes(dir / "other.txt", std::vector<uint8_t>(64, 'y'));
  // Opening a fifo for reading can block until a writer comes, so the query must refuse it by its
  // kind.
  mkfifo((dir / "fifo").c_str(), 0600);
  const struct {
    const char* name;
    std::vector<std::string> paths;
  } cases[] = {
      {"nothing", {}},
      {"two files", {dir / "plain.txt", dir / "other.txt"}},
      {"a folder", {dir.path()}},
      {"a fifo", {dir / "fifo"}},
      {"missing", {dir / "none"}},
      {"a file of another file system", {dir / "plain.txt"}},
  };
  for (const auto& c : cases) {
    // The codes start filled so that the check below can see a refused query clear them, rather
    // than leave them as they were.
    editor::DroppedCodes codes{"x", "y"};
    EXPECT_FALSE(editor::QueryDroppedFiles(c.paths, &codes)) << c.name;
    EXPECT_TRUE(codes.creator.empty() && codes.type.empty()) << c.name;
  }
}

// With the driver served in this process, as a mount serves it.
class EditorWithDriver : public EditorGui {
 protected:
  // The driver's state is global to the process, so it is reset before each test and again
  // afterwards.
  void SetUp() override {
    testsupport::ResetDriver();
    EditorGui::SetUp();
  }
  void TearDown() override {
    // Goes in the reverse order of use: the editor first, then the device it talks to, then the
    // driver behind that.
    EditorGui::TearDown();
    win9x::StopControlDevice();
    testsupport::ResetDriver();
  }
  void Serve() {
    std::string error;
    ASSERT_TRUE(win9x::StartControlDevice(&error, device_ / "QUILLFER")) << error;
  }
};

TEST_F(EditorWithDriver, ARunningDriverGetsEveryChange) {
  // The driver is loaded before the device is served and the editor started, so start-up finds it
  // ready.
  ASSERT_TRUE(win9x::EnsureDriverLoaded());
  Serve();
  testsupport::WriteFileBytes(CfgPath(), ImageOf(OneLinkMap()));  // no read error at start
  Start();
  EXPECT_TRUE(startMessages_.empty()) << "no not-installed message";
  EXPECT_TRUE(editor_->session().driverOpen());
  WithLinkDialog(
      [&] { Window().newLink(); },
      [](editorgui::LinkDialog* d) { FillAndOk(d, "Grapher", "GRF", "GRPH", "GRdc", MapDirection::Both); });
  Window().truncateAction()->trigger();
  const ExtMapFile map = LoadCfg();
  // The driver runs in this process, so its live map can be read directly and compared with the
  // file.
  EXPECT_EQ(g_extMap.count, map.count);
  EXPECT_EQ(g_extMap.options, kOptionTruncateLongNames);
  bool found = false;
  // The extension is read up to its terminator, the creator as exactly four characters.
  for (uint32_t i = 0; i < g_extMap.count; ++i)
    found = found || (std::string(g_extMap.entries[i].extension) == ".GRF" &&
                      std::string(g_extMap.entries[i].creator, 4) == "GRPH");
  EXPECT_TRUE(found);
}

TEST_F(EditorWithDriver, ADriverThatCouldNotRegisterIsReported) {
  // The refusal covers the load alone. It is a process-wide setting, so it is put back before
  // anything else runs.
  win9x::SetRefuseMountRegistration(true);
  win9x::EnsureDriverLoaded();
  win9x::SetRefuseMountRegistration(false);
  Serve();
  testsupport::WriteFileBytes(CfgPath(), ImageOf(OneLinkMap()));  // no read error at start
  Start();
  // The title is the one used for an absent driver, but the text is 3600 instead of 36: the device
  // answers, yet the driver behind it cannot be used.
  EXPECT_EQ(startMessages_, (Ids{{35, 3600}}));
  EXPECT_FALSE(editor_->session().driverOpen()) << "the handle is no longer used";
}

}  // namespace
}  // namespace guitest
