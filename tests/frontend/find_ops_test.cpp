// Find-open, find-next and find-close, the FCB search, and listings kept in
// step with changes of the folder they list.
#include <gtest/gtest.h>

#include <cstring>

#include "cache/block_cache.h"
#include "frontend_env.h"
#include "fsd/find_ops.h"

namespace frontend_test {
namespace {

using testsupport::Fixture;

// Tests the driver's directory searches: listings through a find handle, the FCB search, and open
// listings whose folder changes. FindOpen delivers the first entry with a handle, FindNext draws
// further ones until the answer is 18, and FindClose ends the search; List runs the first two in a
// loop and collects the entries in a Listing. Search keeps its state in a record that each answer
// hands back for the next call. The mounts are read-only, so folder changes are made in the image
// with hfsutils and then announced to the driver.
struct Listing {
  int32_t first = 0;  // find-open's answer
  int32_t last = 0;   // the answer that ended the listing
  uint32_t handle = 0;
  std::vector<WIN32_FIND_DATAW> entries;
  // Keeps the order in which the driver delivered the entries, so that comparing two results also
  // checks the order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(Narrow(e.cFileName, MAX_PATH));
    return out;
  }
};

// FindOpen, FindNext, FindClose and Search return the driver's raw answer without asserting on it,
// so that tests can expect refusals as well as entries.
class FindOpsTest : public FrontEndTest {
 protected:
  uintptr_t MountImage(const std::string& path, bool readOnly = true) {
    drive_ = Attach(path, win9x::DriveKind::kHardDisk, readOnly);
    return MountOk(drive_);
  }

  // Find-open; fills the handle-function record it was given.
  int32_t FindOpen(uintptr_t rh, const std::u16string& path, uint32_t attr, WIN32_FIND_DATAW* data,
                   uint32_t* handle, hndlfunc* functions = nullptr) {
    PathBuffer buffer(path);
    // Stands in when the caller passes no record, since the request always needs one to fill. It
    // is gone when the helper returns, so a test that checks the entries passes its own.
    hndlfunc local{};
    ioreq req = Blank();
    req.ir_rh = rh;
    req.ir_ppath = buffer.path();
    req.ir_attr = attr;
    req.ir_data = data;
    req.ir_hfunc = functions != nullptr ? functions : &local;
    // The handle is copied out whatever the result, which lets a test see the 0xFFFFFFFF that a
    // failed find-open leaves.
    const int32_t r = win9x::CallFsd(VolumeFunction(VFN_FINDOPEN), &req);
    *handle = req.ir_fh;
    return r;
  }
  // Sends the call straight to FindNextEntry, the entry that find-open puts in hf_read. data may
  // be null only once the search has ended, when no entry is delivered.
  int32_t FindNext(uint32_t handle, WIN32_FIND_DATAW* data, uint16_t options = 0) {
    ioreq req = Blank();
    req.ir_fh = handle;
    req.ir_data = data;
    req.ir_options = options;
    return win9x::CallFsd(FindNextEntry, &req);
  }
  int32_t FindClose(uint32_t handle) {
    ioreq req = Blank();
    req.ir_fh = handle;
    return win9x::CallFsd(FindFunction(HM_CLOSE), &req);
  }
  // Opens a listing and reads entries until an answer other than 0, at most `limit`.
  Listing List(uintptr_t rh, const std::u16string& path, uint32_t attr, size_t limit = 1000) {
    // last stays 0 when find-open fails or the limit is reached, so first has to be looked at
    // before last. The handle is not closed here; that is left to the caller.
    Listing listing;
    WIN32_FIND_DATAW data{};
    listing.first = FindOpen(rh, path, attr, &data, &listing.handle);
    if (listing.first != 0) return listing;
    listing.entries.push_back(data);
    while (listing.entries.size() < limit) {
      // Cleared before each call, so that a field the driver doesn't write reads as 0 and not as
      // the value from the previous entry.
      std::memset(&data, 0, sizeof data);
      listing.last = FindNext(listing.handle, &data);
      if (listing.last != 0) break;
      listing.entries.push_back(data);
    }
    return listing;
  }

