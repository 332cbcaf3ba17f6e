// Loading MAC_EMAP.CFG from the configuration directory (QUILLFER_WINDIR).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/emap_file.h"
#include "support/test_support.h"
#include "typemap/config_file.h"
#include "typemap/ext_map.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFileBytes;

// The strings are borrowed, not copied, so whatever they point to must outlive the call to
// MakeFile.
struct Record {
  const char* app;
  const char* ext;
  const char* creator;
  const char* type;
  uint16_t direction;
};

// A sealed file image with the given records; `mutate` may spoil it afterwards.
std::vector<uint8_t> MakeFile(const std::vector<Record>& records, uint32_t options) {
  ExtMapFile* file = new ExtMapFile;
  ResetExtMapFile(file);
  file->options = options;
  file->count = static_cast<uint16_t>(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    ExtMapFileEntry& e = file->entries[i];
    // The application name keeps its last byte out of reach of the copy. The other three fields
    // may be filled completely, and strncpy pads shorter strings with zero bytes.
    std::strncpy(e.appName, records[i].app, sizeof(e.appName) - 1);
    std::strncpy(e.extension, records[i].ext, sizeof(e.extension));
    std::strncpy(e.creator, records[i].creator, sizeof(e.creator));
    std::strncpy(e.type, records[i].type, sizeof(e.type));
    e.direction = records[i].direction;
  }
  std::vector<uint8_t> image(kExtMapFileSize);
  EncodeExtMapFile(*file, image.data());
  // Sealing works on the encoded bytes, so it has to come after encoding. A test that changes the
  // image later leaves the seal as it was made here.
  SealExtMapFile(image.data());
  delete file;
  return image;
}

// The records cover directions 2, 1 and 0, an extension of a single letter and a type that ends in
// a space.
const std::vector<Record> kThree = {
    {"SimpleText", ".TXT", "ttxt", "TEXT", 2},
    {"Word", ".DOC", "MSWD", "W8BN", 1},
    {"CodeWarrior", ".C", "CWIE", "TEX ", 0},
};

class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("QUILLFER_WINDIR");
    hadOld_ = old != nullptr;
    // The value is copied into a string because a later setenv may invalidate the pointer getenv
    // returned. hadOld_ keeps an unset variable apart from one set to nothing.
    if (hadOld_) old_ = old;
    ResetExtMap();
    // The buffer is filled with a known pattern so that a test can tell which bytes a load left
    // alone.
    cache_.assign(65536, 0x5A);
  }
  void TearDown() override {
    if (hadOld_)
      setenv("QUILLFER_WINDIR", old_.c_str(), 1);
    else
      unsetenv("QUILLFER_WINDIR");
    ResetExtMap();
  }
  // Points the configuration directory at `dir` and loads with the 64 KB buffer.
  bool LoadFrom(const std::string& dir) {
    setenv("QUILLFER_WINDIR", dir.c_str(), 1);
    return LoadMapFromFile(cache_.data(), static_cast<uint32_t>(cache_.size()));
  }
  void ExpectEmpty() {
    EXPECT_EQ(g_extMap.count, 0);
    EXPECT_EQ(g_extMap.options, 0u);
  }
  std::vector<uint8_t> cache_;
  bool hadOld_ = false;
  std::string old_;
};

// Takes the raw 16 bytes of an entry, so the comparison also covers the filler after a short
// extension, which a string comparison would miss.
std::vector<uint8_t> EntryBytes(uint32_t i) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&g_extMap.entries[i]);
  return std::vector<uint8_t>(p, p + 16);
}

// Builds the entry as it lies in memory: direction low byte first, six bytes of extension, four of
// creator, four of type. ext6 must supply all six bytes, with its NUL and filler written out.
std::vector<uint8_t> Expected(uint16_t direction, const char* ext6, const char* creator4, const char* type4) {
  std::vector<uint8_t> e(16);
  e[0] = static_cast<uint8_t>(direction);
  e[1] = static_cast<uint8_t>(direction >> 8);
  std::memcpy(e.data() + 2, ext6, 6);
  std::memcpy(e.data() + 8, creator4, 4);
  std::memcpy(e.data() + 12, type4, 4);
  return e;
}

