// Attributes, dates and type by path (VFN_FILEATTRIB) and rename and move
// (VFN_RENAME): the Windows rules, open handles and listings kept in step, and
// what reaches the disk, checked with hfsutils and Apple's checker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frontend_env.h"
#include "fsd/attribute_ops.h"
#include "shared/link_query.h"
#include "shared/type_query.h"
#include "support/fsck.h"

namespace frontend_test {
namespace {

using testsupport::Fixture;
using testsupport::RunCommand;

// hfsutils writes file records whose reserved fields Apple's checker flags;
// those complaints come with the volume, so only others count as damage, and
// never more of them than the volume had before.
const char kHfsutilsQuirk[] = "Reserved fields in the catalog record have incorrect data";

// Counts occurrences, not lines: the search resumes one character after each hit, so two on one
// line count twice. Empty text gives 0, which makes the baseline 0 when the checker is absent.
int CountLines(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Apple's checker output; empty when it is absent.
std::string Fsck(const std::string& image) {
  return testsupport::RunFsck(image).output;
}

// "\Docs\F.TXT" gives "F.TXT". A path without a backslash comes back whole, so the root's empty
// path gives an empty name.
std::u16string LastOf(const std::u16string& path) {
  const size_t at = path.rfind(u'\\');
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

// Derives the wildcard flags that go with a parsed path, from its last element alone. "\*.TXT"
// gives 0xC0000000, "\A?.TXT" gives 0x80000000 and "\A.TXT" gives 0.
uint32_t WildcardBits(const std::u16string& path) {
  const std::u16string last = LastOf(path);
  uint32_t bits = 0;
  if (last.find_first_of(u"*?") != std::u16string::npos) bits |= 0x80000000;
  if (last.find(u'*') != std::u16string::npos) bits |= 0x40000000;
  return bits;
}

// Fixture for tests that change a volume and then inspect it from both sides. While the volume is
// mounted, helpers such as Names, Exists and Attributes ask the driver through rh_. Listing and
// ExpectCheckerClean read the image with outside tools and release the volume first, so checks
// through the driver have to come before them.
class NamespaceOpsTest : public FrontEndTest {
 protected:
  // A floppy made by hformat: files by hcopy (text, so TEXT/UNIX), folders by hmkdir.
  uintptr_t MountHfs() {
    // GTEST_SKIP returns without a value and cannot be used in this function, so the reason goes
    // into skip_ for the MOUNT_HFS macro to act on.
    if (!testsupport::HaveProgram("hformat")) {
      skip_ = "hfsutils not installed";
      return 0;
    }
    image_ = scratch_ / "vol.img";
    const std::string text = scratch_ / "text";
    // Six bytes, and still six after hcopy -t turns the line feed into a carriage return. The
    // tests look for this size in listings and reads.
    testsupport::WriteFileBytes(text, std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_EQ(RunCommand("truncate -s 1440k '" + image_ + "' && hformat -l Vol '" + image_ + "' >/dev/null"),
              0);
    // Folders come before the files that go into them, and && stops the script at the first
    // failure, so the exit status covers every step.
    std::string commands = "hmkdir :Docs && hmkdir :Docs:Sub && hmkdir :Other && hmkdir :List";
    for (const char* name : {":readme.txt", ":A.TXT", ":B.TXT", ":X.TXT", ":Docs:F.TXT", ":List:a", ":List:b",
                             ":List:c", ":List:d", ":List:e", ":List:f"}) {
      commands += std::string(" && hcopy -t '") + text + "' '" + name + "'";
    }
    EXPECT_EQ(Hfs(hfsDir_, image_, commands), 0);
    // Counted before the driver touches the image, so that these complaints are put down to
    // hfsutils and not to the driver.
    baseline_ = CountLines(Fsck(image_), kHfsutilsQuirk);
    // Attached writable, unlike the shared fixtures, because the tests change this private copy in
    // the scratch directory.
    drive_ = Attach(image_);
    return MountOk(drive_);
  }

  // Releases the volume, so that everything has reached the image.
  void Release() {
    // A test may call Listing and then ExpectCheckerClean, and both come here. A second disconnect
    // would use a handle that has already been given up.
    if (released_) return;
    released_ = true;
    ioreq req = Blank();
    req.ir_flags = 0;
    EXPECT_EQ(VolumeCall(VFN_DISCONNECT, rh_, &req), 0);
  }

  // Apple's checker finds nothing but the complaints hfsutils' records bring.
  void ExpectCheckerClean() {
    // Released before looking for the checker, so the disconnect's answer is tested even where the
    // checker is not installed.
    Release();
    // The skip returns from this helper alone and not from the calling test, so this call belongs
    // at the end of a test.
    if (!testsupport::HaveFsck()) GTEST_SKIP() << testsupport::kNoFsck;
    const testsupport::FsckRun run = testsupport::RunFsck(image_, {0, 0, true});
    // An upper bound, not an equality: fewer complaints than the baseline pass, one more fails.
    EXPECT_LE(CountLines(run.output, kHfsutilsQuirk), baseline_) << run.output;
    EXPECT_TRUE(run.Clean()) << run.output;
  }

  // Links an extension with a type and creator both ways (after the first mount
  // has read the empty map file).
  static void Link(const char* extension, const char* creator, const char* type) {
    OnCpu([&] {
      ExtMapEntry& e = g_extMap.entries[g_extMap.count++];
      // Spaces fill the whole entry first. The extension is then cleared to zeros, so that one
      // shorter than its field, copied without a terminator, is still followed by zero.
      std::memset(&e, ' ', sizeof e);
      e.direction = static_cast<uint16_t>(MapDirection::Both);
      std::memset(e.extension, 0, sizeof e.extension);
      std::memcpy(e.extension, extension, std::strlen(extension));
      // Creator and type are exactly four characters with no terminator, so both arguments must
      // have at least four. The creator comes first in the parameter list.
      std::memcpy(e.creator, creator, 4);
      std::memcpy(e.type, type, 4);
      return 0;
    });
  }

  // Sends one VFN_FILEATTRIB request, with the sub-function in ir_flags. The caller's attributes
  // share ir_attr with the search bits: setting hidden on a plain path sends 0x24000002. The
  // request is copied to out on failure too, so a caller has to check the result before using its
  // fields.
  int32_t Attrib(const std::u16string& path, uint8_t function, ioreq* out = nullptr, uint32_t attr = 0,
                 uint32_t dostime = 0, void* data = nullptr) {
    PathBuffer buffer(path);
    ioreq req = Blank();
    req.ir_ppath = buffer.path();
    req.ir_attr = attr | kLongNameSearch | WildcardBits(path);
    req.ir_flags = function;
    req.ir_dostime = dostime;
    req.ir_data = data;
    const int32_t r = VolumeCall(VFN_FILEATTRIB, rh_, &req);
    if (out != nullptr) *out = req;
    return r;
  }
  // Returns ir_attr whole. Tests compare it exactly, so the driver has to replace the search bits
  // sent in the same field and not merely add to them.
  uint32_t Attributes(const std::u16string& path) {
    ioreq req;
    EXPECT_EQ(Attrib(path, kAttribGetAttributes, &req), 0)
        << Narrow(reinterpret_cast<const uint16_t*>(path.c_str()), 99);
    return req.ir_attr;
  }

  int32_t Rename(const std::u16string& from, const std::u16string& to) {
    // The request holds raw pointers into both buffers, so they have to live until the call
    // returns.
    PathBuffer source(from);
    PathBuffer destination(to);
    ioreq req = Blank();
    req.ir_ppath = source.path();
    req.ir_attr = kLongNameSearch | WildcardBits(from);
    req.ir_ppath2 = destination.path();
    req.ir_attr2 = kLongNameSearch | WildcardBits(to);
    // The destination goes over twice: parsed in ir_ppath2, and here its last element as a plain
    // zero-terminated string.
    req.ir_aux2 = destination.lastName();
    const int32_t r = VolumeCall(VFN_RENAME, rh_, &req);
    EXPECT_EQ(req.ir_ppath, source.path());  // given back as it came
    return r;
  }

  // Searches with kListAll, so hidden entries count as existing. Any failure reads as absence,
  // including a refused volume handle, so ask before Release.
  bool Exists(const std::u16string& path) {
    WIN32_FIND_DATAW data{};
    return FindExact(rh_, path, &data) == 0;
  }

  // Every long name of a folder, in listing order.
  std::vector<std::string> Names(const std::u16string& folder, uint32_t attr = kListAll) {
    std::vector<std::string> names;
    // The root is passed as an empty string, which gives "\*", while "\Docs" gives "\Docs\*".
    PathBuffer buffer(folder + u"\\*");
    WIN32_FIND_DATAW data{};
    hndlfunc functions{};
    ioreq req = Blank();
    req.ir_rh = rh_;
    req.ir_ppath = buffer.path();
    req.ir_attr = attr | kWildcards;
    req.ir_data = &data;
    req.ir_hfunc = &functions;
    // Find-open already delivers the first match in data. The loop therefore stores a name before
    // asking for the next one.
    int32_t r = win9x::CallFsd(VolumeFunction(VFN_FINDOPEN), &req);
    const uint32_t fh = req.ir_fh;
    while (r == 0) {
      names.push_back(Narrow(data.cFileName, MAX_PATH));
      ioreq next = Blank();
      next.ir_fh = fh;
      next.ir_data = &data;
      // Any nonzero answer ends the listing, so an error part way shows up as a shorter list.
      r = win9x::CallFsd(FindNextEntry, &next);
    }
    return names;
  }

  // hfsutils reads the image only once the driver has let it go.
  std::string Listing(const std::string& arguments) {
    // After this the driver no longer serves rh_, so a test needs to finish its driver checks
    // first and gather what it wants in one listing.
    Release();
    std::string out;
    Hfs(hfsDir_, image_, "hls " + arguments, &out);
    return out;
  }

  // Why the volume could not be made. Empty when it was.
  std::string skip_;
  std::string image_;
  int drive_ = -1;
  // Volume handle used by the helpers. A test that does not use MOUNT_HFS has to set it before
  // calling them.
  uintptr_t rh_ = 0;
  // Checker complaints of the hfsutils kind that the image had before it was mounted.
  int baseline_ = 0;
  bool released_ = false;
  testsupport::TempDir hfsDir_;
};

// A macro because GTEST_SKIP and ASSERT_NE return from the function they stand in, which has to be
// the test body. The skip is tested first, since MountHfs returns 0 in that case as well and would
// otherwise be reported as a failure.
#define MOUNT_HFS()                          \
  rh_ = MountHfs();                          \
  if (!skip_.empty()) GTEST_SKIP() << skip_; \
  ASSERT_NE(rh_, 0u)

// --- The Windows rules, as a table ----------------------------------------

struct RenameRule {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char16_t* from;
  const char16_t* to;
  int32_t answer;
  // Shows the resource fork folders before the rename, for rules about those pseudo folders.
  bool pseudoFolders;
};

// Runs one refused rename per table row. A rename that should succeed does not fit here, because
// the test expects unchanged listings.
class RenameRuleTest : public NamespaceOpsTest, public ::testing::WithParamInterface<RenameRule> {};

TEST_P(RenameRuleTest, IsRefusedAndNothingChanges) {
  const RenameRule& c = GetParam();
  MOUNT_HFS();
  if (c.pseudoFolders) ShowResourceForks();
  // Taken after the option is set, so that the lists before and after are made under the same
  // setting.
  const std::vector<std::string> root = Names(u"");
  const std::vector<std::string> docs = Names(u"\\Docs");
  EXPECT_EQ(Rename(c.from, c.to), c.answer);
  EXPECT_EQ(Names(u""), root);
  EXPECT_EQ(Names(u"\\Docs"), docs);
  // The rows that move Docs below itself could cut this subfolder off from the tree, so it is
  // looked up on its own path.
  EXPECT_TRUE(Exists(u"\\Docs\\Sub"));
  ExpectCheckerClean();
}

// The answers are Win32 codes: 1 invalid function, 2 file not found, 3 path not found, 5 access
// denied. A missing source gives 2, but a destination whose parent is missing or is a file gives
// 3, as in "\B.TXT\A.TXT". "\b.txt" counts as taken because names match without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Windows, RenameRuleTest,
    ::testing::Values(
        RenameRule{"OntoAnotherFile", u"\\A.TXT", u"\\B.TXT", 5, false},
        RenameRule{"OntoAnotherFileInCase", u"\\A.TXT", u"\\b.txt", 5, false},
        RenameRule{"OntoAFolder", u"\\A.TXT", u"\\Docs", 5, false},
        RenameRule{"MoveOntoAFileElsewhere", u"\\Docs\\F.TXT", u"\\A.TXT", 5, false},
        RenameRule{"OfThePseudoFolder", u"\\Docs\\Resource fork directory", u"\\Docs\\R", 5, true},
        RenameRule{"OntoThePseudoFolder", u"\\A.TXT", u"\\Resource fork directory", 5, true},
        RenameRule{"IntoThePseudoFolder", u"\\A.TXT", u"\\Resource fork directory\\A.TXT", 5, true},
        RenameRule{"TheRoot", u"", u"\\Docs\\Root", 5, false},
        RenameRule{"TheRootToAName", u"", u"\\NewName", 5, false},
        RenameRule{"WildcardsInTheSource", u"\\*.TXT", u"\\Docs\\Q.TXT", 1, false},
        RenameRule{"FolderIntoItsSubfolder", u"\\Docs", u"\\Docs\\Sub\\Docs", 5, false},
        RenameRule{"FolderIntoItself", u"\\Docs", u"\\Docs\\Docs", 5, false},
        RenameRule{"MissingSource", u"\\Nope.TXT", u"\\Q.TXT", 2, false},
        RenameRule{"MissingDestinationFolder", u"\\A.TXT", u"\\Nope\\A.TXT", 3, false},
        RenameRule{"ThroughAFile", u"\\A.TXT", u"\\B.TXT\\A.TXT", 3, false}),
    [](const ::testing::TestParamInfo<RenameRule>& info) { return std::string(info.param.name); });

TEST_F(NamespaceOpsTest, RootAttributesAreADirectoryAndSettingThemChangesNothing) {
  MOUNT_HFS();
  EXPECT_EQ(Attributes(u""), 0x10u);
  // 0x03 asks for read-only and hidden. The root accepts the request and ignores it, whereas
  // setting its modification date below is refused with 5.
  EXPECT_EQ(Attrib(u"", kAttribSetAttributes, nullptr, 0x03), 0);
  EXPECT_EQ(Attributes(u""), 0x10u);
  EXPECT_EQ(Attrib(u"", kAttribSetModification, nullptr, 0, 0x5A210000), 5);
  ExpectCheckerClean();
}

TEST_F(NamespaceOpsTest, UnknownSubFunctionsAndTypeFormsWithoutTheirMarkerAnswerOne) {
  MOUNT_HFS();
  // Zero-filled, so it carries no marker. The type and link sub-functions in the list must then
  // answer like the two unknown numbers.
  uint8_t buffer[kTypeQuerySize] = {};
  for (uint8_t function :
       {uint8_t{9}, uint8_t{0x7F}, kAttribGetTypeCreator, kAttribSetTypeCreator, kAttribGetLinkCount}) {
    EXPECT_EQ(Attrib(u"\\A.TXT", function, nullptr, 0, 0, buffer), 1) << int{function};
  }
  // The set marker does not answer a get, nor the other way round.
  const uint8_t code[4] = {'G', 'I', 'F', 'f'};
  // A well-formed set request sent to the get sub-function: the marker has to match the direction,
  // not just be present.
  BuildTypeCreatorSet(code, code, buffer);
  EXPECT_EQ(Attrib(u"\\A.TXT", kAttribGetTypeCreator, nullptr, 0, 0, buffer), 1);
  BuildTypeQueryRequest(buffer);
  EXPECT_EQ(Attrib(u"\\A.TXT", kAttribSetTypeCreator, nullptr, 0, 0, buffer), 1);
}

// --- The Part's edge cases -------------------------------------------------

TEST_F(NamespaceOpsTest, ChangeOfLetterCaseRenamesTheEntry) {
  MOUNT_HFS();
  // Without regard to case, the destination already exists, but it is the source itself. The
  // driver has to tell this from a clash with another file, which answers 5.
  EXPECT_EQ(Rename(u"\\readme.txt", u"\\README.TXT"), 0);
  const std::vector<std::string> names = Names(u"");
  EXPECT_NE(std::find(names.begin(), names.end(), "README.TXT"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "readme.txt"), names.end());
  // Checks the new spelling on disk. It follows the Names checks because Listing releases the
  // volume.
  EXPECT_NE(Listing("-la :").find("README.TXT"), std::string::npos);
  ExpectCheckerClean();
}

TEST_F(NamespaceOpsTest, RenameToTheSameNameChangesNothing) {
  MOUNT_HFS();
  const std::vector<std::string> before = Names(u"");
  // The destination exists here too, yet the answer is 0 and not 5, because both paths lead to the
  // same entry.
  EXPECT_EQ(Rename(u"\\A.TXT", u"\\A.TXT"), 0);
  EXPECT_EQ(Names(u""), before);
}

TEST_F(NamespaceOpsTest, MoveOfAnOpenFileKeepsTheHandleAndItsCommitLandsInTheNewPlace) {
  MOUNT_HFS();
  // Opened for writing so that a date can be set through the handle after the move.
  const Opened o = Open(rh_, u"\\A.TXT", ACTION_OPENEXISTING, ACCESS_READWRITE);
  ASSERT_EQ(o.result, 0);
  // Changes folder and name in one request while the file is open, so the handle's idea of where
  // its record lies has to follow.
  ASSERT_EQ(Rename(u"\\A.TXT", u"\\Docs\\Sub\\Moved.TXT"), 0);
  EXPECT_FALSE(Exists(u"\\A.TXT"));
  EXPECT_TRUE(Exists(u"\\Docs\\Sub\\Moved.TXT"));
  const std::vector<uint8_t> data = ReadAll(o.fh, 6);
  EXPECT_EQ(std::string(data.begin(), data.end()), "hello\r");  // hcopy -t wrote Mac line ends
  // A date set through the handle reaches the record in its new folder.
  ioreq times = Blank();
  times.ir_fh = o.fh;
  times.ir_flags = 1;             // set modification
  times.ir_dostime = 0x3A8C6000;  // 2009-04-12 12:00:00
  ASSERT_EQ(win9x::CallFsd(FileFunction(HM_FILETIMES), &times), 0);
  // The date must be in the record once the handle is closed. A handle still holding the old
  // folder and name would not find the record there.
  EXPECT_EQ(Close(o.fh), 0);
  ioreq got;
  ASSERT_EQ(Attrib(u"\\Docs\\Sub\\Moved.TXT", kAttribGetModification, &got), 0);
  EXPECT_EQ(got.ir_dostime, 0x3A8C6000u);
  const std::string listed = Listing("-l :Docs:Sub");
  EXPECT_NE(listed.find("Apr 12  2009 Moved.TXT"), std::string::npos) << listed;
  ExpectCheckerClean();
}

TEST_F(NamespaceOpsTest, NewExtensionRetypesThroughTheMapAndAKeptOneKeepsTheType) {
  MOUNT_HFS();
  // Added after MOUNT_HFS, because the first mount loads the map file. There is no entry for .TXT,
  // so the second rename has nothing to retype by.
  Link(".GIF", "8BIM", "GIFf");
  EXPECT_EQ(Rename(u"\\X.TXT", u"\\X.GIF"), 0);
  EXPECT_EQ(Rename(u"\\B.TXT", u"\\Other\\Renamed.TXT"), 0);
  const std::string out = Listing("-l : :Other");
  EXPECT_NE(out.find("GIFf/8BIM"), std::string::npos) << out;
  // hcopy -t made TEXT/UNIX; a kept extension keeps it.
  EXPECT_NE(out.find("TEXT/UNIX         0         6 " /* size column */), std::string::npos) << out;
  ExpectCheckerClean();
}

TEST_F(NamespaceOpsTest, MoveAndRenameWhereTheOldNameIsTakenInTheNewFolder) {
  MOUNT_HFS();
  // /Docs/F.TXT exists; /A.TXT goes there as G.TXT.
  ASSERT_EQ(Rename(u"\\Docs\\F.TXT", u"\\Other\\A.TXT"), 0);
  // The first rename put an A.TXT into Other. Moving this file under its old name and renaming it
  // afterwards would collide with that one, so it has to arrive as G.TXT directly.
  ASSERT_EQ(Rename(u"\\A.TXT", u"\\Other\\G.TXT"), 0);
  EXPECT_EQ(Names(u"\\Other"), (std::vector<std::string>{"A.TXT", "G.TXT"}));
  EXPECT_FALSE(Exists(u"\\A.TXT"));
  ExpectCheckerClean();
}

TEST_F(NamespaceOpsTest, HfsRenameStoresMacRomanForWindowsLatin) {
  MOUNT_HFS();
  // U+00E9 is Windows-1252 0xE9, Mac Roman 0x8E.
  ASSERT_EQ(Rename(u"\\A.TXT", u"\\caf\u00e9.TXT"), 0);
  // Octal 216 is 2 * 64 + 1 * 8 + 6 = 142, or 0x8E, the Mac Roman byte. A Windows byte stored
  // unconverted would show as 351.
  const std::string out = Listing("-b :");
  EXPECT_NE(out.find("caf\\216.TXT"), std::string::npos) << out;  // hls -b shows octal
  ExpectCheckerClean();
}

// One rename made while a listing of List stands just after b. The case names place the entry
// relative to that position.
struct ListingCase {
  const char* name;
  const char16_t* from;
  const char16_t* to;
  int renamedSeen;  // times the renamed entry shows, under either name
};

class ListingDuringRenameTest : public NamespaceOpsTest, public ::testing::WithParamInterface<ListingCase> {};

// A listing of a..f that has returned a and b goes on after the rename with
// every other entry exactly once.
TEST_P(ListingDuringRenameTest, NeitherRepeatsNorSkips) {
  const ListingCase& c = GetParam();
  MOUNT_HFS();
  PathBuffer buffer(u"\\List\\*");
  WIN32_FIND_DATAW data{};
  hndlfunc functions{};
  ioreq req = Blank();
  req.ir_rh = rh_;
  req.ir_ppath = buffer.path();
  req.ir_attr = kListAll | kWildcards;
  req.ir_data = &data;
  req.ir_hfunc = &functions;
  ASSERT_EQ(win9x::CallFsd(VolumeFunction(VFN_FINDOPEN), &req), 0);
  const uint32_t fh = req.ir_fh;
  // Find-open has already returned the first entry, so it is counted here and next() adds the ones
  // after it.
  std::vector<std::string> seen{Narrow(data.cFileName, MAX_PATH)};
  auto next = [&] {
    ioreq n = Blank();
    n.ir_fh = fh;
    n.ir_data = &data;
    const int32_t r = win9x::CallFsd(FindNextEntry, &n);
    if (r == 0) seen.push_back(Narrow(data.cFileName, MAX_PATH));
    return r;
  };
  ASSERT_EQ(next(), 0);
  // Fixes the position before the rename. The expected counts hold only if exactly a and b have
  // been returned.
  ASSERT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(Rename(c.from, c.to), 0);
  while (next() == 0) {
  }
  const std::string oldName = Narrow(reinterpret_cast<const uint16_t*>(LastOf(c.from).c_str()), 99);
  const std::string newName = Narrow(reinterpret_cast<const uint16_t*>(LastOf(c.to).c_str()), 99);
  std::map<std::string, int> counts;
  for (const std::string& s : seen) ++counts[s];
  for (const char* n : {"a", "b", "c", "d", "e", "f"}) {
    // The renamed entry is left out here because it may show under two names. The sum below covers
    // it.
    if (n == oldName) continue;
    EXPECT_EQ(counts[n], 1) << n;
  }
  // Both names are added because the entry may have been returned before the rename, after it, or
  // both. Renaming d to z gives 0 + 1, a to aa gives 1 + 0, and b to bb gives 1 + 1. When c moves
  // out, both names are c and neither count may rise.
  EXPECT_EQ(counts[oldName] + counts[newName], c.renamedSeen);
}

INSTANTIATE_TEST_SUITE_P(Windows, ListingDuringRenameTest,
                         ::testing::Values(ListingCase{"AheadStaysAhead", u"\\List\\d", u"\\List\\z", 1},
                                           ListingCase{"BehindStaysBehind", u"\\List\\a", u"\\List\\aa", 1},
                                           ListingCase{"AheadMovesBehind", u"\\List\\e", u"\\List\\_e", 1},
                                           ListingCase{"AheadMovesOut", u"\\List\\c", u"\\Other\\c", 0},
                                           // The entry just returned shows again under its new
                                           // name: positions cannot tell it from a new entry, and
                                           // passing over it would pass over c, between the two.
                                           ListingCase{"CurrentMovesAhead", u"\\List\\b", u"\\List\\bb", 2}),
                         [](const ::testing::TestParamInfo<ListingCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(NamespaceOpsTest, HiddenReachesTheFinderFlagAndOnlySearchesThatAllowIt) {
  MOUNT_HFS();
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribSetAttributes, nullptr, 0x02), 0);
  ASSERT_EQ(Attrib(u"\\Docs", kAttribSetAttributes, nullptr, 0x02), 0);
  EXPECT_EQ(Attributes(u"\\A.TXT"), 0x02u);
  // 0x12 is the directory bit 0x10 with hidden 0x02 added, so setting 0x02 on a folder must not
  // drop its directory bit.
  EXPECT_EQ(Attributes(u"\\Docs"), 0x12u);
  // kListAll holds 0x16, which includes hidden 0x02 and system 0x04. This search passes 0x10
  // alone, so hidden entries must be left out.
  const std::vector<std::string> plain = Names(u"", 0x10 | kLongNameSearch);
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "A.TXT"), plain.end());
  EXPECT_EQ(std::find(plain.begin(), plain.end(), "Docs"), plain.end());
  const std::vector<std::string> all = Names(u"");
  EXPECT_NE(std::find(all.begin(), all.end(), "A.TXT"), all.end());
  // Cleared again on the folder.
  ASSERT_EQ(Attrib(u"\\Docs", kAttribSetAttributes, nullptr, 0x00), 0);
  EXPECT_EQ(Attributes(u"\\Docs"), 0x10u);
  // Docs has been made visible again and A.TXT has not, so the invisible flag looked for below is
  // the file's.
  const std::string out = Listing("-la :");
  EXPECT_NE(out.find("fi TEXT/UNIX         0         6"), std::string::npos) << out;  // i: invisible
  ExpectCheckerClean();
}

TEST_F(NamespaceOpsTest, ReadOnlyLocksTheFileAndReachesItsOpenHandles) {
  MOUNT_HFS();
  const Opened o = Open(rh_, u"\\A.TXT");
  ASSERT_EQ(o.result, 0);
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribSetAttributes, nullptr, 0x01), 0);
  // Looks at the driver's own copy of the file record behind the handle, under the CPU hold that
  // driver code runs with. Bit 0 of the flags is the lock.
  EXPECT_EQ(OnCpu([&] { return LookUpOpenFile(o.fh)->entry.file.flags & 1; }), 1);
  EXPECT_EQ(Close(o.fh), 0);
  // Asked again after the close, which must not write back a record from before the lock.
  EXPECT_EQ(Attributes(u"\\A.TXT"), 0x01u);
  // A locked file refuses opening for writing.
  EXPECT_EQ(Open(rh_, u"\\A.TXT", ACTION_OPENEXISTING, ACCESS_READWRITE).result, 5);
  const std::string out = Listing("-l :");
  EXPECT_NE(out.find("F  TEXT/UNIX"), std::string::npos) << out;  // F: locked
  ExpectCheckerClean();
}