  // record holds the search record as the driver left it. Passing it to the next Search with
  // function 1 continues the search.
  struct SearchAnswer {
    int32_t result;
    uint8_t record[kSearchRecordSize];
    void* aux2;
  };
  SearchAnswer Search(uintptr_t rh, uint8_t function, const std::u16string& path, uint32_t attr,
                      const uint8_t* record = nullptr) {
    PathBuffer buffer(path);
    SearchAnswer answer{};
    // A continued search works on a copy, so the caller's record stays as it was. A new one starts
    // from 0xCC bytes, so a field expected to be 0 passes only if the driver wrote it.
    if (record != nullptr) {
      std::memcpy(answer.record, record, kSearchRecordSize);
    } else {
      std::memset(answer.record, 0xCC, kSearchRecordSize);
    }
    ioreq req = Blank();
    req.ir_rh = rh;
    req.ir_flags = function;
    req.ir_ppath = buffer.path();
    req.ir_attr = attr;
    req.ir_data = answer.record;
    // Any non-null pointer would do: FcbSearch checks that the driver clears it.
    req.ir_aux2 = &req;
    answer.result = win9x::CallFsd(VolumeFunction(VFN_SEARCH), &req);
    answer.aux2 = req.ir_aux2;
    return answer;
  }

  // An HFS volume made by hfsutils: the commands run with it mounted, and
  // files named in `files` exist in the scratch folder with their name as contents.
  std::string MakeImage(const std::string& name, const std::vector<std::string>& files,
                        const std::string& commands) {
    for (const std::string& f : files)
      testsupport::WriteFileBytes(scratch_ / f, std::vector<uint8_t>(f.begin(), f.end()));
    const std::string image = scratch_ / name;
    // hformat works on an existing medium, so the file is first created at its full size of 800 *
    // 1024 = 819200 bytes.
    testsupport::WriteFileBytes(image, std::vector<uint8_t>(800 * 1024, 0));
    // hfsutils keep the current volume in a file under HOME, so HOME points to the scratch folder
    // and tests don't disturb each other. A failed format exits with 99. The status of the
    // commands is saved before humount, which would otherwise replace it, and becomes the result
    // of the script.
    const std::string script = "export HOME='" + scratch_.path() + "'\ncd '" + scratch_.path() +
                               "'\nhformat -l 'Test Disk' '" + image + "' >/dev/null || exit 99\n" +
                               commands + "\nstatus=$?\nhumount >/dev/null 2>&1\nexit $status\n";
    testsupport::WriteFileBytes(scratch_ / "make.sh", std::vector<uint8_t>(script.begin(), script.end()));
    EXPECT_EQ(testsupport::RunCommand("sh '" + (scratch_ / "make.sh") + "'"), 0);
    return image;
  }

  // The low 16 bits of a volume handle are its index in the driver's volume table. The result
  // points into the driver's live state, so it must not be used after a reset.
  VolumeRecord* Volume(uintptr_t rh) { return &g_handles.volumes[rh & 0xFFFF]; }

