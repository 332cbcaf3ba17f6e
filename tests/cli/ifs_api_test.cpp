// The host IFS manager's front-end API in process: parsed paths, text
// conversions, error texts, the option push over the control channel, and the
// requests on a mounted fixture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

#include "cli_test_support.h"
#include "fsd/frame.h"
#include "shared/control_request.h"
#include "support/fsck.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "typemap/ext_map.h"
#include "win9x/ifs_control.h"
#include "win9x/ifs_errors.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"
#include "win9x/ifsmgr.h"
#include "win9x/ios.h"
#include "win9x/time_control.h"

namespace {

using namespace win9x;
using testsupport::Fixture;
using testsupport::RunCommand;
using testsupport::TempDir;

// Reads the path as raw 16-bit units, so a test can compare headers, element lengths and
// characters in one vector. pp_totalLength counts bytes, hence the division by 2, and it leaves
// out the zero stop behind the last element, so the stop never shows up in the result.
std::vector<uint16_t> Units(ParsedPath* p) {
  const auto* u = reinterpret_cast<const uint16_t*>(p);
  return std::vector<uint16_t>(u, u + p->pp_totalLength / 2);
}

TEST(ParsedPaths, LengthsCountTheLengthFields) {
  ParsedPathBuffer path(SplitVolumePath("/Folder/File.txt"));
  ASSERT_TRUE(path.ok());
  // 4 + (2 + 2*6) + (2 + 2*8)
  EXPECT_EQ(path.path()->pp_totalLength, 36);
  // The prefix is everything before the last element: the 4 header bytes plus the 14 of "Folder",
  // which gives 18. Adding the last element's 18 gives the total of 36.
  EXPECT_EQ(path.path()->pp_prefixLength, 18);
  const PathElement* first = path.path()->pp_elements;
  EXPECT_EQ(first->pe_length, 14);
  const PathElement* last = IFSLastElement(path.path());
  EXPECT_EQ(last->pe_length, 18);
  // pe_length includes its own two bytes, so the name holds (18 - 2) / 2 = 8 characters. It has no
  // terminator of its own to rely on, so the count is passed explicitly.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(last->pe_unichars), 8), u"File.txt");
  EXPECT_EQ(IFSNextElement(last), IFSEndElement(path.path()));
  EXPECT_EQ(IFSEndElement(path.path())->pe_length, 0);  // the stop after the end
  EXPECT_EQ(std::u16string(path.lastName()), u"File.txt");
  EXPECT_EQ(path.wildcardBits(), 0u);
}

TEST(ParsedPaths, RootAndOneElement) {
  ParsedPathBuffer root(SplitVolumePath("/"));
  // The root is a bare header: total 4, prefix 4, no elements. With one element the total grows to
  // 8 while the prefix stays at 4, as nothing precedes the last element.
  EXPECT_EQ(Units(root.path()), (std::vector<uint16_t>{4, 4}));
  EXPECT_TRUE(root.empty());
  ParsedPathBuffer one(SplitVolumePath("\\A"));
  EXPECT_EQ(Units(one.path()), (std::vector<uint16_t>{8, 4, 4, u'A'}));
}

// Both slashes separate, empty and "." elements vanish, and ".." removes the element before it but
// stops at the root, so "/../../a" is just "a". Spaces at either end of a name are kept.
TEST(ParsedPaths, SplittingCanonicalises) {
  const std::vector<std::pair<std::string, std::vector<std::u16string>>> cases = {
      {"", {}},
      {"/", {}},
      {"a\\b/c", {u"a", u"b", u"c"}},
      {"//a///b/", {u"a", u"b"}},
      {"/a/./b", {u"a", u"b"}},
      {"/a/../b", {u"b"}},
      {"/../../a", {u"a"}},
      {"/Caf\xC3\xA9", {u"Caf\u00E9"}},
      {"/ spaces  ", {u" spaces  "}},
  };
  for (const auto& [text, elements] : cases) EXPECT_EQ(SplitVolumePath(text), elements) << text;
}

TEST(ParsedPaths, WildcardBitsAndLimits) {
  EXPECT_EQ(ParsedPathBuffer(SplitVolumePath("/x/*.txt")).wildcardBits(), 0xC0000000u);
  EXPECT_EQ(ParsedPathBuffer(SplitVolumePath("/x/a?c")).wildcardBits(), 0x80000000u);
  EXPECT_EQ(ParsedPathBuffer(SplitVolumePath("/x*/abc")).wildcardBits(), 0u);
  // One element may have 259 characters but not 260.
  EXPECT_TRUE(ParsedPathBuffer({std::u16string(259, u'a')}).ok());
  EXPECT_FALSE(ParsedPathBuffer({std::u16string(260, u'a')}).ok());
  // Each element here is well under the single-name limit, so it is the sum that fails: 20
  // elements of 2 + 2*60 bytes plus the header make 2444 bytes. Callers must check ok() for deep
  // paths as well as for long names.
  EXPECT_FALSE(ParsedPathBuffer(std::vector<std::u16string>(20, std::u16string(60, u'a'))).ok());
}

// The long-name bits go with every element but a valid 8.3 name; a pattern
// always has them.
TEST(ParsedPaths, LongNameBitsUnlessAValid83Name) {
  struct Case {
    const char* path;
    uint32_t bits;
  };
  // The pairs probe each edge of the 8.3 rule: 8 against 9 characters in the base, 3 against 4 in
  // the extension, a second dot, an empty base, and characters outside the allowed set. The root
  // has no last element that could be a valid 8.3 name, so it gets the bits too.
  const Case cases[] = {
      {"/ONEK.~ZX", 0},
      {"/DOCUMENT.~LP/ONEK", 0},
      {"/A_B", 0},
      {"/12345678.123", 0},
      {"/!#$%&'()-@^_`{}~", kLongNameBits},  // 17 characters
      {"/!#$%&'(.)-@", 0},
      {"/ONEK.~zx", kLongNameBits},  // lower case
      {"/One K", kLongNameBits},
      {"/123456789", kLongNameBits},
      {"/ABC.TEXT", kLongNameBits},
      {"/A.B.C", kLongNameBits},
      {"/.ABC", kLongNameBits},
      {"/ABC.", kLongNameBits},  // a trailing dot is dropped by the long-name rules only
      {"/A+B", kLongNameBits},
      {"/CAF\xc3\x89", kLongNameBits},
      {"/ONEK/One K", kLongNameBits},
      {"/One K/ONEK", 0},  // only the last element counts
      {"/*", 0xC0000000u | kLongNameBits},
      {"/A?C", 0x80000000u | kLongNameBits},
      {"/", kLongNameBits},
  };
  // nameBits() combines the wildcard bits with the long-name bits, which is why the two patterns
  // in the table expect both sets.
  for (const Case& c : cases)
    EXPECT_EQ(ParsedPathBuffer(SplitVolumePath(c.path)).nameBits(), c.bits) << c.path;
}

TEST(TextConversion, Utf8AndUtf16) {
  // The last character lies beyond U+FFFF: four bytes in UTF-8 and a surrogate pair in UTF-16. It
  // checks that the pair is split and joined as one character in each direction.
  EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), u"a\u00E9\u65E5\U0001F600");
  EXPECT_EQ(Utf16ToUtf8(u"a\u00E9\u65E5\U0001F600"), "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
  // Unpaired surrogates and malformed UTF-8 become U+FFFD.
  const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00, 0};
  EXPECT_EQ(Utf16ToUtf8(lone), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
  // The literal is broken in two because "\xFFa" would be read as a single hex escape. The lone
  // 0xC3 at the end is a sequence cut short, and it yields one replacement character instead of
  // being dropped or read past the end.
  EXPECT_EQ(Utf8ToUtf16("\xFF"
                        "a\xC3"),
            u"\uFFFDa\uFFFD");
  // Malformed sequences are replaced byte by byte, so the two-byte overlong form gives two U+FFFD
  // and the three-byte surrogate below gives three.
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong "/"
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
}

