// quillfer map: round trips through MAC_EMAP.CFG with the editor's own code, usage
// errors, and a push through the control device that the next request of a
// driver-hosting process sees.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "map/link_fields.h"
#include "map/map_file.h"
#include "shared/ext_map_links.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "win9x/control_device.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "win9x/ios.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

// Runs quillfer map against a temporary Windows folder and checks the exit status, both output
// streams and the MAC_EMAP.CFG left behind. The first fixture has no driver to reach, so its tests
// cover the file alone, read back through the editor's loader or compared byte for byte. The
// second one serves the control device itself and keeps a volume mounted, so a changed map has to
// show in the names of the next listing. Both set QUILLFER_DEVICE to a path in a temporary folder
// before a command runs.
class MapCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Never reach a device some other test or program serves.
    setenv("QUILLFER_DEVICE", (device_ / "QUILLFER").c_str(), 1);
  }
  void TearDown() override { unsetenv("QUILLFER_DEVICE"); }
  clitest::RunResult Map(const std::string& args) { return RunQuillfer("map " + args, windir_.path()); }
  std::string CfgPath() const { return windir_ / "MAC_EMAP.CFG"; }
  // A failed load is only a nonfatal failure, since a fatal assertion cannot stand in a function
  // that returns a value. The test then goes on with whatever the map holds, so later mismatches
  // may just follow from this one.
  ExtMapFile Load() {
    ExtMapFile map;
    EXPECT_EQ(editor::LoadMapFile(CfgPath(), &map), 0);
    return map;
  }

  TempDir windir_;
  TempDir device_;
};

TEST_F(MapCommand, FirstUseStartsFromTheFactoryMap) {
  const auto r = Map("list");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(".TXT  TEXT ttxt both      SimpleText"), std::string::npos) << r.out;
  // rfind from position 0 can match only at the very start, so a notice printed ahead of the
  // header would fail here.
  EXPECT_EQ(r.out.rfind("EXT ", 0), 0u) << "the list alone on standard output: " << r.out;
  EXPECT_NE(r.err.find("driver not running"), std::string::npos) << r.err;
  ExtMapFile factory;
  ASSERT_EQ(editor::LoadFactoryDefaults(&factory, std::string(QUILLFER_BIN_DIR) + "/DEFAULT.CFG"), 0);
  EXPECT_EQ(ReadFileBytes(CfgPath()), ReadFileBytes(std::string(QUILLFER_BIN_DIR) + "/DEFAULT.CFG"));
}

TEST_F(MapCommand, AddListRemoveRoundTrip) {
  ASSERT_EQ(Map("reset").status, 0);
  auto r = Map("add --direction pc-to-mac --app 'Tex Shop' .TEX TEXT TeXs");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("added: .TEX  TEXT TeXs pc-to-mac Tex Shop"), std::string::npos) << r.out;
  ExtMapFile map = Load();
  // The fields run application, extension, creator, type, while the command takes extension, type,
  // creator. TeXs therefore comes before TEXT here and after it on the command line.
  editor::LinkFields f{"Tex Shop", "TEX", "TeXs", "TEXT", MapDirection::PcToMac};
  ExtMapFile expected;
  ASSERT_EQ(editor::LoadFactoryDefaults(&expected, std::string(QUILLFER_BIN_DIR) + "/DEFAULT.CFG"), 0);
  ASSERT_GE(InsertLink(&expected, editor::MakeLinkEntry(f)), 0);
  // Whole file images are compared, so a link stored at another place in the table or a changed
  // option fails too, not just a wrong field in the new link.
  std::vector<uint8_t> a(kExtMapFileSize), b(kExtMapFileSize);
  editor::MapFileImage(map, a.data());
  editor::MapFileImage(expected, b.data());
  EXPECT_EQ(a, b);

  r = Map("list");
  EXPECT_NE(r.out.find(".TEX  TEXT TeXs pc-to-mac Tex Shop"), std::string::npos) << r.out;
  r = Map("remove TEX");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("removed: .TEX"), std::string::npos);
  EXPECT_EQ(Map("list").out.find(".TEX "), std::string::npos);
  r = Map("remove TEX");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no such link"), std::string::npos) << r.err;
}

