// Every file and folder a fixture's manifest lists is found by a catalog
// search for (parent folder ID, name), and the record found has the listed ID.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "btree/btree_test_util.h"
#include "btree/key_compare.h"
#include "btree/node_search.h"
#include "catalog/catalog_keys.h"
#include "catalog/fork_io.h"
#include "extents/extent_keys.h"
#include "format/catalog_codec.h"
#include "record/block_address.h"

using btreetest::HfsName;
using btreetest::HfsPlusName;
using btreetest::Utf8ToUtf16;
using enginetest::EngineTest;
using testsupport::Fixture;

namespace {

// Maps an image name to its manifest by cutting at the first dot, so "hfs-floppy.img" reads
// hfs-floppy.json. If the file cannot be opened, the parser sees empty input and throws, which
// fails the test.
nlohmann::json LoadManifest(const std::string& image) {
  const std::string path = std::string(QUILLFER_SOURCE_DIR) + "/tests/data/manifests/" +
                           image.substr(0, image.find('.')) + ".json";
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Takes two digits per byte, so "4d61" gives 0x4D, 0x61. A trailing odd digit is dropped, and a
// pair that does not start with a hex digit makes std::stoi throw.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// entry stays null unless status is kOk and result is Found, so a test must assert both before it
// dereferences entry.
struct Lookup {
  Result status;
  int16_t result;
  uint32_t parentMatches;
  std::unique_ptr<CatalogEntry> entry;
};

class CatalogSearchTest : public EngineTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // name must match the volume kind: a length byte and then bytes for HFS, a length unit and then
  // UTF-16 units for HFS+. length repeats that prefix and counts neither the prefix itself nor the
  // closing zero.
  Lookup Find(VolumeRecord* v, uint32_t parent, const void* name, uint16_t length) {
    win9x::CpuHold cpu;
    auto cursor = std::make_unique<BTreeCursor>();
    Lookup out{};
    out.status = SearchCatalog(name, length, parent, cursor.get(), v);
    out.result = cursor->searchResult;
    out.parentMatches = cursor->parentMatches;
    if (out.status == kOk && out.result == Found) {
      // The decoders read the record through the cursor, so this has to happen before the cursor
      // is destroyed on return.
      out.entry = std::make_unique<CatalogEntry>();
      const bool ok = v->kind == kVolumeKindHfs
                          ? DecodeHfsCatalogRecord(cursor->record, cursor->recordSize, v->header.blockSize,
                                                   out.entry.get())
                          : DecodeHfsPlusCatalogRecord(cursor->record, cursor->recordSize, out.entry.get());
      // A fatal ASSERT_ macro needs a void function, so a decoding failure is only recorded here
      // and the lookup is still returned.
      EXPECT_TRUE(ok);
    }
    return out;
  }

  Lookup FindHfsPlus(VolumeRecord* v, uint32_t parent, const std::u16string& name) {
    const auto buffer = HfsPlusName(name);
    return Find(v, parent, buffer.data(), static_cast<uint16_t>(name.size()));
  }
};

TEST_P(CatalogSearchTest, FindsEveryManifestEntry) {
  const std::string image = GetParam();
  const nlohmann::json manifest = LoadManifest(image);
  Result r = 0;
  VolumeRecord* v =
      Mount(Fixture(image), &r,
            image == "hfs-floppy.img" ? win9x::DriveKind::kFloppy : win9x::DriveKind::kHardDisk);
  ASSERT_EQ(r, kOk);
  const bool hfs = v->kind == kVolumeKindHfs;

  // Filled while the entries are walked, so the manifest must list a folder before anything inside
  // it. The root is stored under the empty path.
  std::map<std::string, uint32_t> folders;  // path -> folder ID
  size_t checked = 0;
  for (const auto& e : manifest["entries"]) {
    const std::string path = e["path"];
    const uint32_t cnid = e["cnid"];
    const std::string kind = e["kind"];
    if (kind == "dir") folders[path] = cnid;
    if (path.empty()) {
      // The root: its thread (2, empty name), then its record under parent 1.
      const uint16_t empty[2] = {0, 0};
      // Two zero units read as an empty name in both formats, so one buffer serves HFS and HFS+.
      Lookup thread = Find(v, 2, empty, 0);
      ASSERT_EQ(thread.status, kOk);
      ASSERT_EQ(thread.result, Found);
      EXPECT_EQ(thread.entry->recordType, hfs ? kHfsFolderThreadRecord : kHfsPlusFolderThreadRecord);
      EXPECT_EQ(thread.entry->thread.parentID, 1u);
      // The HFS header's volume name already starts with its length byte and can be passed as it
      // is, while the HFS+ name comes from the manifest.
      Lookup root = hfs ? Find(v, 1, v->header.volumeName, v->header.volumeName[0])
                        : FindHfsPlus(v, 1, Utf8ToUtf16(manifest["volume"]["name"]));
      ASSERT_EQ(root.status, kOk);
      ASSERT_EQ(root.result, Found) << "root record";
      EXPECT_EQ(root.entry->folder.folderID, 2u);
      continue;
    }
    // "a/b/c" splits into parent "a/b" and leaf "c"; a path without a slash belongs to the root.
    const size_t slash = path.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "" : path.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    // Checked first because operator[] would insert an unknown parent with ID 0 and the search
    // would then run under that ID.
    ASSERT_TRUE(folders.count(parentPath)) << path;
    const uint32_t parent = folders[parentPath];

    Lookup found;
    if (hfs) {
      const auto name = HfsName(FromHex(e["macroman_name_hex"]));
      found = Find(v, parent, name.data(), name[0]);
    } else {
      // Names as stored: decomposed where the manifest says so; Linux shows a
      // stored '/' as ':'. A hard link's manifest line carries the indirect
      // node's stored name, so its shown name is tried as well.
      std::vector<std::string> candidates;
      if (e.contains("stored_name")) candidates.push_back(e["stored_name"]);
      candidates.push_back(leaf);
      // Stops at the first hit. If no candidate matches, found keeps the last attempt, and the
      // assertions below report that one.
      for (const std::string& candidate : candidates) {
        std::u16string name = Utf8ToUtf16(candidate);
        for (char16_t& c : name) {
          if (c == u':') c = u'/';
        }
        found = FindHfsPlus(v, parent, name);
        if (found.status == kOk && found.result == Found) break;
      }
    }
    ASSERT_EQ(found.status, kOk) << path;
    ASSERT_EQ(found.result, Found) << path;
    EXPECT_GT(found.parentMatches, 0u);
    if (kind == "dir") {
      EXPECT_EQ(found.entry->recordType, hfs ? kHfsFolderRecord : kHfsPlusFolderRecord) << path;
      EXPECT_EQ(found.entry->folder.folderID, cnid) << path;
    } else {
      EXPECT_EQ(found.entry->recordType, hfs ? kHfsFileRecord : kHfsPlusFileRecord) << path;
      // A hard link is a small file record with its own ID, while the manifest describes the file
      // it points to, so ID and size are not compared for links.
      const bool hardLink = std::memcmp(found.entry->file.userInfo.fdType, "hlnk", 4) == 0;
      if (!hardLink) {
        EXPECT_EQ(found.entry->file.fileID, cnid) << path;
      }
      if (e.contains("size") && !hardLink) {
        // Both sides are the low 32 bits, so a difference in the higher bits of a size would not
        // show here.
        EXPECT_EQ(found.entry->file.dataFork.logicalSizeLow, e["size"].get<uint32_t>()) << path;
      }
    }
    ++checked;
  }
  // The root takes the continue above and is not counted, hence the 1. The sum also fails if the
  // manifest has no root entry or more than one.
  EXPECT_EQ(checked + 1, manifest["entries"].size());

  // A name missing from an existing folder: parent keys were met on the way.
  const std::u16string missing = u"no such name";
  // The name is plain ASCII, so narrowing each unit to a byte loses nothing: 12 characters give a
  // length byte of 12 in a 14-byte buffer.
  const auto missingName = HfsName(std::vector<uint8_t>(missing.begin(), missing.end()));
  Lookup none = hfs ? Find(v, 2, missingName.data(), missingName[0]) : FindHfsPlus(v, 2, missing);
  EXPECT_EQ(none.status, kOk);
  EXPECT_EQ(none.result, NotFound);
  EXPECT_GT(none.parentMatches, 0u);
  // A parent that does not exist: no key of that parent was compared.
  none = hfs ? Find(v, 9999, missingName.data(), missingName[0]) : FindHfsPlus(v, 9999, missing);
  EXPECT_EQ(none.status, kOk);
  EXPECT_EQ(none.result, NotFound);
  EXPECT_EQ(none.parentMatches, 0u);
}

// Test name suffixes may hold only letters, digits and underscores and must be unique, so
// "hfs-apm-hd.img" becomes hfs_apm_hd. A new image also needs a manifest of the same base name.
INSTANTIATE_TEST_SUITE_P(Manifests, CatalogSearchTest,
                         ::testing::Values("hfsplus-plain.img", "hfs-floppy.img", "hfs-apm-hd.img",
                                           "hfsplus-bigdir.img", "hfsplus-wrapper.img"),
                         [](const auto& info) {
                           std::string n = info.param;
                           n = n.substr(0, n.find('.'));
                           for (char& c : n) {
                             if (c == '-') c = '_';
                           }
                           return n;
                         });

}  // namespace
