// HFS Plus folder links, as Mac OS makes them on backup volumes, through the
// IFS requests and the quillfer command. Fixtures (tests/data/dirlinks/make.sh):
// hfsplus-dirlinks has /Linked and /Other/Second Link, links to two folders
// of the hidden store; hfsplus-dirlinks-hostile adds a link inside its own
// folder (/Linked/Again), two folders linking to each other (Onward, Back),
// a link to no folder and one to a file; hfsplus-dirlinks-nostore has a link
// and no store.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "support/fsck.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "win9x/ios.h"
#include "win9x/time_control.h"

namespace {

using namespace win9x;
using clitest::Quote;
using testsupport::Fixture;
using testsupport::RunCommand;
using testsupport::TempDir;

constexpr char kInside[] = "inside the linked folder\n";
constexpr char kDeep[] = "deeper down\n";
constexpr char kNote[] = "second folder\n";

using testsupport::ExpectFsckClean;

std::string ReadAll(IfsVolume& volume, const std::string& path) {
  IfsFile file;
  if (IfsOpen(volume, path, kActionOpenExisting, kAccessRead, &file) != 0) return "<no open>";
  std::string data(file.size, '\0');
  uint32_t got = 0;
  const int32_t read = IfsRead(file, 0, data.data(), file.size, &got);
  (void)IfsClose(file);
  if (read != 0) return "<no read>";
  data.resize(got);
  return data;
}

std::vector<std::string> Listing(IfsVolume& volume, const std::string& folder) {
  std::vector<std::string> names;
  const int32_t r = IfsListFolder(volume, folder, kAttrDirectory | kAttrHidden, [&](const FindEntry& e) {
    names.push_back(Utf16ToUtf8(e.longName));
    return true;
  });
  if (r != 0) names.push_back("<error " + std::to_string(r) + ">");
  std::sort(names.begin(), names.end());
  return names;
}

// Every file and folder below root, as relative paths.
std::vector<std::string> HostTree(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    paths.push_back(std::filesystem::relative(e.path(), root).string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

class FolderLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QUILLFER_WINDIR", windir_.path().c_str(), 1);
    testsupport::ResetDriver();
    SetTimeZoneBiasForTest(0);
    ASSERT_TRUE(EnsureDriverLoaded());
  }
  void TearDown() override {
    if (mounted_) (void)IfsDisconnect(&volume_);
    testsupport::ResetDriver();
    SetTimeZoneBiasForTest(std::nullopt);
    unsetenv("QUILLFER_WINDIR");
  }
  void Mount(const std::string& image, bool readOnly) {
    DriveOptions options;
    options.readOnly = readOnly;
    std::string error;
    const int drive = AttachImage(image, options, &error);
    ASSERT_GE(drive, 0) << error;
    ASSERT_EQ(IfsMount(drive, &volume_), 0);
    mounted_ = true;
  }
  void Unmount() {
    ASSERT_EQ(IfsDisconnect(&volume_), 0);
    mounted_ = false;
  }
  std::string Copy(const char* fixture) {
    const std::string image = dir_ / fixture;
    EXPECT_EQ(RunCommand("cp " + Quote(Fixture(fixture)) + " " + Quote(image)), 0);
    return image;
  }
  clitest::RunResult Run(const std::string& args) { return clitest::RunQuillfer(args, windir_.path()); }

  TempDir windir_;
  TempDir dir_;
  IfsVolume volume_;
  bool mounted_ = false;
};

// A link is its folder by either name: it lists as a folder, a path goes on
// through it, and the files inside read their bytes by long and short names.
TEST_F(FolderLinks, LinksOpenListAndReadAsTheirFolders) {
  Mount(Fixture("hfsplus-dirlinks.img"), true);
  const struct {
    const char* link;
    const char* shortForm;
    std::vector<std::string> listing;
  } kLinks[] = {
      {"/Linked", "/LINKED", {"Sub", "inside.txt"}},
      {"/Other/Second Link", "/OTHER/SECONDLI.~MA", {"note.txt"}},
  };
  for (const auto& c : kLinks) {
    SCOPED_TRACE(c.link);
    for (const char* path : {c.link, c.shortForm}) {
      FindEntry entry;
      ASSERT_EQ(IfsStat(volume_, path, &entry), 0) << path;
      EXPECT_TRUE(entry.isDirectory());
      EXPECT_EQ(entry.size, 0u);
      EXPECT_EQ(IfsCheckFolder(volume_, SplitVolumePath(path)), 0);
      uint32_t attributes = 0;
      ASSERT_EQ(IfsGetAttributes(volume_, SplitVolumePath(path), &attributes), 0);
      EXPECT_EQ(attributes, kAttrDirectory);
      EXPECT_EQ(Listing(volume_, path), c.listing);
    }
    // Its names are the link's own, as its folder lists them.
    const std::string link = c.link;
    const std::string parent = link.substr(0, link.rfind('/') + 1);
    FindEntry listed;
    ASSERT_EQ(IfsListFolder(volume_, parent, kAttrDirectory,
                            [&](const FindEntry& e) {
                              if (e.longName == Utf8ToUtf16(link.substr(parent.size()))) listed = e;
                              return true;
                            }),
              0);
    EXPECT_TRUE(listed.isDirectory());
    EXPECT_EQ("/" + Utf16ToUtf8(listed.shortName), std::string(c.shortForm).substr(parent.size() - 1));
    // A folder has no type, creator or link count; nor does it open as a file.
    uint8_t type[4], creator[4];
    EXPECT_NE(IfsGetTypeCreator(volume_, SplitVolumePath(c.link), type, creator), 0);
    uint32_t count = 0;
    EXPECT_EQ(IfsGetLinkCount(volume_, SplitVolumePath(c.link), &count), 5);
    IfsFile file;
    EXPECT_NE(IfsOpen(volume_, c.link, kActionOpenExisting, kAccessRead, &file), 0);
  }
  const struct {
    const char* path;
    const char* data;
  } kFiles[] = {
      {"/Linked/inside.txt", kInside},         {"/LINKED/INSIDE.TXT", kInside},
      {"/Linked/Sub/deep.txt", kDeep},         {"/LINKED/SUB/DEEP.TXT", kDeep},
      {"/Other/Second Link/note.txt", kNote},  {"/OTHER/SECONDLI.~MA/NOTE.TXT", kNote},
      {"/Other/SECONDLI.~MA/note.txt", kNote},
  };
  for (const auto& f : kFiles) EXPECT_EQ(ReadAll(volume_, f.path), f.data) << f.path;
}

// A link that leads nowhere it may go lists and reads as the link file
// itself: no store, no folder of its number, a file there, or its own folder
// (which would make every path through it go round).
TEST_F(FolderLinks, BrokenLinksAreTheLinkFile) {
  const struct {
    const char* image;
    const char* link;
  } kCases[] = {
      {"hfsplus-dirlinks-nostore.img", "/Linked"},
      {"hfsplus-dirlinks-hostile.img", "/No Folder"},
      {"hfsplus-dirlinks-hostile.img", "/File There"},
      {"hfsplus-dirlinks-hostile.img", "/Linked/Again"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.image) + c.link);
    Mount(Fixture(c.image), true);
    FindEntry entry;
    ASSERT_EQ(IfsStat(volume_, c.link, &entry), 0);
    EXPECT_FALSE(entry.isDirectory());
    EXPECT_EQ(entry.size, 0u);
    EXPECT_NE(IfsCheckFolder(volume_, SplitVolumePath(c.link)), 0);
    EXPECT_EQ(ReadAll(volume_, c.link), "");
    uint8_t type[4], creator[4];
    ASSERT_EQ(IfsGetTypeCreator(volume_, SplitVolumePath(c.link), type, creator), 0);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(type), 4) + std::string(reinterpret_cast<char*>(creator), 4),
        "fdrpMACS");
    FindEntry inside;
    EXPECT_NE(IfsStat(volume_, std::string(c.link) + "/inside.txt", &inside), 0);
    Unmount();
    testsupport::ResetDriver();
    ASSERT_TRUE(EnsureDriverLoaded());
  }
}