TEST_F(MapCommand, AddReplacesAsTheEditorDoes) {
  ASSERT_EQ(Map("reset").status, 0);
  // .GIF both ways: the factory .GIF link goes.
  auto r = Map("add --no-replace GIF GIFf GCon");
  // The refused add must leave the file alone: the next add still reports the factory .GIF link as
  // the one it replaced.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("would replace 1"), std::string::npos) << r.err;
  r = Map("add --app GIFConverter GIF GIFf GCon");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("replaced: .GIF  GIFf ogle both      PictureViewer"), std::string::npos) << r.out;
  const ExtMapFile map = Load();
  int gifs = 0;
  // Two would mean the old link stayed, none that the new one was not stored. The stored extension
  // has its dot although the command was given GIF.
  for (uint32_t i = 0; i < map.count; ++i) gifs += std::string(map.entries[i].extension) == ".GIF";
  EXPECT_EQ(gifs, 1);
}

TEST_F(MapCommand, OptionsShowAndSet) {
  auto r = Map("options");
  EXPECT_EQ(r.out.substr(r.out.find("resource-forks")), "resource-forks: off\ntruncate-long-names: off\n");
  // One value follows as a separate word and the other after an equals sign, so both spellings are
  // covered.
  r = Map("options --truncate-long-names on --resource-forks=on");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Load().options, kOptionShowResourceForks | kOptionTruncateLongNames);
  // Naming one option must leave the other as it was: both bits are set before this, and only the
  // truncate bit remains after it.
  ASSERT_EQ(Map("options --resource-forks off").status, 0);
  EXPECT_EQ(Load().options, kOptionTruncateLongNames);
  ASSERT_EQ(Map("reset").status, 0);
  EXPECT_EQ(Load().options, 0u);
}

TEST_F(MapCommand, ListLeavesTheEditorsFileAlone) {
  // Leftover text after a NUL, as an edit in the editor leaves it.
  ExtMapFile map;
  ResetExtMapFile(&map);
  editor::LinkFields f{"Word", "DOC", "MSWD", "W8BN", MapDirection::Both};
  InsertLink(&map, editor::MakeLinkEntry(f));
  // Word fills bytes 0 to 3 and its NUL is byte 4, so this writes bytes 5 to 7, behind the end of
  // the string. A command that rebuilt the entry from its strings and saved it would lose them and
  // fail the comparison.
  std::memcpy(map.entries[0].appName + 5, "old", 3);
  ASSERT_EQ(editor::SaveMapFile(CfgPath(), map), 0);
  const auto before = ReadFileBytes(CfgPath());
  for (const char* args : {"list", "options"}) {
    const auto r = Map(args);
    EXPECT_EQ(r.status, 0) << args << r.err;
    EXPECT_EQ(ReadFileBytes(CfgPath()), before) << args;
  }
}

TEST_F(MapCommand, UnreadableFileIsReportedKeptAndReplaced) {
  testsupport::WriteFileBytes(CfgPath(), std::vector<uint8_t>(kExtMapFileSize - 1, 0));
  const auto r = Map("list");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("Your settings have been restored to defaults."), std::string::npos) << r.err;
  // The size, one byte below kExtMapFileSize, shows that the .bad file is the rejected one and not
  // a copy of the defaults.
  EXPECT_EQ(ReadFileBytes(CfgPath() + ".bad").size(), kExtMapFileSize - 1);
  EXPECT_EQ(ReadFileBytes(CfgPath()), ReadFileBytes(std::string(QUILLFER_BIN_DIR) + "/DEFAULT.CFG"));
}

TEST_F(MapCommand, UsageErrors) {
  // Each message is only a piece of what standard error must hold, which leaves the wording around
  // it free.
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"", "usage: quillfer map list|add"},
      {"frob", "unknown map command frob"},
      {"list extra", "usage: quillfer map list"},
      {"add TXT TEXT", "usage: quillfer map add"},
      {"add --direction sideways TXT TEXT ttxt", "DIRECTION must be"},
      {"add TEXT TEXT ttxt", "EXT has at most 3 characters"},
      {"add T.X TEXT ttxt", "cannot be in an extension"},
      {"add TXT TEXTS ttxt", "TYPE has at most 4 characters"},
      {"add TXT TEXT ''", "You must enter a Macintosh creator type."},
      {"add --app '' TXT TEXT ttxt", "You must enter an application name."},
      {"remove --app x TXT", "usage: quillfer map remove"},
      {"options --resource-forks maybe", "takes on or off"},
      {"list --bogus", "unknown option --bogus"},
  };
  for (const auto& c : cases) {
    const auto r = Map(c.args);
    // Status 2 marks a command that is badly formed. One that is well formed but cannot be carried
    // out, such as removing a link that is not there, gives 1.
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
  }
  const auto help = RunQuillfer("help map", windir_.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--truncate-long-names on|off"), std::string::npos);
}

