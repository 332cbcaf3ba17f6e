// A big folder whose names collide on Windows, changed one entry at a time in a
// random order (creates, deletes, renames, moves between two such folders): the
// names kept up to date in place must be, entry by entry, the names made afresh
// from the catalog, and most changes must not make them afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "mkvol/format_volume.h"
#include "path/folder_names.h"
#include "support/fsck.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "typemap/ext_map.h"
#include "win9x/cpu.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"

namespace {

using namespace win9x;
using testsupport::TempDir;

constexpr uint32_t kEverything = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrLongNameSearch;
const VolumePath kFolder = {u"Many"};
const VolumePath kOther = {u"Others"};
constexpr int32_t kFileExists = 80;    // what a create of a name in use answers
constexpr int32_t kRenameRefused = 5;  // what a rename onto a name in use answers

class KeptNamesChurnTest : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    ASSERT_TRUE(EnsureDriverLoaded());
    g_extMap.options = 0;
  }
  void TearDown() override {
    if (volume_.mounted) (void)IfsDisconnect(&volume_);
    LoadedDriverTest::TearDown();
  }

  // "long|short" of every entry of the folder, in listing order.
  std::vector<std::string> Names(const VolumePath& folder = kFolder) {
    std::vector<std::string> lines;
    const int32_t listed = IfsListFolder(volume_, folder, kEverything, [&](const FindEntry& e) {
      lines.push_back(Utf16ToUtf8(e.longName) + "|" + Utf16ToUtf8(e.shortName));
      return true;
    });
    EXPECT_EQ(listed, 0);
    return lines;
  }

  // The kept names against names made afresh; then every short name reaches
  // the entry listed under it.
  void ExpectKeptEqualsFresh(const std::string& when, size_t expected) {
    ExpectKeptEqualsFresh(when, {kFolder}, {expected});
  }

  // The same for several folders, whose names are all kept at once.
  void ExpectKeptEqualsFresh(const std::string& when, const std::vector<VolumePath>& folders,
                             const std::vector<size_t>& expected) {
    SCOPED_TRACE(when);
    const uint32_t made = g_folderNamesMade;
    std::vector<std::vector<std::string>> kept;
    for (const VolumePath& folder : folders) kept.push_back(Names(folder));
    EXPECT_EQ(g_folderNamesMade, made) << "the names were not kept";
    {
      CpuHold cpu;
      DropFolderNames();
    }
    for (size_t f = 0; f < folders.size(); ++f) {
      SCOPED_TRACE(Utf16ToUtf8(folders[f].back()));
      const std::vector<std::string> fresh = Names(folders[f]);
      ASSERT_EQ(kept[f].size(), expected[f]);
      ASSERT_EQ(kept[f].size(), fresh.size());
      size_t differ = 0;
      for (size_t i = 0; i < fresh.size(); ++i) {
        if (kept[f][i] == fresh[i]) continue;
        if (++differ <= 5)
          ADD_FAILURE() << "entry " << i << ": kept " << kept[f][i] << ", fresh " << fresh[i];
      }
      EXPECT_EQ(differ, 0u);
    }
  }

  void FormatAndMount(const std::string& image) {
    mkvol::FormatRequest request;
    request.imageBytes = 64u << 20;
    request.name = "Churn";
    std::string error;
    ASSERT_TRUE(mkvol::CheckRequest(&request, &error)) << error;
    ASSERT_TRUE(mkvol::FormatImage(image, request, &error)) << error;
    std::string attachError;
    const int drive = AttachImage(image, DriveOptions{}, &attachError);
    ASSERT_GE(drive, 0) << attachError;
    ASSERT_EQ(IfsMount(drive, &volume_), 0);
  }

  void UnmountAndCheck(const std::string& image) {
    ASSERT_EQ(IfsDisconnect(&volume_), 0);
    volume_ = IfsVolume{};
    // Last: without the checker the test is skipped after its other checks.
    testsupport::ExpectFsckClean(image);
  }

  int32_t Create(const std::string& name, const VolumePath& folder = kFolder) {
    VolumePath path = folder;
    path.push_back(Utf8ToUtf16(name));
    IfsFile file;
    const int32_t r = IfsOpen(volume_, path, kActionCreateNew, kAccessReadWrite, &file);
    if (r == 0) IfsClose(file);
    return r;
  }

  int32_t Delete(const std::string& name) {
    VolumePath path = kFolder;
    path.push_back(Utf8ToUtf16(name));
    return IfsDelete(volume_, path);
  }

  int32_t Rename(const VolumePath& from, const std::string& name, const VolumePath& to,
                 const std::string& newName) {
    VolumePath source = from;
    source.push_back(Utf8ToUtf16(name));
    VolumePath destination = to;
    destination.push_back(Utf8ToUtf16(newName));
    return IfsRename(volume_, source, destination);
  }

  IfsVolume volume_;
};