TEST(ErrorTexts, NumbersAndDriverCodes) {
  // Small error numbers and the 0x20xx driver codes go through the same function, and different
  // codes may share a text: 11 and 0x205C both report a volume of the wrong format. A negative
  // code must produce a text as well.
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {2, "no such file"},
      {3, "path not found"},
      {5, "access denied"},
      {11, "not an HFS or HFS+ volume"},
      {21, "device not ready"},
      {270, "volume handle refused"},
      {0x2031, "damaged volume"},
      {0x2033, "damaged volume"},
      {0x203F, "damaged volume"},
      {0x202D, "damaged volume"},
      {0x205C, "not an HFS or HFS+ volume"},
      {0x205D, "not an HFS or HFS+ volume"},
      {0x202B, "not an HFS or HFS+ volume"},
      {-1, "refused by the driver"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(IfsErrorText(code), text) << code;
}

// Tests that load the driver start from a driver and IOS that never ran.
class DriverSession : public ::testing::Test {
 protected:
  // The directory variable is set before any test loads the driver, so a map file written to
  // windir_ is the one found at load time. A zone bias of 0 makes DOS times, which hold local
  // time, convert to the same Unix seconds on every host.
  void SetUp() override {
    setenv("QUILLFER_WINDIR", windir_.path().c_str(), 1);
    Reset();
    SetTimeZoneBiasForTest(0);
  }
  // The environment variable and the zone bias belong to the whole process, so both are put back;
  // otherwise later tests in the same binary would inherit them.
  void TearDown() override {
    Reset();
    SetTimeZoneBiasForTest(std::nullopt);
    unsetenv("QUILLFER_WINDIR");
  }
  // Also called between the images of a multi-image test. After it EnsureDriverLoaded must run
  // again before the next AttachImage.
  static void Reset() { testsupport::ResetDriver(); }

  // The test framework builds a new fixture object for each test, so each test has its own
  // directory and cannot see another test's map file. The member outlives TearDown.
  TempDir windir_;
};

TEST_F(DriverSession, AddedOptionsKeepTheLoadedLinks) {
  // The file must exist before the driver is loaded in the next step, since the test is about
  // options added to links that are already in use.
  clitest::WriteMapFile(windir_.path(), {{".TXT", "ttxt", "TEXT", 2}, {".PCT", "8BIM", "PICT", 0}}, 0x2);
  ASSERT_TRUE(EnsureDriverLoaded());
  EXPECT_EQ(QueryDriverStatus(), kStatusRunning);
  ASSERT_TRUE(AddDriverOptions(kOptionShowResourceForks));
  EXPECT_EQ(g_extMap.count, 2);
  // The file brought 0x2 and the push adds 0x1, so the result is 0x3: new options are merged into
  // the loaded ones and do not replace them.
  EXPECT_EQ(g_extMap.options, 0x3u);
  uint16_t ext[kMappedExtensionUnits] = {};
  // Four-character codes are plain bytes without a terminator. Mind the order: this call takes the
  // type first and then the creator, while the link entries above give the creator first.
  const uint8_t type[4] = {'P', 'I', 'C', 'T'};
  const uint8_t creator[4] = {'8', 'B', 'I', 'M'};
  // The result counts units including the dot, so ".PCT" is 4. The buffer was zeroed, which lets
  // the next check read it as a terminated string.
  EXPECT_EQ(ExtensionForMacFile(type, creator, ext), 4u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(ext)), u".PCT");
}