// Writes through a link land in its folder, which an independent reader
// finds in the store; the link itself cannot be deleted; attribute changes
// reach the folder.
TEST_F(FolderLinks, WritesThroughALinkReachItsFolder) {
  const std::string image = Copy("hfsplus-dirlinks.img");
  Mount(image, false);
  IfsFile file;
  ASSERT_EQ(IfsOpen(volume_, "/Linked/new.txt", kActionCreateNew, kAccessReadWrite, &file), 0);
  uint32_t written = 0;
  ASSERT_EQ(IfsWrite(file, 0, "made through a link\n", 20, &written), 0);
  ASSERT_EQ(IfsClose(file), 0);
  ASSERT_EQ(IfsMakeFolder(volume_, SplitVolumePath("/Other/Second Link/Made")), 0);
  EXPECT_EQ(Listing(volume_, "/Linked"), (std::vector<std::string>{"Sub", "inside.txt", "new.txt"}));
  EXPECT_EQ(Listing(volume_, "/Other/Second Link"), (std::vector<std::string>{"Made", "note.txt"}));
  for (const char* link : {"/Linked", "/LINKED", "/Other/Second Link"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(IfsDelete(volume_, SplitVolumePath(link)), 5);
    EXPECT_EQ(IfsRemoveFolder(volume_, SplitVolumePath(link)), 5);
  }
  // Hidden through the link is the folder's flag: the link lists hidden.
  ASSERT_EQ(IfsSetAttributes(volume_, SplitVolumePath("/Linked"), kAttrHidden), 0);
  uint32_t attributes = 0;
  ASSERT_EQ(IfsGetAttributes(volume_, SplitVolumePath("/Linked"), &attributes), 0);
  EXPECT_EQ(attributes, kAttrDirectory | kAttrHidden);
  EXPECT_EQ(IfsSetAttributes(volume_, SplitVolumePath("/Linked"), 0), 0);
  Unmount();
  ExpectFsckClean(image);
  if (!testsupport::HaveProgram("7zz")) GTEST_SKIP() << "7zz not installed";
  std::string out;
  ASSERT_EQ(RunCommand("7zz l " + Quote(image) + " 2>&1", &out), 0);
  // The store's name ends in a carriage return, which 7-Zip keeps.
  EXPECT_NE(out.find("Private Directory Data\r/dir_20/new.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("Private Directory Data\r/dir_24/Made"), std::string::npos) << out;
  ASSERT_EQ(RunCommand("7zz e -so " + Quote(image) + " 'DirLinks/*/dir_20/new.txt' 2>/dev/null", &out), 0);
  EXPECT_EQ(out, "made through a link\n");
}

// get -r copies each linked folder under each link's name; cat reads through
// long and short names.
TEST_F(FolderLinks, CopyOutFollowsLinks) {
  const std::string dest = dir_ / "out";
  const clitest::RunResult r = Run("get -r " + Quote(Fixture("hfsplus-dirlinks.img")) + " / " + Quote(dest));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(HostTree(dest), (std::vector<std::string>{"Linked", "Linked/Sub", "Linked/Sub/deep.txt",
                                                      "Linked/inside.txt", "Other", "Other/Second Link",
                                                      "Other/Second Link/note.txt", "plain.txt"}));
  const std::vector<uint8_t> data = testsupport::ReadFileBytes(dest + "/Other/Second Link/note.txt");
  EXPECT_EQ(std::string(data.begin(), data.end()), kNote);
  const clitest::RunResult cat = Run("cat " + Quote(Fixture("hfsplus-dirlinks.img")) +
                                     " /Linked/Sub/deep.txt /OTHER/SECONDLI.~MA/NOTE.TXT");
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, std::string(kDeep) + kNote);
}

// Recursive walks of a volume whose links go round end: a link inside its own
// folder is not followed, and two folders linking to each other are walked
// only until the path grows too long for the driver.
TEST_F(FolderLinks, RecursiveWalksOfCyclesEnd) {
  const std::string image = Fixture("hfsplus-dirlinks-hostile.img");
  const clitest::RunResult ls = Run("ls -R " + Quote(image) + " /Linked");
  EXPECT_EQ(ls.status, 1);
  EXPECT_NE(ls.err.find("name too long"), std::string::npos) << ls.err;
  EXPECT_NE(ls.out.find("/Linked:\nAgain\ninside.txt\nOnward\nSub\n"), std::string::npos)
      << ls.out.substr(0, 400);
  EXPECT_EQ(ls.out.find("/Linked/Again/"), std::string::npos);
  const std::string dest = dir_ / "out";
  const clitest::RunResult get = Run("get -r " + Quote(image) + " /Linked " + Quote(dest));
  EXPECT_EQ(get.status, 1);
  ASSERT_TRUE(std::filesystem::is_regular_file(dest + "/Again"));
  EXPECT_EQ(std::filesystem::file_size(dest + "/Again"), 0u);
  // The copy stops where the path ends: no deeper than the driver's paths go.
  size_t deepest = 0;
  for (const std::string& path : HostTree(dest)) deepest = std::max(deepest, path.size());
  EXPECT_GT(deepest, 200u);
  EXPECT_LT(deepest, 1100u);
}

// Renaming a link keeps it a link, whatever its extension; moving one (or a
// folder holding one) marks the folders above it, which Apple's checker
// wants; moving one into a linked folder is refused.
TEST_F(FolderLinks, RenamesAndMovesKeepTheVolumeConsistent) {
  const struct {
    std::vector<std::string> commands;
    std::string folder;  // a folder that must still list the linked folder's files
    bool refused;
  } kCases[] = {
      {{"mv IMG /Linked /Renamed"}, "/Renamed", false},
      {{"mv IMG /Linked /Linked.txt"}, "/Linked.txt", false},
      {{"mkdir IMG /New", "mv IMG /Linked /New"}, "/New/Linked", false},
      {{"mkdir -p IMG /New/Deeper", "mv IMG /Other /New/Deeper"}, "/New/Deeper/Other/Second Link", false},
      {{"mv IMG /Other /Linked"}, "/Other/Second Link", true},
      {{"mv IMG /Linked /Other/Second Link"}, "/Linked", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.commands.back());
    const std::string image = Copy("hfsplus-dirlinks.img");
    for (size_t i = 0; i < c.commands.size(); ++i) {
      std::string command = c.commands[i];
      command.replace(command.find("IMG"), 3, Quote(image));
      const size_t last = command.rfind(" /");
      command = command.substr(0, last + 1) + Quote(command.substr(last + 1));
      const clitest::RunResult r = Run(command);
      const bool refusedStep = c.refused && i + 1 == c.commands.size();
      EXPECT_EQ(r.status, refusedStep ? 1 : 0) << command << "\n" << r.err;
      if (refusedStep) {
        EXPECT_NE(r.err.find("access denied"), std::string::npos) << r.err;
      }
    }
    const clitest::RunResult listed = Run("ls " + Quote(image) + " " + Quote(c.folder));
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_TRUE(listed.out == "inside.txt\nSub\n" || listed.out == "note.txt\n") << listed.out;
    ExpectFsckClean(image);
  }
}

// A file hard link renamed to another extension stays a link to its file (it
// used to be re-typed into an empty file of its own).
TEST_F(FolderLinks, RenamedFileLinkStaysALink) {
  const std::string image = Copy("hfsplus-plain.img");
  clitest::WriteMapFile(windir_.path(), {{".TXT", "ttxt", "TEXT", 2}}, 0);
  const clitest::RunResult r = Run("mv " + Quote(image) + " '/hard link' '/hard link.txt'");
  ASSERT_EQ(r.status, 0) << r.err;
  const clitest::RunResult listed = Run("ls -l " + Quote(image) + " '/hard link.txt'");
  EXPECT_NE(listed.out.find("100000"), std::string::npos) << listed.out;
  ExpectFsckClean(image);
}

}  // namespace