TEST_F(KeptNamesChurnTest, RandomCreatesAndDeletesKeepTheNamesARebuildGives) {
  TempDir dir;
  const std::string image = dir / "churn.img";
  ASSERT_NO_FATAL_FAILURE(FormatAndMount(image));
  ASSERT_EQ(IfsMakeFolder(volume_, kFolder), 0);

  // Hash tails that repeat (so numbered tails, some past 100 where bases of
  // different stems meet), a shorter stem, long names that are another entry's
  // numbered short name, and names of another extension.
  std::vector<std::string> names;
  for (int i = 0; i < 2000; ++i) names.push_back("File " + std::to_string(i) + ".dat");
  for (int i = 0; i < 200; ++i) names.push_back("Fil " + std::to_string(i) + ".dat");
  for (int i = 1; i <= 60; ++i) names.push_back("FILE1~" + std::to_string(i) + ".DAT");
  for (int i = 0; i < 150; ++i) names.push_back("File " + std::to_string(i) + ".txt");
  std::mt19937 random(20261214);
  std::shuffle(names.begin(), names.end(), random);

  // A long name that is a numbered short name of the entries before it in
  // catalog order: they pass over it until it goes.
  ASSERT_EQ(Create("FILE3~2.DAT"), 0);
  std::vector<std::string> present = {"FILE3~2.DAT"};
  const uint32_t madeBefore = g_folderNamesMade;
  uint32_t changes = 1;
  for (size_t i = 0; i < names.size(); ++i) {
    const int32_t r = Create(names[i]);
    // A valid 8.3 name reaches the entry that holds it as its short name.
    if (r == kFileExists && names[i].find('~') != std::string::npos) continue;
    ASSERT_EQ(r, 0) << names[i];
    present.push_back(names[i]);
    ++changes;
    if (present.size() % 600 == 0)
      ExpectKeptEqualsFresh("after " + std::to_string(present.size()) + " creates", present.size());
  }
  ExpectKeptEqualsFresh("all created", present.size());

  size_t size = present.size();
  ASSERT_EQ(Delete("FILE3~2.DAT"), 0);
  present.erase(present.begin());
  --size;
  ++changes;
  ExpectKeptEqualsFresh("a long name numbered tails passed over deleted", size);

  // Deletes, then creates of the deleted names again between them.
  std::shuffle(present.begin(), present.end(), random);
  for (size_t i = 0; i < 600; ++i) {
    ASSERT_EQ(Delete(present[i]), 0) << present[i];
    --size;
    ++changes;
    if (i % 3 == 2) {
      // Gone, a long name like a numbered short name may be taken as one.
      const int32_t r = Create(present[i - 1]);
      if (r != kFileExists || present[i - 1].find('~') == std::string::npos) {
        ASSERT_EQ(r, 0) << present[i - 1];
        ++size;
        ++changes;
      }
    }
    if ((i + 1) % 200 == 0) ExpectKeptEqualsFresh("after " + std::to_string(i + 1) + " deletes", size);
  }
  // Every change but a few made the names in place (each checkpoint makes them
  // afresh once, on purpose).
  const uint32_t checkpoints = 4 + 1 + 1 + 3;
  EXPECT_LT(g_folderNamesMade - madeBefore, checkpoints + changes / 20);

  // Long names that repeat ("Report:1", stored as "Report/1", shows as "Report_1") take tails; the
  // names still follow creates and deletes.
  size_t expected = size;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Create("Report_" + std::to_string(i)), 0);
    ASSERT_EQ(Create("Report:" + std::to_string(i)), 0);
    expected += 2;
  }
  // Each "Report/n" sorts first and takes its long name: the folder is named again.
  (void)Names(kFolder);
  ExpectKeptEqualsFresh("repeated long names", expected);
  for (int i = 0; i < 20; i += 2) ASSERT_EQ(Delete("Report_" + std::to_string(i)), 0);
  ASSERT_EQ(Create("File 5000.dat"), 0);
  ExpectKeptEqualsFresh("after deletes of repeated names", expected - 10 + 1);

  UnmountAndCheck(image);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A name of the same colliding families as the folders hold.