// The process that hosts the driver serves the device; `quillfer map` pushes to it
// and the next listing shows the new names.
class MapPush : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    setenv("QUILLFER_WINDIR", windir_.path().c_str(), 1);
    setenv("QUILLFER_DEVICE", (device_ / "QUILLFER").c_str(), 1);
  }
  // This also runs when a test stopped at a failed assertion, so StopControlDevice may be called
  // without a started device. The device goes before the base class tears down the driver.
  void TearDown() override {
    win9x::StopControlDevice();
    unsetenv("QUILLFER_DEVICE");
    unsetenv("QUILLFER_WINDIR");
    LoadedDriverTest::TearDown();
  }
  std::vector<std::string> RootNames(win9x::IfsVolume& volume) {
    std::vector<std::string> names;
    win9x::IfsFind find;
    win9x::FindEntry entry;
    // A successful open already fills in the first entry, so the loop stores a name before it asks
    // for the next. Any nonzero result ends the list, an error as well as the normal end.
    int32_t rc =
        win9x::IfsFindOpen(volume, "/*", win9x::kAttrDirectory | win9x::kAttrLongNameSearch, &find, &entry);
    while (rc == 0) {
      names.push_back(win9x::Utf16ToUtf8(entry.longName));
      rc = win9x::IfsFindNext(find, &entry);
    }
    win9x::IfsFindClose(find);
    return names;
  }
  static bool Has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  TempDir windir_;
  TempDir device_;
};

TEST_F(MapPush, NextRequestSeesThePushedMap) {
  clitest::WriteMapFile(windir_.path(), {}, 0);  // the driver loads an empty map
  // The driver is loaded only once the map file exists, and the device is started after it. The
  // volume then stays mounted for the whole test, so a changed name comes from a push and not from
  // a new mount.
  ASSERT_TRUE(win9x::EnsureDriverLoaded());
  std::string error;
  ASSERT_TRUE(win9x::StartControlDevice(&error)) << error;
  win9x::DriveOptions options;
  options.kind = win9x::DriveKind::kFloppy;
  const int drive = win9x::AttachImage(testsupport::Fixture("hfs-floppy.img"), options, &error);
  ASSERT_GE(drive, 0) << error;
  win9x::IfsVolume volume;
  ASSERT_EQ(win9x::IfsMount(drive, &volume), 0);
  std::vector<std::string> names = RootNames(volume);
  ASSERT_TRUE(Has(names, "Empty File")) << ::testing::PrintToString(names);

  auto r = RunQuillfer("map add --app SimpleText TXT TEXT ttxt", windir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pushed it to the running driver"), std::string::npos) << r.out;
  names = RootNames(volume);
  // The new link gives its extension to a file whose Mac name has none. Big Picture matches no
  // link yet and keeps its bare name until the PCT link is added.
  EXPECT_TRUE(Has(names, "Empty File.TXT")) << ::testing::PrintToString(names);
  EXPECT_TRUE(Has(names, "Big Picture"));

  r = RunQuillfer("map add --direction mac-to-pc PCT PICT 8BIM", windir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  names = RootNames(volume);
  EXPECT_TRUE(Has(names, "Big Picture.PCT")) << ::testing::PrintToString(names);

  r = RunQuillfer("map remove TXT", windir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  names = RootNames(volume);
  // Removing the link has to reach the driver as well: the name falls back to the one seen under
  // the empty map.
  EXPECT_TRUE(Has(names, "Empty File"));
  EXPECT_FALSE(Has(names, "Empty File.TXT"));

  // The options take effect the same way.
  r = RunQuillfer("map options --resource-forks on", windir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(RootNames(volume), "Resource fork directory"));
  EXPECT_EQ(win9x::IfsDisconnect(&volume), 0);
}

}  // namespace
