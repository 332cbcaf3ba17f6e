// HFS volumes made here with hfsutils, in sizes that give different allocation
// block sizes, read back through the catalog layer and compared with what was
// put in and with hls's listings.
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "catalog/catalog_lookup.h"
#include "catalog_test_util.h"
#include "record/volume_record.h"
#include "support/test_support.h"

namespace catalog_test {
namespace {

// Builds HFS volumes with hfsutils from a planned list of folders and files, then mounts each
// image and checks that the catalog layer gives back the same names, order, types, creators and
// bytes. The plan is the reference for both halves: Contents makes a file's bytes once for writing
// and again for comparing. The hls listings have to be taken before humount, and the driver mounts
// the image only after it. Listing from the root yields the folder IDs that the later lookups and
// fork reads need. A second test checks that the chosen volume sizes give different allocation
// block sizes.
struct PlannedFile {
  std::string folder;  // hfsutils path of the folder, "" for the root
  std::string name;    // Mac Roman bytes
  uint32_t size;
  std::string type, creator;  // empty: left as hcopy made them
};

// The generator is seeded from folder and name, so a second call in the same run gives the same
// bytes, and equal names in different folders get different seeds. std::hash may differ between
// library implementations, so the bytes are not fit for storing as expected values.
std::vector<uint8_t> Contents(const PlannedFile& f) {
  std::mt19937 rng(static_cast<uint32_t>(std::hash<std::string>{}(f.folder + ":" + f.name)));
  std::vector<uint8_t> v(f.size);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// With "" for the root, "apple" becomes ":apple" and "Inner" in ":Docs" becomes ":Docs:Inner".
// These strings also key the maps in the test, so they must match the spelling in its folder list.
std::string HfsPath(const std::string& folder, const std::string& name) {
  return folder + ":" + name;
}

// The label is compared byte for byte with the mounted volume's name. The large file has to fit in
// the volume beside all the other planned files.
struct VolumeCase {
  const char* label;
  uint64_t bytes;
  uint32_t bigFile;  // size of one large file
};

class HfsutilsVolumeTest : public CatalogTest, public ::testing::WithParamInterface<VolumeCase> {};

// Keeps the order hls prints, because the caller compares order as well as content. The output is
// split at line ends, so a name holding a newline would come out as two.
std::vector<std::string> HlsNames(const std::string& home, const std::string& folder) {
  std::string out;
  EXPECT_EQ(Sh(home, "hls -1a " + Quote(folder.empty() ? ":" : folder), &out), 0);
  std::vector<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

TEST_P(HfsutilsVolumeTest, ReadsBackWhatWasWritten) {
  if (!testsupport::HaveProgram("hformat")) GTEST_SKIP() << "hfsutils not installed";
  const VolumeCase& c = GetParam();
  testsupport::TempDir dir;
  const std::string home = dir.path();
  const std::string image = dir / "volume.img";

  std::vector<PlannedFile> files;
  // Parents stand before their children, since the folders are created one by one in this order.
  const std::vector<std::string> folders = {":Docs", ":Docs:Inner", ":Docs:Inner:Deep", ":Empty", ":Many"};
  // Many sizes lie on a multiple of 512 or one byte to either side, such as 3583, 3584 (7 × 512)
  // and 3585, so files end just before, on and just after a sector boundary.
  for (uint32_t size : {0u, 1u, 511u, 512u, 513u, 1023u, 1024u, 1025u, 3583u, 3584u, 3585u, 4095u, 4096u,
                        4097u, 7168u, 12289u, 70000u}) {
    files.push_back({":Docs", "size " + std::to_string(size), size, "", ""});
  }
  // Mixed letter case tells the sort orders apart: plain byte order would put "Banana" and "ZEBRA"
  // before "apple".
  files.push_back({"", "apple", 10, "TEXT", "ttxt"});
  files.push_back({"", "Banana", 20, "APPL", "BNNA"});
  files.push_back({"", "Caf\x8e cr\x8f me", 30, "", ""});  // Mac Roman accents
  files.push_back({"", "a/b slash", 40, "", ""});
  files.push_back({"", "ZEBRA", 50, "", ""});
  // 31 characters is the longest file name HFS allows.
  files.push_back({"", std::string(31, 'L'), 31, "", ""});
  files.push_back({"", "big one", c.bigFile, "BINA", "hDmp"});
  files.push_back({":Docs:Inner:Deep", "deep file", 5555, "", ""});
  // Enough entries for a catalog of several leaves.
  for (int i = 0; i < 80; ++i)
    files.push_back({":Many", "entry " + std::to_string(1000 - i * 7), 17u * i, "", ""});

  std::ostringstream script;
  // With set -e the first failing command ends the script, so the single status check below covers
  // every step. Arguments are quoted here and the whole script once more when it is handed to sh
  // -c.
  script << "set -e; truncate -s " << c.bytes << " " << Quote(image) << "; hformat -l " << Quote(c.label)
         << " " << Quote(image) << " >/dev/null; hmount " << Quote(image) << " >/dev/null; ";
  for (const auto& f : folders) script << "hmkdir " << Quote(f) << "; ";
  for (size_t i = 0; i < files.size(); ++i) {
    // Local files are named by index, so Mac names with a slash or Mac Roman bytes never become
    // host file names.
    const std::string local = dir / ("f" + std::to_string(i));
    testsupport::WriteFileBytes(local, Contents(files[i]));
    const std::string target = HfsPath(files[i].folder, files[i].name);
    // Raw mode copies the data fork unchanged, with no text translation; the resource fork stays
    // empty, which the last checks rely on.
    script << "hcopy -r " << Quote(local) << " " << Quote(target) << "; ";
    if (!files[i].type.empty()) {
      script << "hattrib -t " << Quote(files[i].type) << " -c " << Quote(files[i].creator) << " "
             << Quote(target) << "; ";
    }
  }
  ASSERT_EQ(Sh(home, "sh -c " + Quote(script.str())), 0);

  // The listings to compare with, while hfsutils still has the volume.
  std::map<std::string, std::vector<std::string>> hls;
  hls[""] = HlsNames(home, "");
  for (const auto& f : folders) hls[f] = HlsNames(home, f);
  ASSERT_EQ(Sh(home, "humount"), 0);

  VolumeRecord* v = Mount(image, HardDisk(512, true));
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->kind, kVolumeKindHfs);
  // Only recorded in the test report; nothing here depends on the value.
  RecordProperty("allocation_block_size", std::to_string(v->header.blockSize));
  CatalogName volumeName{};
  ASSERT_EQ(OnCpu([&] { return GetVolumeName(v, &volumeName); }), kOk);
  // The first byte of an HFS name is its length and the text starts at the second.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(volumeName.hfs + 1), volumeName.hfs[0]), c.label);

  // Folder IDs by hfsutils path, found by listing from the root.
  std::map<std::string, uint32_t> folderIDs = {{"", kRootFolderID}};
  std::map<std::string, std::map<std::string, CatalogEntry>> listed;
  // A folder is pushed only after its ID has been stored, so the ID is known when the folder is
  // popped.
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    const std::string folder = pending.back();
    pending.pop_back();
    const Listing listing = ListFolder(v, folderIDs[folder]);
    // This code is how a complete listing ends, not a sign of damage.
    EXPECT_EQ(listing.end, kErrBTreeInconsistent) << folder;
    std::vector<std::string> names;
    for (const CatalogEntry& e : listing.entries) {
      const std::string name = KeyName(e);
      names.push_back(name);
      listed[folder][name] = e;
      if (IsFolder(e)) {
        folderIDs[HfsPath(folder, name)] = e.folder.folderID;
        pending.push_back(HfsPath(folder, name));
      }
    }
    EXPECT_EQ(names, hls[folder]) << "folder '" << folder << "'";
  }
  // The extra one is the root, which was entered by hand: five created folders make six.
  EXPECT_EQ(folderIDs.size(), folders.size() + 1);
  EXPECT_TRUE(listed[":Empty"].empty());
  CatalogEntry entry{};
  const CatalogName missing = HfsName("nothing here");
  // The parent exists but has no children, so the answer must be "not found" and not "parent not
  // found".
  EXPECT_EQ(OnCpu([&] {
              BTreeCursor cursor{};
              return LookupByName(folderIDs[":Empty"], &missing, &cursor, &entry, v);
            }),
            kErrNotFound);

  for (const PlannedFile& f : files) {
    SCOPED_TRACE(HfsPath(f.folder, f.name));
    // Checked first because operator[] below would quietly insert a blank entry for a missing
    // name.
    ASSERT_TRUE(listed[f.folder].count(f.name));
    const CatalogEntry& e = listed[f.folder][f.name];
    ASSERT_TRUE(IsFile(e));
    if (!f.type.empty()) {
      // Type and creator are four bytes without a terminator, hence the explicit length.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.file.userInfo.fdType), 4), f.type);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.file.userInfo.fdCreator), 4), f.creator);
    }
    const CatalogName name = HfsName(f.name);
    // Odd-sized reads: every read has a partial head and tail.
    const ForkRead data = ReadWholeFork(v, folderIDs[f.folder], name, false, 7001);
    ASSERT_EQ(data.read, kOk);
    EXPECT_EQ(data.data.size(), f.size);
    EXPECT_TRUE(data.data == Contents(f));
    const ForkRead rsrc = ReadWholeFork(v, folderIDs[f.folder], name, true);
    EXPECT_EQ(rsrc.read, kOk);
    EXPECT_EQ(rsrc.data.size(), 0u);
  }
}

// Test names may hold only letters, digits and underscores, so the labels with spaces cannot
// serve; the size in kilobytes does, for example 48 << 20 bytes becomes "49152K".
INSTANTIATE_TEST_SUITE_P(Sizes, HfsutilsVolumeTest,
                         ::testing::Values(VolumeCase{"Floppy 800K", 819200, 150000},
                                           VolumeCase{"Forty-eight MB", 48u << 20, 3u << 20},
                                           VolumeCase{"Sparse 200 MB", 200u << 20, 20u << 20}),
                         [](const auto& info) { return std::to_string(info.param.bytes >> 10) + "K"; });

// The three sizes really do give three allocation block sizes.
TEST_F(CatalogTest, HfsutilsSizesGiveDifferentBlockSizes) {
  if (!testsupport::HaveProgram("hformat")) GTEST_SKIP() << "hfsutils not installed";
  testsupport::TempDir dir;
  std::set<uint32_t> sizes;
  // These repeat the sizes of the parameterized cases and must be changed together with them.
  for (uint64_t bytes : {819200ull, 48ull << 20, 200ull << 20}) {
    const std::string image = dir / ("v" + std::to_string(bytes) + ".img");
    ASSERT_EQ(Sh(dir.path(), "truncate -s " + std::to_string(bytes) + " " + Quote(image) +
                                 " && hformat -l X " + Quote(image) + " >/dev/null"),
              0);
    VolumeRecord* v = Mount(image, HardDisk());
    ASSERT_NE(v, nullptr);
    sizes.insert(v->header.blockSize);
  }
  // The set drops repeats, so two volumes sharing a block size would leave fewer than three.
  EXPECT_EQ(sizes.size(), 3u);
}

}  // namespace
}  // namespace catalog_test