TEST_F(DriverSession, AddedOptionsOnAFaultyFileGiveAnEmptyMap) {
  // A link without a creator: the driver would have loaded nothing.
  clitest::WriteMapFile(windir_.path(), {{".TXT", "ttxt", "TEXT", 2}, {".X", "", "TEXT", 2}}, 0x2);
  ASSERT_TRUE(EnsureDriverLoaded());
  ASSERT_TRUE(AddDriverOptions(kOptionTruncateLongNames));
  // One bad link discards the whole list, the valid .TXT link included. The push itself still
  // succeeds, and the options hold just the added flag.
  EXPECT_EQ(g_extMap.count, 0);
  EXPECT_EQ(g_extMap.options, kOptionTruncateLongNames);
}

TEST_F(DriverSession, RequestsOnAMountedFloppy) {
  ASSERT_TRUE(EnsureDriverLoaded());
  DriveOptions options;
  options.kind = DriveKind::kFloppy;
  std::string error;
  const int drive = AttachImage(Fixture("hfs-floppy.img"), options, &error);
  // A floppy takes drive 0, whereas the default kind in the last test starts at 2.
  ASSERT_EQ(drive, 0) << error;
  IfsVolume volume;
  ASSERT_EQ(IfsMount(drive, &volume), 0);

  IfsQueryInfo query;
  ASSERT_EQ(IfsQuery(volume, &query), 0);
  EXPECT_EQ(query.fileSystemName, "HFS");
  IfsDiskInfo disk;
  ASSERT_EQ(IfsGetDiskInfo(volume, &disk), 0);
  EXPECT_EQ(disk.bytesPerSector, 512u);
  EXPECT_EQ(disk.totalClusters, 2874u);
  FindEntry label;
  ASSERT_EQ(IfsVolumeLabel(volume, &label), 0);
  EXPECT_EQ(label.longName, u"Floppy Disk");

  const clitest::Manifest m = clitest::LoadManifest("hfs-floppy", {});
  const clitest::ManifestEntry* oneK = nullptr;
  for (const auto& e : m.entries) {
    if (e.path == "Documents/One K") oneK = &e;
  }
  // The manifest supplies the expected hash and time. The pointer refers into m, so m has to stay
  // alive for as long as oneK is used.
  ASSERT_NE(oneK, nullptr);

  IfsFile file;
  ASSERT_EQ(IfsOpen(volume, "/Documents/One K", kActionOpenExisting, kAccessRead, &file), 0);
  EXPECT_EQ(file.size, 1024u);
  std::vector<uint8_t> data(2000);
  uint32_t got = 0;
  // Asks for more than the file holds: a read that crosses the end succeeds and reports the 1024
  // bytes it got.
  ASSERT_EQ(IfsRead(file, 0, data.data(), 2000, &got), 0);
  ASSERT_EQ(got, 1024u);
  // Cuts off the unused tail of the buffer; the hash would otherwise cover 976 bytes that are not
  // in the file.
  data.resize(got);
  EXPECT_EQ(clitest::Sha256OfBytes(data), oneK->sha256);
  // Reading exactly at the end is a success with 0 bytes, not an error, so callers can loop until
  // got is 0.
  ASSERT_EQ(IfsRead(file, 1024, data.data(), 10, &got), 0);
  EXPECT_EQ(got, 0u);
  int32_t position = 0;
  // Method 2 seeks from the end of the file: 1024 - 24 = 1000.
  ASSERT_EQ(IfsSeek(file, 2, -24, &position), 0);
  EXPECT_EQ(position, 1000);
  uint8_t type[4];
  uint8_t creator[4];
  ASSERT_EQ(IfsTypeCreator(file, type, creator), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(type), 4), "????");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(creator), 4), "UNIX");
  uint32_t modified = 0;
  ASSERT_EQ(IfsFileTimes(file, kGetModificationTime, &modified), 0);
  // DOS times have two-second steps, so an odd second in the manifest comes back one second off.
  EXPECT_LE(std::abs(DosTimeToUnix(modified) - oneK->mtime), 1);
  EXPECT_EQ(IfsClose(file), 0);

  std::vector<std::u16string> names;
  ASSERT_EQ(IfsListFolder(volume, "/Documents", kAttrDirectory | kAttrLongNameSearch,
                          [&](const FindEntry& e) {
                            names.push_back(e.longName);
                            return true;
                          }),
            0);
  EXPECT_EQ(names.size(), 7u);
  FindEntry entry;
  // The two codes tell which part is missing: 2 when the folder exists but the last name does not,
  // 3 when a folder on the way is absent. Opening a folder as a file also gives 2.
  EXPECT_EQ(IfsStat(volume, "/Documents/Nothing", &entry), 2);
  EXPECT_EQ(IfsStat(volume, "/Nothing/One K", &entry), 3);
  EXPECT_EQ(IfsOpen(volume, "/Documents", kActionOpenExisting, kAccessRead, &file), 2);

  EXPECT_EQ(IfsFlush(volume), 0);
  // Takes the volume by pointer because it clears the mounted flag, which the next check reads.
  EXPECT_EQ(IfsDisconnect(&volume), 0);
  EXPECT_FALSE(volume.mounted);
}