  int drive_ = -1;
};

// The long name the driver shows for an HFS name without a mapped extension.
std::string ShownName(const std::string& macName) {
  std::string out;
  // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative and
  // slip through the c >= 0x80 test.
  for (unsigned char c : macName) {
    // Each refused byte becomes one underscore, so the length is kept: "a/b" gives "a_b". A zero
    // byte is refused too, because strchr also finds the terminator of its list.
    const bool refused = (c >= 0x01 && c <= 0x1A) || c >= 0x80 || std::strchr("\"*/:<>?\\|", c) != nullptr;
    out.push_back(refused ? '_' : static_cast<char>(c));
  }
  return out;
}

// A final newline adds no empty last element, and a last line without one is still returned:
// "a\nb\n" and "a\nb" both give a and b.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    // Without a further newline end is npos and the count becomes huge; substr then stops at the
    // end of the text.
    out.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

TEST_F(FindOpsTest, ListsFoldersInCatalogOrder) {
  if (!testsupport::HaveProgram("hls")) GTEST_SKIP() << "hfsutils not installed";
  const std::string image = Fixture("hfs-floppy.img");
  const uintptr_t rh = MountImage(image);
  // hls serves as an independent reference for both names and order. "*" and "*.*" must list the
  // same entries of the root, including names without a dot.
  struct Case {
    const char16_t* pattern;
    const char* hfsFolder;
  } cases[] = {
      {u"*", ":"}, {u"*.*", ":"}, {u"Documents\\*", ":Documents"}, {u"From Linux\\*.*", ":From Linux"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hfsFolder);
    std::string out;
    ASSERT_EQ(Hfs(scratch_, image, std::string("hls -f1N '") + c.hfsFolder + "'", &out), 0);
    std::vector<std::string> expected;
    // hls prints the names as the volume stores them, so they are first turned into the form that
    // the driver shows.
    for (const std::string& line : Lines(out)) expected.push_back(ShownName(line));

    const Listing listing = List(rh, c.pattern, kListAll | kWildcards);
    ASSERT_EQ(listing.first, 0);
    EXPECT_EQ(listing.last, 18);
    EXPECT_EQ(listing.names(), expected);
    EXPECT_EQ(FindNext(listing.handle, nullptr), 18);  // the ended search is gone
    EXPECT_EQ(FindClose(listing.handle), 0);
  }
}

TEST_F(FindOpsTest, FindDataDescribesTheEntry) {
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  // The attributes are the Win32 bits: 0x10 for a folder, 0x01 (read-only) for the locked file,
  // 0x02 (hidden) for the invisible one and 0 for ordinary files. A folder reports size 0.
  struct Case {
    const char16_t* path;
    uint32_t attributes;
    uint32_t size;
  } cases[] = {
      {u"Documents", 0x10, 0},        {u"Documents\\One K", 0x00, 1024}, {u"Locked File", 0x01, 300},
      {u"Invisible File", 0x02, 200}, {u"Big Picture", 0x00, 300000},
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindExact(rh, c.path, &data), 0);
    EXPECT_EQ(data.dwFileAttributes, c.attributes);
    EXPECT_EQ(data.nFileSizeLow, c.size);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
  }
}

TEST_F(FindOpsTest, LabelAttributeReturnsTheLabelAlone) {
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  // The bit 0x08 turns the search from files to the volume label, so even a pattern that fits
  // everything gives a single entry and then 18.
  const Listing listing = List(rh, u"*.*", 0x08 | kLongNameSearch | kWildcards);
  ASSERT_EQ(listing.first, 0);
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].dwFileAttributes, 0x08u);
  EXPECT_EQ(listing.names()[0], "Floppy Disk");
  EXPECT_EQ(listing.last, 18);
}

