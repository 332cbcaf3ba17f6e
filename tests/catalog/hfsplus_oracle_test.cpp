// HFS+ volumes read through the catalog layer and by independent readers
// (fshfsinfo's hierarchy, in catalog order; 7-Zip's listing and extraction).
#include <map>
#include <set>
#include <sstream>

#include "catalog/catalog_lookup.h"
#include "catalog_test_util.h"
#include "record/volume_record.h"
#include "support/test_support.h"

namespace catalog_test {
namespace {

// A name as fshfsinfo prints it: '/' in a Mac name shows as ':', NUL as U+2400.
std::string FshfsName(const CatalogEntry& e) {
  std::string out;
  for (char c : KeyName(e)) {
    if (c == '/') {
      out += ':';
    } else if (c == '\0') {
      out += "\xE2\x90\x80";
    } else {
      out += c;
    }
  }
  return out;
}

// 7-Zip shows '/' in a name as '_' and the hard-link folder under its own name.
std::string SevenZipName(const CatalogEntry& e) {
  std::string name = KeyName(e);
  if (name == std::string(4, '\0') + "HFS+ Private Data") return "[HFS+ Private Data]";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

struct Walked {
  std::map<std::string, std::vector<std::string>> children;       // fshfs folder path -> names in order
  std::map<std::string, std::pair<uint32_t, const char*>> files;  // 7-Zip path -> (parent, name)
  std::map<std::string, CatalogName> names;
  std::map<std::string, bool> isFolder;
};

Walked WalkAll(VolumeRecord* v, const std::string& volumeName) {
  Walked w;
  struct Pending {
    uint32_t id;
    std::string fshfs, sevenZip;
  };
  std::vector<Pending> pending = {{kRootFolderID, "", volumeName}};
  while (!pending.empty()) {
    const Pending p = pending.back();
    pending.pop_back();
    const Listing listing = ListFolder(v, p.id);
    EXPECT_EQ(listing.end, kErrBTreeInconsistent);
    auto& names = w.children[p.fshfs.empty() ? "/" : p.fshfs];
    for (const CatalogEntry& e : listing.entries) {
      const std::string fshfs = p.fshfs + "/" + FshfsName(e);
      const std::string sevenZip = p.sevenZip + "/" + SevenZipName(e);
      names.push_back(FshfsName(e));
      w.names[sevenZip] = e.key.name;
      w.isFolder[sevenZip] = IsFolder(e);
      if (IsFolder(e)) {
        pending.push_back({e.folder.folderID, fshfs, sevenZip});
      } else {
        w.files[sevenZip] = {p.id, nullptr};
      }
    }
  }
  return w;
}

class HfsPlusOracleTest : public CatalogTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(HfsPlusOracleTest, ListingOrderMatchesFshfs) {
  if (!testsupport::HaveProgram("fshfsinfo")) GTEST_SKIP() << "libfshfs-utils not installed";
  const std::string image = testsupport::Fixture(GetParam());
  std::string out;
  ASSERT_EQ(testsupport::RunCommand("fshfsinfo -H " + Quote(image), &out), 0);
  std::map<std::string, std::vector<std::string>> expected;
  std::istringstream in(out);
  bool inHierarchy = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "File system hierarchy:") {
      inHierarchy = true;
      continue;
    }
    if (!inHierarchy || line.empty() || line == "/") continue;
    const size_t slash = line.rfind('/');
    expected[slash == 0 ? "/" : line.substr(0, slash)].push_back(line.substr(slash + 1));
  }
  ASSERT_FALSE(expected.empty());