// Attribute and date reads and the 8.3 and long forms of a path are reads: a
// volume attached read-only, or one whose header is locked, answers them as any
// other, by long and by short path, and refuses only the writes.
TEST_F(DriverSession, ReadRequestsAnswerOnReadOnlyVolumes) {
  // A null folder and file tell the test to pick a pair from the volume itself. A sectorSize of 0
  // is what the images without an explicit sector size pass.
  struct Case {
    const char* image;
    bool readOnly;
    uint32_t sectorSize;
    const char* folder;  // a folder of the root
    const char* file;    // a file inside it
  };
  const Case cases[] = {
      {"hfs-floppy.img", true, 0, "Documents", "Sector 512"},
      {"hfsplus-plain.img", true, 0, "Folder One", "size 1.bin"},
      {"hfsplus-cd-noiso.img", false, 2048, nullptr, nullptr},  // the volume is locked
  };
  ASSERT_TRUE(EnsureDriverLoaded());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    DriveOptions options;
    options.readOnly = c.readOnly;
    options.sectorSize = c.sectorSize;
    std::string error;
    const int drive = AttachImage(Fixture(c.image), options, &error);
    ASSERT_GE(drive, 0) << error;
    IfsVolume volume;
    ASSERT_EQ(IfsMount(drive, &volume), 0);
    // The first folder of the root holding a file, unless the case names them.
    FindEntry folder, file;
    std::u16string folderName = c.folder != nullptr ? Utf8ToUtf16(c.folder) : u"";
    std::u16string fileName = c.file != nullptr ? Utf8ToUtf16(c.file) : u"";
    if (folderName.empty()) {
      // A callback returns true to go on and false to stop, and stopping early still makes the
      // listing return 0. The inner search leaves out kAttrDirectory and stops at its first entry;
      // a folder where it finds nothing leaves inner empty, so the outer search moves on.
      ASSERT_EQ(IfsListFolder(volume, "/", kAttrDirectory,
                              [&](const FindEntry& e) {
                                if (!e.isDirectory()) return true;
                                std::u16string inner;
                                (void)IfsListFolder(volume, VolumePath{e.longName}, 0,
                                                    [&](const FindEntry& f) {
                                                      inner = f.longName;
                                                      return false;
                                                    });
                                if (inner.empty()) return true;
                                folderName = e.longName;
                                fileName = inner;
                                return false;
                              }),
                0);
      ASSERT_FALSE(folderName.empty());
    }
    // These two results are the reference for the rest of the case: they supply the short names
    // for shortPath and the attributes and times that the path requests must reproduce.
    ASSERT_EQ(IfsStat(volume, VolumePath{folderName}, &folder), 0);
    ASSERT_EQ(IfsStat(volume, VolumePath{folderName, fileName}, &file), 0);
    const VolumePath longPath{folderName, fileName};
    const VolumePath shortPath{folder.shortName, file.shortName};
    // The same requests run with both spellings, so an answer that depends on the form of the path
    // shows up as a mismatch.
    for (const VolumePath& path : {longPath, shortPath}) {
      SCOPED_TRACE(Utf16ToUtf8(path.back()));
      // Starts at 0xFF so that a call which reports success without filling the output is unlikely
      // to pass the comparison.
      uint32_t attributes = 0xFF;
      EXPECT_EQ(IfsGetAttributes(volume, path, &attributes), 0);
      EXPECT_EQ(attributes, file.attributes);
      EXPECT_EQ(IfsGetAttributes(volume, VolumePath{path.front()}, &attributes), 0);
      EXPECT_EQ(attributes, folder.attributes);
      uint32_t modified = 0, created = 0;
      EXPECT_EQ(IfsGetPathTime(volume, path, PathTime::kModification, &modified), 0);
      EXPECT_EQ(IfsGetPathTime(volume, path, PathTime::kCreation, &created), 0);
      // The directory entry carries a Win32 time and the path request a DOS time, so both are
      // reduced to Unix seconds. The comparison is exact, which requires both to be rounded to the
      // same step.
      EXPECT_EQ(Win32TimeToUnix(file.lastWriteTime), DosTimeToUnix(modified));
      EXPECT_NE(created, 0u);
      uint8_t type[4], creator[4];
      EXPECT_EQ(IfsGetTypeCreator(volume, path, type, creator), 0);
      EXPECT_EQ(IfsCheckFolder(volume, VolumePath{path.front()}), 0);
      VolumePath converted;
      // The flag selects the target form: false for short, true for long. As path is already in
      // one of the two forms, each round also checks that converting to the current form changes
      // nothing.
      ASSERT_EQ(IfsConvertPath(volume, path, false, &converted), 0);
      EXPECT_EQ(converted, shortPath);
      ASSERT_EQ(IfsConvertPath(volume, path, true, &converted), 0);
      EXPECT_EQ(converted, longPath);
      // Writes are refused, and leave the entry as it was.
      EXPECT_NE(IfsSetAttributes(volume, path, kAttrHidden), 0);
      // Writes back the very time that was just read, so the refusal cannot come from a bad value.
      EXPECT_NE(IfsSetPathTime(volume, path, PathTime::kModification, modified), 0);
      EXPECT_NE(IfsMakeFolder(volume, VolumePath{path.front(), u"NEW"}), 0);
      EXPECT_EQ(IfsGetAttributes(volume, path, &attributes), 0);
      EXPECT_EQ(attributes, file.attributes);
    }
    EXPECT_EQ(IfsDisconnect(&volume), 0);
    // The next image gets a freshly reset driver. The volume is disconnected first, while the
    // driver that mounted it is still loaded.
    Reset();
    ASSERT_TRUE(EnsureDriverLoaded());
  }
}