TEST_F(FindOpsTest, PseudoFolderComesFirstWhenShown) {
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  // Listed before the resource forks are shown, as the baseline: the later listing must be exactly
  // this one with a single entry in front.
  const Listing plain = List(rh, u"Documents\\*", kListAll | kWildcards);
  ASSERT_EQ(plain.first, 0);

  ShowResourceForks();
  const Listing shown = List(rh, u"Documents\\*", kListAll | kWildcards);
  ASSERT_EQ(shown.first, 0);
  ASSERT_EQ(shown.entries.size(), plain.entries.size() + 1);
  EXPECT_EQ(shown.names()[0], "Resource fork directory");
  EXPECT_EQ(Narrow(shown.entries[0].cAlternateFileName, 14), "RESOURCE.FRK");
  EXPECT_EQ(shown.entries[0].dwFileAttributes, 0x10u);
  std::vector<std::string> rest = shown.names();
  rest.erase(rest.begin());
  EXPECT_EQ(rest, plain.names());

  // Without directories in the attributes the pseudo folder is not offered.
  const Listing filesOnly = List(rh, u"Documents\\*", 0x06 | kLongNameSearch | kWildcards);
  // The attributes 0x06 allow hidden and system entries but lack 0x10, the directory bit.
  ASSERT_EQ(filesOnly.first, 0);
  EXPECT_NE(filesOnly.names()[0], "Resource fork directory");

  // Inside it: the folder's files with their resource-fork sizes, no folders.
  const Listing inside = List(rh, u"Documents\\RESOURCE.FRK\\*", kListAll | kWildcards);
  ASSERT_EQ(inside.first, 0);
  for (const auto& e : inside.entries) {
    EXPECT_EQ(e.dwFileAttributes & 0x10, 0u) << Narrow(e.cFileName, MAX_PATH);
    if (Narrow(e.cFileName, MAX_PATH) == "Both Forks") {
      EXPECT_EQ(e.nFileSizeLow, 777u);
    }
  }
}

TEST_F(FindOpsTest, NamesWithoutWildcardsAndFailures) {
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  // 2 means that the folder was reached but gave no entry: the name is missing, the attributes
  // exclude it or the pattern fits nothing. 3 means that the part before the last component is
  // missing or is a file. An empty result at find-open is therefore 2; 18 comes only from
  // find-next.
  struct Case {
    const char* name;
    const char16_t* path;
    uint32_t attr;
    int32_t first;
    size_t entries;
  } cases[] = {
      {"exact file", u"Documents\\One K", kListAll, 0, 1},
      {"exact folder", u"Documents\\Old Letters", kListAll, 0, 1},
      {"folder refused without the attribute", u"Documents\\Old Letters", 0x06 | kLongNameSearch, 2, 0},
      {"hidden refused without the attribute", u"Invisible File", 0x10 | kLongNameSearch, 2, 0},
      {"missing name", u"Documents\\Nothing", kListAll, 2, 0},
      {"missing folder", u"Nowhere\\Nothing", kListAll, 3, 0},
      {"file as folder", u"One Byte\\*", kListAll | kWildcards, 3, 0},
      {"no match", u"Documents\\*.xyz", kListAll | kWildcards, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hndlfunc functions{};
    WIN32_FIND_DATAW data{};
    uint32_t handle = 0;
    EXPECT_EQ(FindOpen(rh, c.path, c.attr, &data, &handle, &functions), c.first);
    // Checked before the rows divide, because a refused find-open must fill the function record as
    // well.
    EXPECT_EQ(functions.hf_read, &FindNextEntry);
    EXPECT_EQ(functions.hf_write, &FindWriteEntry);
    EXPECT_EQ(functions.hf_misc, &g_findHandleTable);
    if (c.first != 0) {
      EXPECT_EQ(handle, 0xFFFFFFFFu);
      continue;
    }
    // A name without wildcards has one match, which find-open has already delivered, so the first
    // find-next ends the search. The second shows that an ended search goes on answering 18.
    EXPECT_EQ(FindNext(handle, &data), 18);
    EXPECT_EQ(FindNext(handle, &data), 18);
    EXPECT_EQ(FindClose(handle), 0);
  }
}

TEST_F(FindOpsTest, FindHandleFunctions) {
  const uintptr_t rh = MountImage(Fixture("hfs-floppy.img"));
  WIN32_FIND_DATAW data{};
  uint32_t handle = 0;
  ASSERT_EQ(FindOpen(rh, u"*", kListAll | kWildcards, &data, &handle), 0);
  ioreq req = Blank();
  req.ir_fh = handle;
  EXPECT_EQ(win9x::CallFsd(FindWriteEntry, &req), 1);
  EXPECT_EQ(win9x::CallFsd(FindFunction(HM_ENUMHANDLE), &req), 1);
  // The seek must answer -1 and leave ir_error alone, which only a value set beforehand can show.
  req.ir_error = 0x1234;
  EXPECT_EQ(win9x::CallFsd(FindFunction(HM_SEEK), &req), -1);
  EXPECT_EQ(req.ir_error, 0x1234);
  // Recounting from the start of the folder gives the same next entry.
  WIN32_FIND_DATAW hinted{};
  WIN32_FIND_DATAW counted{};
  uint32_t other = 0;
  ASSERT_EQ(FindOpen(rh, u"*", kListAll | kWildcards, &data, &other), 0);
  // Both searches have delivered their first entry at this point, so each must now give the
  // second: one from its remembered place, the other by counting from the start.
  ASSERT_EQ(FindNext(handle, &hinted), 0);
  ASSERT_EQ(FindNext(other, &counted, kFindNextRecount), 0);
  EXPECT_EQ(Narrow(hinted.cFileName, MAX_PATH), Narrow(counted.cFileName, MAX_PATH));
  EXPECT_EQ(FindClose(handle), 0);
  EXPECT_EQ(FindClose(handle), 0);  // already gone: still 0
  // A closed find handle answers like an ended search, with 18, and not with the 6 of a closed
  // file handle.
  EXPECT_EQ(FindNext(handle, &data), 18);
  EXPECT_EQ(FindClose(0xFFFF0077), 0);
}

TEST_F(FindOpsTest, HfsPlusNamesAreFoundAsGiven) {
  const uintptr_t rh = MountImage(Fixture("hfsplus-plain.img"));
  // The two mixed-case rows spell one name differently and expect the same 107 bytes, so the
  // lookup must ignore case. The accented name is passed as a plain e followed by the combining
  // accent U+0301.
  struct Case {
    const char16_t* path;
    uint32_t size;
  } cases[] = {
      {u"Folder Two\\typed 3", 1013},   {u"UPPER lower MiXeD", 107},
      {u"upper LOWER mixed", 107},      {u"cafe\u0301.txt", 100},  // stored decomposed
      {u"\u65e5\u672c\u8a9e.txt", 102},
  };
  for (const Case& c : cases) {
    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindExact(rh, c.path, &data), 0);
    EXPECT_EQ(data.nFileSizeLow, c.size);
  }
  // The question mark stands for exactly one character, so the names with a single digit match.
  const Listing listing = List(rh, u"Folder Two\\typed ?", kListAll | kWildcards);
  ASSERT_EQ(listing.first, 0);
  EXPECT_EQ(listing.names(),
            (std::vector<std::string>{"typed 0", "typed 1", "typed 2", "typed 3", "typed 4", "typed 5"}));
}