  VolumeRecord* v = Mount(image, HardDisk());
  ASSERT_NE(v, nullptr);
  Walked w = WalkAll(v, "");
  for (auto& [folder, names] : expected) EXPECT_EQ(w.children[folder], names) << folder;
  for (auto& [folder, names] : w.children) {
    if (!names.empty()) {
      EXPECT_TRUE(expected.count(folder)) << folder;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, HfsPlusOracleTest,
                         ::testing::Values("hfsplus-plain.img", "hfsplus-bigdir.img",
                                           "hfsplus-fragmented.img", "hfsplus-journaled.img"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n = n.substr(0, n.find('.'));
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

// Every file 7-Zip extracts from the volume has the bytes of the data fork the
// driver reads, and both see the same files and folders.
TEST_F(CatalogTest, DataForksMatchSevenZipExtraction) {
  if (!testsupport::HaveProgram("7zz")) GTEST_SKIP() << "7zz not installed";
  const std::string image = testsupport::Fixture("hfsplus-plain.img");
  testsupport::TempDir dir;
  // 7-Zip reports a data error on some files whose size is a whole number of
  // allocation blocks (and exits with 2); those are left out of the comparison.
  std::string list, log;
  testsupport::RunCommand("cd " + Quote(dir.path()) + " && 7zz x -y -snl " + Quote(image) + " 2>&1", &log);
  ASSERT_EQ(
      testsupport::RunCommand("cd " + Quote(dir.path()) + " && find . -mindepth 1 -printf '%y %P\\n'", &list),
      0);
  std::map<std::string, char> extracted;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) extracted[line.substr(2)] = line[0];
  std::set<std::string> failed;
  const std::string marker = "ERROR: Data Error : ";
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    failed.insert(log.substr(start, log.find('\n', start) - start));
  }
  EXPECT_LT(failed.size(), 6u);

  VolumeRecord* v = Mount(image, HardDisk());
  ASSERT_NE(v, nullptr);
  Walked w = WalkAll(v, "HFS Plus Volume");
  size_t compared = 0, resourceForks = 0;
  for (const auto& [path, parent] : w.files) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(extracted.count(path));
    const ForkRead data = ReadWholeFork(v, parent.first, w.names[path], false);
    ASSERT_EQ(data.read, kOk);
    if (failed.count(path)) continue;
    if (extracted[path] == 'l') {  // 7-Zip makes the symbolic link; its target is the fork
      std::string target;
      ASSERT_EQ(testsupport::RunCommand("readlink -n " + Quote(dir / path), &target), 0);
      EXPECT_EQ(std::string(data.data.begin(), data.data.end()), target);
    } else {
      EXPECT_EQ(extracted[path], 'f');
      const std::vector<uint8_t> theirs = testsupport::ReadFileBytes(dir / path);
      if (theirs.empty() && !data.data.empty()) {
        // A hard link: 7-Zip extracts the empty link record and, apart, the file it
        // stands for in the private folder; we read that file through the link.
        bool found = false;
        for (const auto& [other, kind] : extracted)
          if (kind == 'f' && other.find("/[HFS+ Private Data]/iNode") != std::string::npos &&
              testsupport::ReadFileBytes(dir / other) == data.data)
            found = true;
        EXPECT_TRUE(found) << "no file in the private folder holds the link's data";
      } else {
        EXPECT_TRUE(data.data == theirs);
      }
    }
    ++compared;
    // 7-Zip writes a resource fork as the file "NAME:rsrc".
    const ForkRead rsrc = ReadWholeFork(v, parent.first, w.names[path], true);
    ASSERT_EQ(rsrc.read, kOk);
    if (rsrc.data.empty()) {
      EXPECT_FALSE(extracted.count(path + ":rsrc"));
    } else {
      ASSERT_TRUE(extracted.count(path + ":rsrc"));
      EXPECT_TRUE(rsrc.data == testsupport::ReadFileBytes(dir / (path + ":rsrc")));
      ++resourceForks;
    }
  }
  EXPECT_GE(compared, 40u);
  EXPECT_EQ(resourceForks, 3u);
  for (const auto& [path, type] : extracted) {
    // Streams (resource forks, extended attributes) and the volume's own folder.
    if (path.find(':') != std::string::npos || path == "HFS Plus Volume") continue;
    EXPECT_TRUE(w.isFolder.count(path)) << "7-Zip shows " << path;
    if (w.isFolder.count(path)) {
      EXPECT_EQ(w.isFolder[path], type == 'd') << path;
    }
  }
}

}  // namespace
}  // namespace catalog_test