// What Mac OS keeps out of sight is neither listed nor reached by any name:
// the folder of hard-linked files (hfsplus-plain has two links) and the journal
// files in the root of a journaled volume (hfsplus-journaled-links: newfs_hfs -J,
// then a file with a second name made by the Linux kernel's ln).
TEST_F(DriverSession, HiddenStoresAreNeitherListedNorReachable) {
  // The real name starts with four NUL characters. They are added by count because a string built
  // from a plain literal would end at the first NUL.
  const std::u16string store = std::u16string(4, u'\0') + u"HFS+ Private Data";
  struct Case {
    const char* image;
    std::vector<std::u16string> names;
  };
  // Besides the true names, each list tries spellings a lookup might accept by mistake: NULs
  // turned into underscores or dropped, other letter case, and plausible short aliases. The iNode
  // name belongs inside the store and must not resolve from the root either.
  const std::vector<Case> cases = {
      {"hfsplus-plain.img",
       {store, u"____HFS+ Private Data", u"HFS+ Private Data", u"HFS+PR~1", u"HFSPRI~1", u"____HF~1", u".~VV",
        u"HFS+ Private Data~1", u"iNode335292492"}},
      {"hfsplus-journaled.img",
       {u".journal", u".journal_info_block", u"JOURNAL", u".JOURNAL", u"JOURNA~1", u"JOURNA~2", u"_journal",
        u"JOURNAL_.BLO", u"JOURNA~1.BLO"}},
      {"hfsplus-journaled-links.img",
       {store, u".journal", u".journal_info_block", u"JOURNAL", u".JOURNAL", u"JOURNA~1", u"HFS+PR~1",
        u"____HFS+ Private Data"}},
  };
  ASSERT_TRUE(EnsureDriverLoaded());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    DriveOptions options;
    options.readOnly = true;
    std::string error;
    const int drive = AttachImage(Fixture(c.image), options, &error);
    ASSERT_GE(drive, 0) << error;
    IfsVolume volume;
    ASSERT_EQ(IfsMount(drive, &volume), 0);
    // Nothing listed is nameless or one of them, even with every attribute.
    size_t listed = 0;
    ASSERT_EQ(IfsListFolder(volume, "/", kAttrHidden | kAttrSystem | kAttrDirectory,
                            [&](const FindEntry& e) {
                              // The count keeps the checks in this callback from passing unnoticed
                              // on an empty listing; it is tested right after.
                              ++listed;
                              EXPECT_FALSE(e.longName.empty());
                              EXPECT_FALSE(e.shortName.empty());
                              EXPECT_EQ(e.longName.find(u"journal"), std::u16string::npos);
                              EXPECT_EQ(e.longName.find(u"Private"), std::u16string::npos);
                              EXPECT_EQ(e.shortName.find(u"JOURNA"), std::u16string::npos);
                              return true;
                            }),
              0);
    EXPECT_GT(listed, 0u);
    // The patterns reach the hidden names by a word in them, by the leading dot, by a length of
    // four characters and by the catch-all. The search must return 0 even when a pattern leaves
    // nothing to report.
    for (const char* pattern : {"/*journal*", "/*Private*", "/.*", "/????", "/*.*"}) {
      SCOPED_TRACE(pattern);
      VolumePath path = SplitVolumePath(pattern);
      EXPECT_EQ(IfsListMatches(volume, path, kAttrHidden | kAttrSystem | kAttrDirectory,
                               [&](const FindEntry& e) {
                                 EXPECT_EQ(e.longName.find(u"journal"), std::u16string::npos);
                                 EXPECT_EQ(e.longName.find(u"Private"), std::u16string::npos);
                                 return true;
                               }),
                0);
    }
    for (const std::u16string& name : c.names) {
      SCOPED_TRACE(Utf16ToUtf8(name));
      const VolumePath path{name};
      FindEntry entry;
      // Each kind of request is tried separately, since hiding a name from listings does not by
      // itself stop a direct lookup. Only failure is required here, not a particular code.
      EXPECT_NE(IfsStat(volume, path, &entry), 0);
      uint32_t attributes = 0;
      EXPECT_NE(IfsGetAttributes(volume, path, &attributes), 0);
      EXPECT_NE(IfsCheckFolder(volume, path), 0);
      VolumePath converted;
      EXPECT_NE(IfsConvertPath(volume, path, true, &converted), 0);
      IfsFile file;
      EXPECT_NE(IfsOpen(volume, path, kActionOpenExisting, kAccessRead, &file), 0);
      (void)IfsClose(file);
      // Nor is anything inside reached through them.
      EXPECT_NE(IfsStat(volume, VolumePath{name, u"iNode335292492"}, &entry), 0);
    }
    EXPECT_EQ(IfsDisconnect(&volume), 0);
    Reset();
    ASSERT_TRUE(EnsureDriverLoaded());
  }
}