TEST_F(FindOpsTest, FcbSearch) {
  if (!testsupport::HaveProgram("hformat")) GTEST_SKIP() << "hfsutils not installed";
  const std::string image = MakeImage("search.img", {"FILE.TXT", "A.TXT", "B.TXT", "C.DOC", "LONG NAME.TXT"},
                                      "hcopy -r FILE.TXT :FILE.TXT && hcopy -r A.TXT :A.TXT && "
                                      "hcopy -r B.TXT :B.TXT && hcopy -r C.DOC :C.DOC && "
                                      "hcopy -r 'LONG NAME.TXT' ':Long name.txt' && hmkdir :SUB.TXT");
  const uintptr_t rh = MountImage(image);

  // A name without wildcards: one answer, and the search is over.
  SearchAnswer one = Search(rh, 0, u"FILE.TXT", 0x00);
  ASSERT_EQ(one.result, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(one.record + kSeNameOffset)), "FILE.TXT");
  // The pattern is 8 + 3 bytes without a dot or a terminator, hence the explicit length of 11.
  // After a search for a plain name it must hold question marks and not the name.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(one.record + kSkPatternOffset), 11), "???????????");
  EXPECT_EQ(one.record[kSkAttrOffset], 0x00);
  // Each file contains its own name, so FILE.TXT is 8 bytes long.
  EXPECT_EQ(LoadLe32(one.record + kSeSizeOffset), 8u);
  EXPECT_EQ(one.record[kSeAttribOffset], 0x00);
  EXPECT_EQ(one.aux2, nullptr);
  // Function 0 begins a search and 1 continues it from the record passed in. At the end the record
  // itself must carry kNoSearchHandle, so that nothing is left to resume.
  SearchAnswer after = Search(rh, 1, u"FILE.TXT", 0x00, one.record);
  EXPECT_EQ(after.result, 18);
  EXPECT_EQ(LoadLe32(after.record + kSkLocalFsdOffset), kNoSearchHandle);

  // Wildcards: every .TXT file by its 8.3 name, in catalog order, then 18.
  std::vector<std::string> names;
  SearchAnswer answer = Search(rh, 0, u"*.TXT", 0x00);
  ASSERT_EQ(answer.result, 0);
  while (answer.result == 0) {
    names.push_back(reinterpret_cast<char*>(answer.record + kSeNameOffset));
    // The record from the latest answer has to go into the next call, as it holds the place
    // reached. The bound on names stops the test if the search never ends.
    answer = Search(rh, 1, u"*.TXT", 0x00, answer.record);
    ASSERT_LT(names.size(), 10u);
  }
  EXPECT_EQ(answer.result, 18);
  EXPECT_EQ(LoadLe32(answer.record + kSkLocalFsdOffset), kNoSearchHandle);
  // Four of the six entries remain: C.DOC does not fit the pattern, and the folder SUB.TXT fits
  // but is left out because the search attribute 0x00 lacks the directory bit.
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[0], "A.TXT");
  EXPECT_EQ(names[1], "B.TXT");
  EXPECT_EQ(names[2], "FILE.TXT");
  // The characters after the tilde are left open; only the start of the name and its extension are
  // fixed.
  EXPECT_EQ(names[3].substr(0, 6), "LONGN~");  // a cut basis gets a tail
  EXPECT_EQ(names[3].substr(names[3].size() - 4), ".TXT");

  // With the directory attribute the folder matches too.
  SearchAnswer folder = Search(rh, 0, u"SUB.TXT", 0x10);
  ASSERT_EQ(folder.result, 0);
  EXPECT_EQ(folder.record[kSeAttribOffset], 0x10);

  // The label alone.
  SearchAnswer label = Search(rh, 0, u"????????.???", 0x08);
  ASSERT_EQ(label.result, 0);
  EXPECT_EQ(label.record[kSeAttribOffset], 0x08);
  // The label is a single answer, so continuing gives 18 whatever the path, here an empty one.
  EXPECT_EQ(Search(rh, 1, u"", 0x08, label.record).result, 18);

  // Only the functions 0 and 1 are used to search; 2 is refused with 1 (invalid function).
  EXPECT_EQ(Search(rh, 2, u"*.TXT", 0).result, 1);
  SearchAnswer none = Search(rh, 0, u"*.XYZ", 0);
  EXPECT_NE(none.result, 0);
  EXPECT_EQ(LoadLe32(none.record + kSkLocalFsdOffset), kNoSearchHandle);
}