TEST_F(NamespaceOpsTest, DatesByPathReachTheRecordAndOpenHandles) {
  MOUNT_HFS();
  // The handle is opened before the dates change, so it has its own copy of the record. If setting
  // by path did not reach that copy, the later commit could put the old dates back.
  const Opened o = Open(rh_, u"\\A.TXT", ACTION_OPENEXISTING, ACCESS_READWRITE);
  ASSERT_EQ(o.result, 0);
  // The date is the high word and the time the low word. 0x3A8C holds 29 in the top seven bits,
  // counted from 1980, then month 4 and day 12. 0x6000 is hour 12 shifted left by 11.
  const uint32_t modified = 0x3A8C6000;  // 2009-04-12 12:00:00
  const uint32_t created = 0x2E210000;   // 2003-01-01 00:00:00
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribSetModification, nullptr, 0, modified), 0);
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribSetCreation, nullptr, 0, created), 0);
  ASSERT_EQ(Attrib(u"\\Docs", kAttribSetModification, nullptr, 0, modified), 0);
  // The handle's commit keeps them.
  ioreq commit = Blank();
  commit.ir_fh = o.fh;
  EXPECT_EQ(win9x::CallFsd(FileFunction(HM_COMMIT), &commit), 0);
  EXPECT_EQ(Close(o.fh), 0);
  ioreq got;
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribGetModification, &got), 0);
  EXPECT_EQ(got.ir_dostime, modified);
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribGetCreation, &got), 0);
  EXPECT_EQ(got.ir_dostime, created);
  ASSERT_EQ(Attrib(u"\\Docs", kAttribGetModification, &got), 0);
  EXPECT_EQ(got.ir_dostime, modified);
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribGetLastAccess, &got), 0);
  // HFS records have no access date, so the request succeeds and gives 0.
  EXPECT_EQ(got.ir_dostime, 0u);
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribGetCompressedSize, &got), 0);
  // The size comes back in ir_size, not in the attribute or date fields.
  EXPECT_EQ(got.ir_size, 6u);
  ExpectCheckerClean();
}