TEST_F(ConfigFileTest, LoadsAValidFile) {
  TempDir dir;
  std::vector<uint8_t> image = MakeFile(kThree, kOptionShowResourceForks | kOptionTruncateLongNames);
  WriteFileBytes(dir / "MAC_EMAP.CFG", image);
  g_extMap.count = 7;  // whatever was there before goes
  EXPECT_TRUE(LoadFrom(dir.path() + "/"));
  EXPECT_EQ(g_extMap.count, 3);
  EXPECT_EQ(g_extMap.options, 3u);
  // After the NUL the extension is filled up with spaces: .TXT needs one and .C below needs three
  // to reach six bytes.
  EXPECT_EQ(EntryBytes(0), Expected(2, ".TXT\0 ", "ttxt", "TEXT"));
  EXPECT_EQ(EntryBytes(1), Expected(1, ".DOC\0 ", "MSWD", "W8BN"));
  EXPECT_EQ(EntryBytes(2), Expected(0, ".C\0   ", "CWIE", "TEX "));
  // The buffer lent for the read holds the file (the caller empties the cache).
  EXPECT_EQ(std::memcmp(cache_.data(), image.data(), kExtMapFileSize), 0);
  EXPECT_EQ(cache_[kExtMapFileSize], 0x5A) << "nothing past the file is touched";

  const uint16_t doc[] = {'.', 'd', 'o', 'c', 0};
  uint8_t creator[4], type[4];
  // The lower-case .doc must find the record stored as .DOC, so the lookup may not depend on case.
  TypeCreatorForExtension(doc, creator, type);
  EXPECT_EQ(std::memcmp(creator, "MSWD", 4), 0);
}

TEST_F(ConfigFileTest, LoadsOnlyOnce) {
  TempDir empty;
  EXPECT_TRUE(LoadFrom(empty.path() + "/"));  // no file: nothing loaded, but the chance is used
  ExpectEmpty();
  TempDir dir;
  WriteFileBytes(dir / "MAC_EMAP.CFG", MakeFile(kThree, 1));
  EXPECT_FALSE(LoadFrom(dir.path() + "/"));
  ExpectEmpty();
  // A map pushed later is not disturbed by another mount.
  g_extMap.count = 1;
  // A refused call must not clear the map either, so the count set just above stays.
  EXPECT_FALSE(LoadFrom(dir.path() + "/"));
  EXPECT_EQ(g_extMap.count, 1);
  // Driver restart.
  ResetExtMap();
  EXPECT_TRUE(LoadFrom(dir.path() + "/"));
  EXPECT_EQ(g_extMap.count, 3);
}

TEST_F(ConfigFileTest, RejectedFilesLeaveTheMapEmpty) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  std::vector<uint8_t> good = MakeFile(kThree, 3);
  // One byte short of the full size is already enough for the file to be refused.
  cases.push_back({"short file", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  cases.push_back({"empty file", {}});
  std::vector<uint8_t> longer = good;
  longer.push_back(0);  // only the first 14,042 bytes are read: accepted, see below
  std::vector<uint8_t> badVersion = good;
  badVersion[2] = 101;
  SealExtMapFile(badVersion.data());
  badVersion[2] = 101;  // sealing rewrites the version
  cases.push_back({"version 101", badVersion});
  std::vector<uint8_t> zeroVersion = good;
  zeroVersion[2] = 0;
  cases.push_back({"version 0", zeroVersion});
  std::vector<uint8_t> count251 = good;
  // The record count is stored low byte first at bytes 40 and 41. The good file holds 3, so byte
  // 41 is already 0 and this makes 251, one more than the table takes.
  count251[40] = 251;
  cases.push_back({"count 251", count251});
  std::vector<uint8_t> countHuge = good;
  countHuge[40] = 0xFF;
  countHuge[41] = 0xFF;
  cases.push_back({"count 65535", countHuge});
  // One bad record discards the whole file, including the valid records before and after it.
  cases.push_back({"empty creator in the second record",
                   MakeFile({kThree[0], {"Bad", ".BAD", "", "TEXT", 2}, kThree[2]}, 3)});
  cases.push_back({"empty extension", MakeFile({{"Bad", "", "ABCD", "TEXT", 2}}, 3)});
  cases.push_back({"empty type", MakeFile({{"Bad", ".X", "ABCD", "", 2}}, 3)});
  std::vector<uint8_t> fiveChars = MakeFile(kThree, 3);
  // Six bytes are copied, five letters and the NUL, so the string is properly ended and only its
  // length is at fault.
  std::memcpy(ExtMapFileEntryBytes(fiveChars.data(), 1) + kExtMapEntryTypeOffset, "TEXTS", 6);
  cases.push_back({"five-character type", fiveChars});
  std::vector<uint8_t> noNul = MakeFile(kThree, 3);
  // All six bytes of the extension become letters, which leaves no room for the NUL that should
  // end it.
  std::memset(ExtMapFileEntryBytes(noNul.data(), 2) + kExtMapEntryExtensionOffset, 'A', 6);
  cases.push_back({"extension without NUL", noNul});
  // A record past the count may be anything.
  std::vector<uint8_t> countTwo = MakeFile(kThree, 3);
  countTwo[40] = 2;
  // With the count at 2, the third record lies outside the table. Its zeroed fields would get the
  // file refused if they were checked.
  std::memset(ExtMapFileEntryBytes(countTwo.data(), 2), 0, kExtMapFileEntrySize);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The map is loaded once per driver start, so without this reset each case after the first
    // would be turned away before its file was read.
    ResetExtMap();
    TempDir dir;
    WriteFileBytes(dir / "MAC_EMAP.CFG", c.bytes);
    // True says that the one attempt was used, not that a map was accepted; the empty map is what
    // shows the refusal.
    EXPECT_TRUE(LoadFrom(dir.path() + "/"));
    ExpectEmpty();
  }

  struct Accepted {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t count;
  } accepted[] = {{"longer file", longer, 3}, {"records past the count ignored", countTwo, 2}};
  for (const Accepted& a : accepted) {
    SCOPED_TRACE(a.name);
    ResetExtMap();
    TempDir dir;
    WriteFileBytes(dir / "MAC_EMAP.CFG", a.bytes);
    EXPECT_TRUE(LoadFrom(dir.path() + "/"));
    EXPECT_EQ(g_extMap.count, a.count);
  }
}