TEST_F(FindOpsTest, ListingsStayInStepWithChanges) {
  if (!testsupport::HaveProgram("hformat")) GTEST_SKIP() << "hfsutils not installed";
  // The listing stands behind C in the folder A, C, E when one name is added or removed; rest is
  // what must still follow. Two entries have been delivered at that point. If the place did not
  // move with the change, adding B would make the third entry C again, and removing A or C would
  // leave no third entry, so E would be skipped. D and Z come behind the place and must simply
  // appear.
  struct Case {
    const char* name;
    const char* change;  // hfsutils commands changing the folder
    const char* changed;
    bool inserted;
    std::vector<std::string> rest;
  } cases[] = {
      {"B created", "hcopy -r A :Dir:B", "B", true, {"E"}},
      {"C deleted", "hdel :Dir:C", "C", false, {"E"}},
      {"Z created", "hcopy -r A :Dir:Z", "Z", true, {"E", "Z"}},
      {"A deleted", "hdel :Dir:A", "A", false, {"E"}},
      {"D created", "hcopy -r A :Dir:D", "D", true, {"D", "E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built again for every row, so that the change made for one row is not present in the next.
    const std::string image = MakeImage(
        "step.img", {"A"}, "hmkdir :Dir && hcopy -r A :Dir:A && hcopy -r A :Dir:C && hcopy -r A :Dir:E");
    const uintptr_t rh = MountImage(image);
    WIN32_FIND_DATAW data{};
    uint32_t handle = 0;
    ASSERT_EQ(FindOpen(rh, u"Dir\\*", kListAll | kWildcards, &data, &handle), 0);
    EXPECT_EQ(Narrow(data.cFileName, MAX_PATH), "A");
    ASSERT_EQ(FindNext(handle, &data), 0);
    EXPECT_EQ(Narrow(data.cFileName, MAX_PATH), "C");

    // The folder changes on the disk, as a create or delete through the driver would change it.
    ASSERT_EQ(Hfs(scratch_, image, c.change), 0);
    VolumeRecord* volume = Volume(rh);
    // A change is announced by the ID of its folder, which is read here from the cursor of the
    // open listing.
    const uint32_t folder = OnCpu([&] { return LookUpFindContext(handle)->cursor.directoryID; });
    // The name is a counted string: its length 1, the character, then a zero.
    uint8_t name[3] = {1, static_cast<uint8_t>(c.changed[0]), 0};
    OnCpu([&] {
      // The cache must be dropped first, because its blocks may still show the folder as it was
      // before hfsutils changed the image. The notice then moves the place of the open listing.
      InvalidateVolume(volume);
      NotifyDirectoryChange(name, folder, volume, c.inserted);
      return 0;
    });

    std::vector<std::string> rest;
    while (FindNext(handle, &data) == 0) rest.push_back(Narrow(data.cFileName, MAX_PATH));
    EXPECT_EQ(rest, c.rest);
    Reset();
    ASSERT_TRUE(win9x::LoadDriver());
    mount_ = win9x::RegisteredMountEntry();
  }
}

TEST_F(FindOpsTest, ChangesElsewhereLeaveAListingAlone) {
  if (!testsupport::HaveProgram("hformat")) GTEST_SKIP() << "hfsutils not installed";
  const std::string image =
      MakeImage("other.img", {"A"},
                "hmkdir :Dir && hmkdir :Other && hcopy -r A :Dir:A && hcopy -r A :Dir:C && "
                "hcopy -r A :Dir:E");
  const uintptr_t rh = MountImage(image);
  WIN32_FIND_DATAW data{};
  uint32_t handle = 0;
  ASSERT_EQ(FindOpen(rh, u"Dir\\*", kListAll | kWildcards, &data, &handle), 0);
  ASSERT_EQ(FindNext(handle, &data), 0);
  VolumeRecord* volume = Volume(rh);
  const uint32_t folder = OnCpu([&] { return LookUpFindContext(handle)->cursor.directoryID; });
  // B sorts before C and so before the place reached. If either of the two notices were applied,
  // the place would move from 2 to 3 and find-next would miss E, since the folder itself has not
  // changed.
  uint8_t name[3] = {1, 'B', 0};
  OnCpu([&] {
    NotifyDirectoryChange(name, folder + 100, volume, true);  // another folder
    NotifyDirectoryChange(name, folder, nullptr, true);       // no volume
    return 0;
  });
  ASSERT_EQ(FindNext(handle, &data), 0);
  EXPECT_EQ(Narrow(data.cFileName, MAX_PATH), "E");
}

}  // namespace
}  // namespace frontend_test