TEST_F(DriverSession, WriteRequestsOnAFreshFloppy) {
  ASSERT_TRUE(EnsureDriverLoaded());
  // The volume is made by an external tool, so a host without it skips the test instead of
  // failing.
  if (!testsupport::HaveProgram("hformat")) GTEST_SKIP() << "hformat (hfsutils) not installed";
  TempDir dir;
  const std::string image = dir / "floppy.img";
  ASSERT_EQ(RunCommand("truncate -s 1440K " + clitest::Quote(image) + " && hformat -l Floppy " +
                       clitest::Quote(image) + " >/dev/null 2>&1"),
            0);
  DriveOptions options;
  options.kind = DriveKind::kFloppy;
  std::string error;
  const int drive = AttachImage(image, options, &error);
  ASSERT_EQ(drive, 0) << error;
  IfsVolume volume;
  ASSERT_EQ(IfsMount(drive, &volume), 0);

  ASSERT_EQ(IfsMakeFolder(volume, SplitVolumePath("/New Folder")), 0);
  // Creating a folder that exists is refused with 5, and the existing one stays usable, as the
  // next check shows.
  EXPECT_EQ(IfsMakeFolder(volume, SplitVolumePath("/New Folder")), 5);
  EXPECT_EQ(IfsCheckFolder(volume, SplitVolumePath("/New Folder")), 0);
  // An empty path stands for the root, which always counts as a folder.
  EXPECT_EQ(IfsCheckFolder(volume, {}), 0);
  IfsFile file;
  ASSERT_EQ(IfsOpen(volume, "/New Folder/Long file name.txt", kActionCreateNew, kAccessReadWrite, &file), 0);
  EXPECT_EQ(file.actionTaken, kOpenedCreated);
  uint32_t written = 0;
  ASSERT_EQ(IfsWrite(file, 0, "hello", 5, &written), 0);
  EXPECT_EQ(written, 5u);
  // Packs a DOS date into the high half: year 21 << 9, month 2 << 5 and day 3 give 0x2A43, with a
  // time of midnight below it. The trip through Unix time and back normalises the value, so it can
  // be compared exactly after the file is reopened.
  const uint32_t when = UnixToDosTime(DosTimeToUnix((uint32_t{(2001 - 1980) << 9 | 2 << 5 | 3} << 16)));
  ASSERT_EQ(IfsSetFileTime(file, kSetModificationTime, when), 0);
  EXPECT_EQ(IfsCommit(file), 0);
  // A file cannot be deleted while a handle to it is open; the same delete succeeds further down,
  // after the close.
  EXPECT_EQ(IfsDelete(volume, SplitVolumePath("/New Folder/Long file name.txt")), 5);  // open
  EXPECT_EQ(IfsClose(file), 0);
  uint32_t modified = 0;
  ASSERT_EQ(IfsOpen(volume, "/New Folder/Long file name.txt", kActionOpenExisting, kAccessRead, &file), 0);
  EXPECT_EQ(file.size, 5u);
  ASSERT_EQ(IfsFileTimes(file, kGetModificationTime, &modified), 0);
  // The time was set after the write, and neither the commit nor the close may replace it with the
  // current time.
  EXPECT_EQ(modified, when);
  EXPECT_EQ(IfsClose(file), 0);

  // The short and the long form of a path, element by element.
  VolumePath converted;
  FindEntry folder;
  FindEntry named;
  ASSERT_EQ(IfsStat(volume, "/New Folder", &folder), 0);
  ASSERT_EQ(IfsStat(volume, "/New Folder/Long file name.txt", &named), 0);
  // The input is in lower case on purpose: lookup ignores case, and the result takes the names
  // from the volume, not the caller's spelling.
  ASSERT_EQ(IfsConvertPath(volume, SplitVolumePath("/new folder/long file name.txt"), false, &converted), 0);
  EXPECT_EQ(converted, (VolumePath{folder.shortName, named.shortName}));
  // Feeds the short path back in, using the same variable for input and output, and must recover
  // the long names in their stored case.
  ASSERT_EQ(IfsConvertPath(volume, converted, true, &converted), 0);
  EXPECT_EQ(converted, (VolumePath{u"New Folder", u"Long file name.txt"}));

  // A folder must be empty before it can go, so the order here matters: refused with 5, then the
  // file is deleted, then the removal succeeds.
  EXPECT_EQ(IfsRemoveFolder(volume, SplitVolumePath("/New Folder")), 5);  // not empty
  EXPECT_EQ(IfsDelete(volume, SplitVolumePath("/New Folder/Long file name.txt")), 0);
  EXPECT_EQ(IfsRemoveFolder(volume, SplitVolumePath("/New Folder")), 0);
  // A missing folder gives 3 from this check even when only the last element is absent, unlike
  // IfsStat, which gives 2 for a missing last name.
  EXPECT_EQ(IfsCheckFolder(volume, SplitVolumePath("/New Folder")), 3);
  ASSERT_EQ(IfsSetVolumeLabel(volume, u"Renamed.Disk"), 0);
  FindEntry label;
  ASSERT_EQ(IfsVolumeLabel(volume, &label), 0);
  // The dot is dropped from the label, so "Renamed.Disk" reads back as "RenamedDisk".
  EXPECT_EQ(label.longName, u"RenamedDisk");
  EXPECT_EQ(IfsFlush(volume), 0);
  EXPECT_EQ(IfsDisconnect(&volume), 0);

  // Runs only after the flush and the disconnect, so the checker examines the image with all the
  // changes above written out.
  testsupport::ExpectFsckClean(image);
}

TEST_F(DriverSession, ForeignImageIsRefusedWithEleven) {
  TempDir dir;
  // One mebibyte of zeros, which holds no volume signature.
  testsupport::WriteFileBytes(dir / "zero.img", std::vector<uint8_t>(1 << 20, 0));
  ASSERT_TRUE(EnsureDriverLoaded());
  std::string error;
  const int drive = AttachImage(dir / "zero.img", DriveOptions{}, &error);
  // Attaching does not look for a file system, so it succeeds here; the format is judged at mount
  // time.
  ASSERT_GE(drive, 2) << error;
  IfsVolume volume;
  // 11 is the number that IfsErrorText turns into "not an HFS or HFS+ volume". A failed mount
  // leaves the volume unmounted, so there is nothing to disconnect.
  EXPECT_EQ(IfsMount(drive, &volume), 11);
  EXPECT_FALSE(volume.mounted);
}

}  // namespace