std::string CollidingName(std::mt19937& random) {
  const uint32_t n = random() % 3000;
  switch (random() % 6) {
    case 0:
      return "Fil " + std::to_string(n % 300) + ".dat";
    case 1:
      return "FILE1~" + std::to_string(1 + n % 80) + ".DAT";
    case 2:
      return "File " + std::to_string(n % 200) + ".txt";
    case 3:
      return "Moved " + std::to_string(n) + ".dat";
    default:
      return "File " + std::to_string(n) + ".dat";
  }
}

TEST_F(KeptNamesChurnTest, RandomRenamesAndMovesKeepTheNamesARebuildGives) {
  TempDir dir;
  const std::string image = dir / "renames.img";
  ASSERT_NO_FATAL_FAILURE(FormatAndMount(image));
  const std::vector<VolumePath> folders = {kFolder, kOther};
  for (const VolumePath& folder : folders) ASSERT_EQ(IfsMakeFolder(volume_, folder), 0);

  // Each folder's entries by their names without case, as names compare.
  std::vector<std::map<std::string, std::string>> present(2);
  std::mt19937 random(20261215);
  for (size_t f = 0; f < 2; ++f) {
    while (present[f].size() < (f == 0 ? 1200u : 400u)) {
      const std::string name = CollidingName(random);
      if (present[f].count(Lower(name)) != 0) continue;
      const int32_t r = Create(name, folders[f]);
      // A valid 8.3 name reaches the entry that holds it as its short name.
      if (r == kFileExists && name.find('~') != std::string::npos) continue;
      ASSERT_EQ(r, 0) << name;
      present[f][Lower(name)] = name;
    }
  }
  auto checkpoint = [&](const std::string& when) {
    ExpectKeptEqualsFresh(when, folders, {present[0].size(), present[1].size()});
  };
  // The last creates may have left a folder's names to be made at the next lookup.
  for (const VolumePath& folder : folders) (void)Names(folder);
  checkpoint("all created");

  // Renames in a folder (to new names, and to the same name in another case),
  // moves under the same name, and moves under a new name, either way.
  const uint32_t madeBefore = g_folderNamesMade;
  constexpr int kChanges = 900;
  for (int i = 0; i < kChanges; ++i) {
    const size_t from = random() % 4 == 0 ? 1 : 0;
    const uint32_t kind = random() % 4;
    const size_t to = kind >= 2 ? 1 - from : from;
    auto it = present[from].begin();
    std::advance(it, random() % present[from].size());
    const std::string name = it->second;
    std::string newName = kind == 2 ? name : CollidingName(random);
    if (kind == 1) {
      newName = name;
      for (char& c : newName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (newName == name) continue;
    } else if (present[to].count(Lower(newName)) != 0 || present[from].count(Lower(newName)) != 0) {
      // (A move whose name is taken in the new folder renames in the old one first.)
      continue;
    }
    const int32_t r = Rename(folders[from], name, folders[to], newName);
    if (r == kRenameRefused && newName.find('~') != std::string::npos) continue;
    ASSERT_EQ(r, 0) << name << " to " << newName << " (change " << i << ")";
    present[from].erase(Lower(name));
    present[to][Lower(newName)] = newName;
    if ((i + 1) % 300 == 0) checkpoint("after " + std::to_string(i + 1) + " renames and moves");
  }
  // Each checkpoint makes both folders' names afresh once, on purpose.
  const uint32_t checkpointsMade = 2 * 3;
  EXPECT_LT(g_folderNamesMade - madeBefore, checkpointsMade + kChanges / 20);

  // Long names that repeat take tails ("Report:1", stored as "Report/1", shows as "Report_1"):
  // renames and moves among them make the names again, as deletes do.
  for (int i = 0; i < 12; ++i) {
    for (const std::string& name : {"Report_" + std::to_string(i), "Report:" + std::to_string(i)}) {
      ASSERT_EQ(Create(name), 0) << name;
      present[0][Lower(name)] = name;
    }
  }
  for (const VolumePath& folder : folders) (void)Names(folder);
  checkpoint("repeated long names");
  for (int i = 0; i < 12; i += 3) {
    const std::string name = "Report_" + std::to_string(i);
    ASSERT_EQ(Rename(kFolder, name, kOther, name), 0) << name;
    present[0].erase(Lower(name));
    present[1][Lower(name)] = name;
    const std::string next = "Report_" + std::to_string(i + 1);
    ASSERT_EQ(Rename(kFolder, next, kFolder, "Report_" + std::to_string(i + 100)), 0) << next;
    present[0].erase(Lower(next));
    present[0][Lower("Report_" + std::to_string(i + 100))] = "Report_" + std::to_string(i + 100);
  }
  for (const VolumePath& folder : folders) (void)Names(folder);
  checkpoint("renames and moves among repeated long names");

  UnmountAndCheck(image);
}

}  // namespace