TEST_F(NamespaceOpsTest, TypeAndCreatorByPath) {
  MOUNT_HFS();
  uint8_t buffer[kTypeQuerySize];
  const uint8_t creator[4] = {'8', 'B', 'I', 'M'};
  const uint8_t type[4] = {'G', 'I', 'F', 'f'};
  // Takes the creator first and the type second, while hls prints them the other way round, as
  // GIFf/8BIM.
  BuildTypeCreatorSet(creator, type, buffer);
  ASSERT_EQ(Attrib(u"\\A.TXT", kAttribSetTypeCreator, nullptr, 0, 0, buffer), 0);
  BuildTypeCreatorSet(creator, type, buffer);
  // Folders have no type or creator in HFS, so even a well-formed request is refused.
  EXPECT_EQ(Attrib(u"\\Docs", kAttribSetTypeCreator, nullptr, 0, 0, buffer), 5);
  const std::string out = Listing("-l :");
  EXPECT_NE(out.find("GIFf/8BIM         0         6"), std::string::npos) << out;
  ExpectCheckerClean();
}

// HFS has no hard links: every file has one name, the volume keeps no files
// for links, and folders have no count here.
TEST_F(NamespaceOpsTest, LinkCountByPath) {
  MOUNT_HFS();
  uint8_t buffer[kLinkQuerySize];
  const struct {
    const char16_t* path;
    int32_t result;
    uint32_t count;
  } kCases[] = {{u"\\A.TXT", 0, 1}, {u"", 0, 0}, {u"\\Docs", 5, 0}};
  for (const auto& c : kCases) {
    // Built anew for each path, since a successful answer replaces the request marker with the
    // reply marker.
    BuildLinkQueryRequest(buffer);
    EXPECT_EQ(Attrib(c.path, kAttribGetLinkCount, nullptr, 0, 0, buffer), c.result);
    // A refused query has no reply to read, so the count in the Docs row is not compared.
    if (c.result == 0) {
      EXPECT_TRUE(LinkQueryHasMarker(buffer, kLinkQueryReplyMarker));
      EXPECT_EQ(LinkQueryCount(buffer), c.count);
    }
  }
}