TEST_F(ConfigFileTest, ChecksumIsNotTested) {
  std::vector<uint8_t> image = MakeFile(kThree, 0);
  // The byte is flipped after sealing and the image is not sealed again, yet all three records
  // must still load.
  image[0] ^= 0xFF;
  TempDir dir;
  WriteFileBytes(dir / "MAC_EMAP.CFG", image);
  LoadFrom(dir.path() + "/");
  EXPECT_EQ(g_extMap.count, 3);
}

TEST_F(ConfigFileTest, DirectionTakenFromLowByte) {
  TempDir dir;
  // The low byte of 0x0102 is 2 and the high byte is dropped, so the entry gets direction 2, not
  // 258.
  WriteFileBytes(dir / "MAC_EMAP.CFG", MakeFile({{"A", ".TXT", "ttxt", "TEXT", 0x0102}}, 0));
  LoadFrom(dir.path() + "/");
  ASSERT_EQ(g_extMap.count, 1);
  EXPECT_EQ(g_extMap.entries[0].direction, 2);
}

TEST_F(ConfigFileTest, FullTableOf250Links) {
  std::vector<Record> records;
  std::vector<std::string> names;
  // All names are stored before any pointer to them is taken, because a growing vector moves its
  // strings and would leave earlier c_str pointers dangling.
  for (int i = 0; i < 250; ++i) names.push_back("." + std::to_string(i));
  for (int i = 0; i < 250; ++i) records.push_back({"App", names[i].c_str(), "CRE8", "TYPE", 1});
  TempDir dir;
  WriteFileBytes(dir / "MAC_EMAP.CFG", MakeFile(records, 0));
  LoadFrom(dir.path() + "/");
  // 250 records are the most a file may hold; a count of 251 is refused in the test of rejected
  // files.
  ASSERT_EQ(g_extMap.count, 250);
  EXPECT_STREQ(g_extMap.entries[249].extension, ".249");
}

TEST_F(ConfigFileTest, BufferSmallerThanTheFileReadsNothing) {
  TempDir dir;
  WriteFileBytes(dir / "MAC_EMAP.CFG", MakeFile(kThree, 3));
  setenv("QUILLFER_WINDIR", (dir.path() + "/").c_str(), 1);
  std::vector<uint8_t> small(kExtMapFileSize - 1, 0x5A);
  // The map starts out filled, so finding it empty afterwards proves that the call cleared it
  // rather than never touching it.
  g_extMap.count = 2;
  g_extMap.options = 1;
  EXPECT_TRUE(LoadMapFromFile(small.data(), static_cast<uint32_t>(small.size())));
  ExpectEmpty();
  EXPECT_EQ(small, std::vector<uint8_t>(kExtMapFileSize - 1, 0x5A)) << "a buffer too small is left alone";
}

TEST_F(ConfigFileTest, ConfigDirectoryLengthLimit) {
  // The directory as the driver sees it may be at most 71 characters, separator included.
  TempDir base;
  // Letters go in before the final separator, so the last folder's name grows until the whole path
  // is 71 characters long. This needs a temp folder path shorter than that.
  std::string fits = base.path() + "/";
  while (fits.size() < kConfigDirectoryMaxLength) fits.insert(fits.size() - 1, "d");
  ASSERT_EQ(fits.size(), 71u);
  std::string tooLong = fits;
  // One more letter makes 72 characters, the shortest length over the limit.
  tooLong.insert(tooLong.size() - 1, "e");
  std::vector<uint8_t> image = MakeFile(kThree, 3);
  // Both folders exist and hold the same valid file, so only the length of the path can explain a
  // different result.
  for (const std::string& d : {fits, tooLong}) {
    std::filesystem::create_directories(d);
    WriteFileBytes(d + "MAC_EMAP.CFG", image);
  }
  LoadFrom(fits);
  EXPECT_EQ(g_extMap.count, 3);
  // Without the reset the second load would be refused because the first one used up the attempt,
  // and the map would still hold three records.
  ResetExtMap();
  LoadFrom(tooLong);
  ExpectEmpty();
}

}  // namespace
