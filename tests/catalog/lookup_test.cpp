// Catalog lookups and folder listings on the fixture images.
#include <cstring>

#include "catalog/catalog_lookup.h"
#include "catalog/enumeration.h"
#include "catalog_test_util.h"
#include "memory/arena.h"
#include "record/volume_record.h"
#include "support/test_support.h"

namespace catalog_test {
namespace {

// Checks catalog lookups by name and by folder ID, and folder listings, against known entries of
// the fixture images, along with the error each kind of failure gives. Tests mount a volume, then
// go through small wrappers that run the driver code inside OnCpu with a fresh cursor. A listing
// keeps its place in a ForkControl: StartEnumeration delivers the first entry and
// NextDirectoryEntry the following ones until a result other than kOk. The tests for unusable
// volumes and exhausted scratch memory first mount normally and then take away what the calls
// need.
class LookupTest : public CatalogTest {
 protected:
  // A null result means the mount failed, so a test has to check it before use.
  VolumeRecord* Plus() { return Mount(testsupport::Fixture("hfsplus-plain.img"), HardDisk()); }
  VolumeRecord* Hfs() { return Mount(testsupport::Fixture("hfs-floppy.img"), Floppy()); }

  // The cursor lives only for this call, so no tree position carries over from one lookup to the
  // next.
  Result Lookup(VolumeRecord* v, uint32_t parent, const CatalogName& name, CatalogEntry* entry) {
    return OnCpu([&] {
      BTreeCursor cursor{};
      return LookupByName(parent, &name, &cursor, entry, v);
    });
  }
  Result ByID(VolumeRecord* v, uint32_t id, CatalogEntry* entry) {
    return OnCpu([&] {
      BTreeCursor cursor{};
      return LookupFolderByID(id, &cursor, entry, v);
    });
  }
  // A name has to be built in the form of the volume it is looked up on: Mac Roman bytes for HFS,
  // 16-bit units for HFS+.
  CatalogName Name(VolumeRecord* v, const std::string& s) {
    return v->kind == kVolumeKindHfs ? HfsName(s) : HfsPlusName(s);
  }
};

// The length is taken from the leading count alone, one byte or one 16-bit unit wide: the arrays
// hold a single character although they claim 5 and 300. 300 would not fit in a byte, and a unit
// size other than 1 or 2 gives 0.
TEST_F(LookupTest, NameLengthByUnit) {
  const uint8_t hfs[] = {5, 'a'};
  const uint16_t plus[] = {300, 'a'};
  EXPECT_EQ(NameLength(hfs, 1), 5);
  EXPECT_EQ(NameLength(plus, 2), 300);
  EXPECT_EQ(NameLength(plus, 3), 0);
}

TEST_F(LookupTest, RootThreadAndVolumeName) {
  struct Case {
    VolumeRecord* volume;
    uint16_t threadType;
    const char* name;
  };
  VolumeRecord* hfs = Hfs();
  VolumeRecord* plus = Plus();
  ASSERT_TRUE(hfs && plus);
  for (const Case& c : {Case{hfs, kHfsFolderThreadRecord, "Floppy Disk"},
                        Case{plus, kHfsPlusFolderThreadRecord, "HFS Plus Volume"}}) {
    CatalogEntry entry{};
    // An empty name under a folder's own ID is the key of its thread record, which names the
    // folder's parent.
    ASSERT_EQ(Lookup(c.volume, kRootFolderID, Name(c.volume, ""), &entry), kOk);
    EXPECT_EQ(entry.recordType, c.threadType);
    EXPECT_EQ(entry.thread.parentID, kRootParentID);

    CatalogName out;
    // Filled with a nonzero pattern so that the terminator checked below must have been written by
    // GetVolumeName and cannot be a leftover zero.
    std::memset(&out, 0xAA, sizeof out);
    ASSERT_EQ(OnCpu([&] { return GetVolumeName(c.volume, &out); }), kOk);
    // KeyName decodes by the kind of name in the key, so the bare volume name is wrapped in an
    // entry with the matching kind.
    CatalogEntry holder{};
    holder.key.nameKind = c.volume->kind == kVolumeKindHfs ? kNameKindHfs : kNameKindHfsPlus;
    holder.key.name = out;
    EXPECT_EQ(KeyName(holder), c.name);
    // The name is followed by its terminator.
    const size_t unit = c.volume->nameCharSize;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&out);
    // The length takes one unit before the text. "Floppy Disk" has 11 characters, so with one-byte
    // units its terminator is at byte 12; "HFS Plus Volume" has 15, so with two-byte units it is
    // at bytes 32 and 33.
    for (size_t i = 0; i < unit; ++i) EXPECT_EQ(bytes[(std::strlen(c.name) + 1) * unit + i], 0);

    // The root folder by ID: its own record, keyed (1, volume name).
    CatalogEntry root{};
    ASSERT_EQ(ByID(c.volume, kRootFolderID, &root), kOk);
    EXPECT_TRUE(IsFolder(root));
    EXPECT_EQ(root.folder.folderID, kRootFolderID);
    EXPECT_EQ(root.key.parentID, kRootParentID);
    EXPECT_EQ(KeyName(root), c.name);
  }
}

TEST_F(LookupTest, LookupOutcomes) {
  VolumeRecord* hfs = Hfs();
  VolumeRecord* plus = Plus();
  ASSERT_TRUE(hfs && plus);
  struct Case {
    VolumeRecord* volume;
    uint32_t parent;
    std::string name;
    Result expected;
    uint32_t id;  // of the record found
  };
  // A miss has two answers: kErrNotFound when the parent exists, even if it is empty, and
  // kErrParentNotFound when it does not. Names one character over the limits, 32 on HFS and 256 on
  // HFS+, get an error of their own, while 31 characters on HFS still match.
  const Case cases[] = {
      {hfs, 2, "Big Picture", kOk, 27},
      {hfs, 2, "big picture", kOk, 27},  // HFS order ignores letter case
      {hfs, 2, "Documents", kOk, 16},
      {hfs, 16, "a/b slash name", kOk, 28},
      {hfs, 2, "No Such File", kErrNotFound, 0},
      {hfs, 999, "Big Picture", kErrParentNotFound, 0},
      {hfs, 2, std::string(32, 'x'), kErrNameTooLongForVolume, 0},
      {hfs, 2, "ThirtyOne_Character_Name_ABCDEF", kOk, 31},
      {plus, 17, "size 4097.bin", kOk, 35},
      {plus, 2, "colon/in/name", kOk, 48},
      {plus, 2, "nai\xcc\x88ve.txt", kOk, 44},         // decomposed, as on disk
      {plus, 2, "na\xc3\xafve.txt", kErrNotFound, 0},  // precomposed: another name
      {plus, 20, "anything", kErrNotFound, 0},         // Sub C exists and is empty
      {plus, 4000, "anything", kErrParentNotFound, 0},
      {plus, 2, std::string(256, 'x'), kErrNameTooLongForVolume, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogEntry entry{};
    ASSERT_EQ(Lookup(c.volume, c.parent, Name(c.volume, c.name), &entry), c.expected);
    if (c.expected == kOk) {
      EXPECT_EQ(EntryID(entry), c.id);
    }
  }
}

TEST_F(LookupTest, FolderByIdRefusesFilesAndUnknownIds) {
  VolumeRecord* hfs = Hfs();
  VolumeRecord* plus = Plus();
  ASSERT_TRUE(hfs && plus);
  struct Case {
    VolumeRecord* volume;
    uint32_t id;
    Result expected;
    const char* name;
  };
  // Here an unknown ID and a file's ID give the same kErrPathMissing, unlike LookupByName, which
  // reports an unknown parent as kErrParentNotFound. ID 1 is only the parent number in the root
  // folder's key and is no folder itself.
  const Case cases[] = {
      {hfs, 16, kOk, "Documents"},      {hfs, 17, kOk, "Old Letters"},
      {hfs, 27, kErrPathMissing, ""},  // a file
      {hfs, 5000, kErrPathMissing, ""}, {plus, 20, kOk, "Sub C"},
      {plus, 35, kErrPathMissing, ""},  // a file, although it has a thread on HFS+
      {plus, 1, kErrPathMissing, ""},   {plus, 77777, kErrPathMissing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    CatalogEntry entry{};
    ASSERT_EQ(ByID(c.volume, c.id, &entry), c.expected);
    if (c.expected != kOk) continue;
    EXPECT_EQ(entry.folder.folderID, c.id);
    EXPECT_EQ(KeyName(entry), c.name);
  }
}

TEST_F(LookupTest, UnusableVolume) {
  VolumeRecord* plus = Plus();
  ASSERT_NE(plus, nullptr);
  CatalogEntry entry{};
  plus->flags &= ~kVolumeMounted;
  EXPECT_EQ(Lookup(plus, 2, Name(plus, "Invisible"), &entry), kErrInvalid);
  // The flag is restored so that the next error can come only from the changed medium.
  plus->flags |= kVolumeMounted;
  ASSERT_TRUE(win9x::IosChangeMedium(DriveOf(plus)));
  EXPECT_EQ(Lookup(plus, 2, Name(plus, "Invisible"), &entry), kErrNotReady);
}

TEST_F(LookupTest, NoScratchMemory) {
  VolumeRecord* plus = Plus();
  ASSERT_NE(plus, nullptr);
  OnCpu([&] {
    const uint32_t free = ArenaFreeSpace();
    // Leaves just 64 bytes free, too few for either call below.
    void* hog = ArenaAlloc(free - 64);
    // An ASSERT returns only from the enclosing function, here the lambda, which therefore has to
    // return void.
    ASSERT_NE(hog, nullptr);
    const uint32_t top = g_arena.top;
    CatalogName name{};
    ForkControl listing{};
    EXPECT_EQ(GetVolumeName(plus, &name), kErrNoMemory);
    EXPECT_EQ(StartEnumeration(plus, 2, &listing), kErrNoMemory);
    // Both failed calls must have given back whatever they took, or the top would have moved.
    EXPECT_EQ(g_arena.top, top);
    // The size has to be the one that was allocated.
    ArenaRelease(hog, free - 64);
  });
}

// The ordinal is authoritative: a listing whose hint is dropped before every
// call (as after a change to the tree) returns exactly the same entries.
TEST_F(LookupTest, ListingRestartsFromOrdinal) {
  VolumeRecord* hfs = Hfs();
  VolumeRecord* plus = Plus();
  VolumeRecord* big = Mount(testsupport::Fixture("hfsplus-bigdir.img"), HardDisk());
  ASSERT_TRUE(hfs && plus && big);
  struct Case {
    VolumeRecord* volume;
    uint32_t folder;
    size_t count;
  };
  // Folder 20 is the empty case, and the 2000 entries of the big folder make a listing far longer
  // than the others.
  for (const Case& c :
       {Case{hfs, 2, 14}, Case{hfs, 16, 7}, Case{plus, 17, 21}, Case{plus, 20, 0}, Case{big, 17, 2000}}) {
    SCOPED_TRACE(c.folder);
    const Listing hinted = ListFolder(c.volume, c.folder);
    EXPECT_EQ(hinted.end, kErrBTreeInconsistent);
    ASSERT_EQ(hinted.entries.size(), c.count);

    std::vector<uint32_t> ids;
    OnCpu([&] {
      ForkControl state{};
      Result r = StartEnumeration(c.volume, c.folder, &state);
      while (r == kOk) {
        ids.push_back(EntryID(state.entry));
        // A delivered entry leaves a nonzero hint, so setting it to zero below really does take
        // something away.
        EXPECT_NE(state.hintNode, 0u);
        // Only every 50th on the big folder: each restart walks from the thread.
        if (c.count < 100 || ids.size() % 50 == 0) state.hintNode = 0;
        // With the hint gone, the next entry has to be found from the ordinal. The big folder
        // restarts 40 times (2000 / 50), the last time after its final entry, so the end is
        // reached that way too.
        r = NextDirectoryEntry(&state);
      }
      // For the empty folder the loop never runs and StartEnumeration itself gives this result.
      EXPECT_EQ(r, kErrBTreeInconsistent);
      // Asking again after the end still answers the end.
      EXPECT_EQ(NextDirectoryEntry(&state), kErrBTreeInconsistent);
      // The end must also be found again without the hint, from the ordinal alone.
      state.hintNode = 0;
      EXPECT_EQ(NextDirectoryEntry(&state), kErrBTreeInconsistent);
    });
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(ids.size(), c.count);
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], EntryID(hinted.entries[i])) << i;
  }
}

TEST_F(LookupTest, ListingOfMissingFolder) {
  VolumeRecord* plus = Plus();
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(ListFolder(plus, 4321).end, kErrParentNotFound);
  // A file's ID on HFS+ has a (file) thread but no children.
  const Listing file = ListFolder(plus, 35);
  EXPECT_TRUE(file.entries.empty());
  // The same answer as for the empty folder 20, so a caller cannot tell a file's ID from an empty
  // folder by the listing alone.
  EXPECT_EQ(file.end, kErrBTreeInconsistent);
}

}  // namespace
}  // namespace catalog_test