// A full volume whose catalog has no node left for a longer name: 82, and the
// entry keeps its old name.
TEST_F(NamespaceOpsTest, RenameOnAFullVolumeAnswersCannotMakeAndChangesNothing) {
  if (!testsupport::HaveProgram("hformat")) GTEST_SKIP() << "hfsutils not installed";
  image_ = scratch_ / "full.img";
  const std::string small = scratch_ / "small";
  const std::string big = scratch_ / "big";
  testsupport::WriteFileBytes(small, std::vector<uint8_t>{'x'});
  // 800K floppy: 760,832 bytes free after the folder and 60 files; leave 1K.
  testsupport::WriteFileBytes(big, std::vector<uint8_t>(759808, 0));
  ASSERT_EQ(RunCommand("truncate -s 800k '" + image_ + "' && hformat -l Full '" + image_ + "' >/dev/null"),
            0);
  std::string commands = "hmkdir :D";
  for (int i = 1; i <= 60; ++i) commands += " && hcopy -r '" + small + "' :D:f" + std::to_string(i);
  // Copied last, so the small files find room and the catalog has already grown to hold them.
  commands += " && hcopy -r '" + big + "' :big";
  ASSERT_EQ(Hfs(hfsDir_, image_, commands), 0);
  baseline_ = CountLines(Fsck(image_), kHfsutilsQuirk);
  drive_ = Attach(image_);
  rh_ = MountOk(drive_);
  int32_t answer = 0;
  int failed = 0;
  // Each longer name takes more room in the catalog, so the renames go on until one needs a node
  // that cannot be had. The loop stops there with failed at that file's number.
  for (int i = 1; i <= 60 && answer == 0; ++i) {
    const std::u16string from = u"\\D\\f" + Wide(std::to_string(i));
    // The longest result, "f60 with a much longer name", has 27 characters. HFS allows 31, so a
    // refusal comes from lack of space and not from the name.
    answer = Rename(from, from + u" with a much longer name");
    failed = i;
  }
  // Also fails if all 60 renames succeed, since answer would then still be 0.
  ASSERT_EQ(answer, 82);
  EXPECT_TRUE(Exists(u"\\D\\f" + Wide(std::to_string(failed))));
  // Counts successful and refused renames together: none may lose an entry or leave one under both
  // names.
  EXPECT_EQ(Names(u"\\D").size(), 60u);
  ExpectCheckerClean();
}

// Reads work on every volume: a fixture attached read-only.
TEST_F(NamespaceOpsTest, GetFormsWorkOnAReadOnlyVolumeAndSetFormsAnswerWriteProtect) {
  // A fixture attached directly, so this test needs no hfsutils. rh_ has to be set by hand for the
  // helpers to work.
  drive_ = Attach(Fixture("hfs-floppy.img"), win9x::DriveKind::kHardDisk, true);
  rh_ = MountOk(drive_);
  EXPECT_EQ(Attributes(u""), 0x10u);
  EXPECT_EQ(Attributes(u"\\Locked File"), 0x01u);
  EXPECT_EQ(Attributes(u"\\Documents"), 0x10u);
  ioreq got;
  EXPECT_EQ(Attrib(u"\\Big Picture", kAttribGetCompressedSize, &got), 0);
  EXPECT_EQ(got.ir_size, 300000u);
  EXPECT_EQ(Attrib(u"\\Big Picture", kAttribGetModification, &got), 0);
  EXPECT_NE(got.ir_dostime, 0u);
  // 19 is the Win32 code for write-protected media.
  EXPECT_EQ(Attrib(u"\\Big Picture", kAttribSetAttributes, nullptr, 0x02), 19);
  EXPECT_EQ(Rename(u"\\Big Picture", u"\\Small Picture"), 19);
  // The refused set must not linger in the driver's memory either, so the file still reads as not
  // hidden. Finding it under its old name shows that the rename did nothing.
  EXPECT_EQ(Attributes(u"\\Big Picture"), 0x00u);
}

}  // namespace
}  // namespace frontend_test
