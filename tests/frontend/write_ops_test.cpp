// The write side of the front end through the driver's entry points: open with
// the create and replace actions, write, file times, the volume label, delete
// and the folder requests, with the Windows rules each one keeps. Every volume
// written is read back by hfsutils and checked by Apple's checker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend_env.h"
#include "fsd/entries.h"
#include "fsd/file_ops.h"
#include "write/write_test_support.h"

namespace {

using frontend_test::FrontEndTest;
using frontend_test::Opened;
using frontend_test::PathBuffer;
using frontend_test::Wide;

// Exercises every modifying request on a small volume made fresh for each test. MountHfs creates
// and mounts the image, the helpers wrap one request each around the handle in rh_, and Unmount
// ends the session. The outside tools read the image file itself, so they may run only after
// Unmount, when no change is still held in the cache. Results are therefore checked twice: by the
// codes the driver answers while mounted, and by what is found on disk afterwards. A test that
// cannot get a volume skips with the reason in skip_.
constexpr uint32_t kLong = frontend_test::kLongNameSearch;

class WriteOpsTest : public FrontEndTest {
 protected:
  // A fresh hformat volume mounted writable; false without hformat (skip_ says
  // so) or when hformat failed (the test has failed already).
  bool MountHfs(bool readOnly = false, uint32_t megabytes = 2) {
    // An empty path means no volume was made, and callers must stop before using rh_.
    image_ = writetest::MakeVolume(scratch_, {writetest::Maker::kHformat, megabytes, ""}, &skip_);
    if (image_.empty()) return false;
    rh_ = MountOk(Attach(image_, win9x::DriveKind::kHardDisk, readOnly));
    return true;
  }

  // The attribute bits share the flags word with kLong, so 0x01 creates a locked file and 0x03 a
  // locked and hidden one.
  Opened Create(const std::string& path, uint8_t action = ACTION_CREATEALWAYS, uint32_t attr = 0) {
    return Open(rh_, Wide(path), action, ACCESS_READWRITE, kLong | attr);
  }

  struct WriteResult {
    int32_t result;
    uint32_t length;
    uint32_t pos;
  };
  // Returns the length and position as the driver left them, so a failed write can still report
  // how much it stored. Empty data makes a zero-length request, which sets the file size to pos
  // instead of writing.
  WriteResult Write(uint32_t fh, uint32_t pos, const std::string& data) {
    ioreq req = frontend_test::Blank();
    req.ir_fh = fh;
    req.ir_pos = pos;
    req.ir_data = const_cast<char*>(data.data());
    req.ir_length = static_cast<uint32_t>(data.size());
    const int32_t r = win9x::CallFsd(FileWriteEntry, &req);
    return {r, req.ir_length, req.ir_pos};
  }

  // A file of the given contents, closed.
  void MakeFile(const std::string& path, const std::string& data, uint32_t attr = 0) {
    // A locked file can be filled here because the handle that created it keeps its write access.
    // Failed assertions leave only this helper, not the calling test.
    const Opened o = Create(path, ACTION_CREATEALWAYS, attr);
    ASSERT_EQ(o.result, 0) << path;
    // A zero-length write is a resize request, so empty contents need no call.
    if (!data.empty()) {
      ASSERT_EQ(Write(o.fh, 0, data).result, 0);
    }
    ASSERT_EQ(Close(o.fh), 0);
  }

  // Function 0 makes a folder, 1 removes one and 2 checks that one exists. The request only points
  // into buffer, which must therefore stay alive until the call returns.
  int32_t Dir(const std::string& path, uint8_t function) {
    PathBuffer buffer(Wide(path));
    ioreq req = frontend_test::Blank();
    req.ir_ppath = buffer.path();
    req.ir_uFName = buffer.lastName();
    req.ir_attr = kLong;
    req.ir_flags = function;
    return VolumeCall(VFN_DIR, rh_, &req);
  }

  int32_t Delete(const std::string& path) {
    PathBuffer buffer(Wide(path));
    ioreq req = frontend_test::Blank();
    req.ir_ppath = buffer.path();
    req.ir_attr = kLong;
    return VolumeCall(VFN_DELETE, rh_, &req);
  }

  // Code 1 sets the modification time and 5 the last access time. The DOS date sits in the high
  // word of dostime and the time in the low word.
  int32_t SetTime(uint32_t fh, uint8_t code, uint32_t dostime) {
    ioreq req = frontend_test::Blank();
    req.ir_fh = fh;
    req.ir_flags = code;
    req.ir_dostime = dostime;
    return win9x::CallFsd(frontend_test::FileFunction(HM_FILETIMES), &req);
  }

  // Looks the file up by path, so it shows the size the catalog reports and not that of an open
  // handle.
  uint32_t SizeOf(const std::string& path) {
    WIN32_FIND_DATAW data{};
    EXPECT_EQ(FindExact(rh_, Wide(path), &data), 0) << path;
    return data.nFileSizeLow;
  }

  // Unmounts, then the checker and hfsutils see what is on the disk.
  void Unmount() {
    // The disconnect must answer 0, which a volume whose changes cannot be written would not.
    // Afterwards rh_ is useless until another mount sets it.
    ioreq req = frontend_test::Blank();
    EXPECT_EQ(VolumeCall(VFN_DISCONNECT, rh_, &req), 0);
  }
  std::string Hls(const std::string& args) {
    std::string out;
    EXPECT_EQ(frontend_test::Hfs(scratch_, image_, "hls " + args, &out), 0) << out;
    return out;
  }

  std::string image_;
  std::string skip_;  // why MountHfs made no volume
  // Every request helper uses this handle, so a test that mounts again has to store the new one
  // here.
  uintptr_t rh_ = 0;
};

// One open and what it must answer on a volume holding F.TXT (10 bytes), the
// locked L.TXT and the folder Dir.
struct OpenCase {
  // Becomes part of the test name, so it must be unique and hold only letters and digits.
  const char* name;
  const char* path;
  uint8_t action;
  uint8_t access;
  int32_t result;
  // 1 means an existing file was opened, 2 that it was created and 3 that it was replaced.
  uint16_t taken;  // ir_options when the open succeeds
  uint32_t size;   // ir_size when it succeeds
};

class OpenRules : public WriteOpsTest, public ::testing::WithParamInterface<OpenCase> {};

// Each case builds its own volume, so a create or truncation in one cannot affect another.
TEST_P(OpenRules, AnswerAsWindowsExpects) {
  if (!MountHfs()) GTEST_SKIP() << skip_;
  MakeFile("\\F.TXT", "0123456789");
  // Attribute 0x01 locks the file once this handle is closed.
  MakeFile("\\L.TXT", "locked", 0x01);
  ASSERT_EQ(Dir("\\Dir", 0), 0);
  const OpenCase& c = GetParam();
  const Opened o = Open(rh_, Wide(c.path), c.action, c.access, kLong);
  EXPECT_EQ(o.result, c.result);
  if (c.result == 0) {
    EXPECT_EQ(o.action, c.taken);
    EXPECT_EQ(o.size, c.size);
    EXPECT_EQ(Close(o.fh), 0);
  } else {
    // A refused open must not leave a usable handle in the request.
    EXPECT_EQ(o.fh, kNoFileHandle);
  }
  Unmount();
  writetest::ExpectFsckClean(image_);
}

INSTANTIATE_TEST_SUITE_P(
    Actions, OpenRules,
    ::testing::Values(
        OpenCase{"MissingFolderOnTheWay", "\\A\\B.TXT", ACTION_OPENALWAYS, ACCESS_READWRITE, 3, 0, 0},
        OpenCase{"MissingFileOpenExisting", "\\B.TXT", ACTION_OPENEXISTING, ACCESS_READONLY, 2, 0, 0},
        OpenCase{"MissingFileReplace", "\\B.TXT", ACTION_REPLACEEXISTING, ACCESS_READWRITE, 2, 0, 0},
        OpenCase{"MissingFileOpenAlwaysCreates", "\\B.TXT", ACTION_OPENALWAYS, ACCESS_READWRITE, 0, 2, 0},
        OpenCase{"MissingFileCreateNew", "\\Dir\\B.TXT", ACTION_CREATENEW, ACCESS_READWRITE, 0, 2, 0},
        OpenCase{"ExistingCreateNew", "\\F.TXT", ACTION_CREATENEW, ACCESS_READWRITE, 80, 0, 0},
        OpenCase{"ExistingOpenAlways", "\\F.TXT", ACTION_OPENALWAYS, ACCESS_READWRITE, 0, 1, 10},
        OpenCase{"ExistingCreateAlwaysTruncates", "\\F.TXT", ACTION_CREATEALWAYS, ACCESS_READWRITE, 0, 3, 0},
        OpenCase{"ExistingReplaceTruncates", "\\F.TXT", ACTION_REPLACEEXISTING, ACCESS_WRITEONLY, 0, 3, 0},
        OpenCase{"FolderOpenExisting", "\\Dir", ACTION_OPENEXISTING, ACCESS_READONLY, 2, 0, 0},
        // As Windows answers a create over a folder.
        OpenCase{"FolderOpenAlways", "\\Dir", ACTION_OPENALWAYS, ACCESS_READWRITE, 5, 0, 0},
        OpenCase{"LockedForWriting", "\\L.TXT", ACTION_OPENEXISTING, ACCESS_READWRITE, 5, 0, 0},
        OpenCase{"LockedReplaced", "\\L.TXT", ACTION_CREATEALWAYS, ACCESS_READONLY, 5, 0, 0},
        OpenCase{"LockedForReading", "\\L.TXT", ACTION_OPENEXISTING, ACCESS_READONLY, 0, 1, 6}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(WriteOpsTest, ZeroLengthWriteTruncatesOrExtends) {
  if (!MountHfs()) GTEST_SKIP() << skip_;
  const Opened o = Create("\\Z.TXT");
  ASSERT_EQ(o.result, 0);
  ASSERT_EQ(Write(o.fh, 0, "0123456789").result, 0);
  // The file grows from 10 to 100 bytes although no data is passed, and the 90 new bytes must read
  // as zeros.
  const WriteResult grow = Write(o.fh, 100, "");
  EXPECT_EQ(grow.result, 0);
  EXPECT_EQ(grow.length, 0u);
  std::vector<uint8_t> data = ReadAll(o.fh, 100);
  ASSERT_EQ(data.size(), 100u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 10), "0123456789");
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 10, data.end()), std::vector<uint8_t>(90, 0));
  // Cuts the file to 4 bytes. The digits 4 and 5 that stood at offsets 4 and 5 must not come back
  // when the next write leaves a gap there.
  EXPECT_EQ(Write(o.fh, 4, "").result, 0);
  EXPECT_EQ(ReadAll(o.fh, 4), std::vector<uint8_t>({'0', '1', '2', '3'}));
  // A write past the end fills the gap with zeros.
  EXPECT_EQ(Write(o.fh, 6, "xy").result, 0);
  EXPECT_EQ(Close(o.fh), 0);
  // The last write put 2 bytes at offset 6, so the size is 8.
  EXPECT_EQ(SizeOf("\\Z.TXT"), 8u);
  Unmount();
  std::string out;
  // The raw copy mode passes the bytes through unconverted, so the zeros in the gap can be seen in
  // the dump.
  ASSERT_EQ(frontend_test::Hfs(scratch_, image_, "hcopy -r :Z.TXT - | od -An -c", &out), 0);
  EXPECT_NE(out.find("0   1   2   3  \\0  \\0   x   y"), std::string::npos) << out;
  writetest::ExpectFsckClean(image_);
}

TEST_F(WriteOpsTest, CreateWithAttributesLocksAndHides) {
  if (!MountHfs()) GTEST_SKIP() << skip_;
  // 0x03 combines read-only (0x01) and hidden (0x02).
  const Opened o = Create("\\Secret.txt", ACTION_CREATENEW, 0x03);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.action, 2);
  // The handle that created it may still write.
  EXPECT_EQ(Write(o.fh, 0, "abc").result, 0);
  EXPECT_EQ(Close(o.fh), 0);
  WIN32_FIND_DATAW data{};
  ASSERT_EQ(FindExact(rh_, u"\\Secret.txt", &data), 0);
  EXPECT_EQ(data.dwFileAttributes & 0x03u, 0x03u);
  Unmount();
  // hls marks locked files "F" and invisible ones "i" in the flags column.
  const std::string out = Hls("-a -l");
  EXPECT_NE(out.find("F"), std::string::npos) << out;
  EXPECT_NE(out.find("Secret.txt"), std::string::npos) << out;
  // Without -a the listing leaves out invisible files, which proves the hidden bit reached the
  // disk.
  EXPECT_EQ(Hls("-l").find("Secret.txt"), std::string::npos);
  writetest::ExpectFsckClean(image_);
}

TEST_F(WriteOpsTest, ModificationTimeSetBeforeCloseIsKept) {
  if (!MountHfs()) GTEST_SKIP() << skip_;
  const Opened o = Create("\\T.TXT");
  ASSERT_EQ(o.result, 0);
  // The write comes before the time is set, so closing a modified file must not stamp it with the
  // current time.
  ASSERT_EQ(Write(o.fh, 0, "before").result, 0);
  // 2001-02-03 04:05:06 in DOS form.
  const uint32_t dos = (uint32_t{(2001 - 1980) << 9 | 2 << 5 | 3} << 16) | (4 << 11 | 5 << 5 | 3);
  EXPECT_EQ(SetTime(o.fh, 1, dos), 0);
  // The call still answers 0, and the odd value must not disturb the modification time.
  EXPECT_EQ(SetTime(o.fh, 5, 0x12345678), 0);  // last access: nothing
  EXPECT_EQ(Close(o.fh), 0);
  WIN32_FIND_DATAW data{};
  ASSERT_EQ(FindExact(rh_, u"\\T.TXT", &data), 0);
  Unmount();
  EXPECT_NE(Hls("-l").find("Feb  3  2001"), std::string::npos) << Hls("-l");
  writetest::ExpectFsckClean(image_);
}

TEST_F(WriteOpsTest, LabelDropsOneDotOnHfs) {
  if (!MountHfs()) GTEST_SKIP() << skip_;
  PathBuffer name(u"MY.DISK");
  ioreq req = frontend_test::Blank();
  hndlfunc functions{};
  PathBuffer root(u"");
  // The path names the root and the new label travels separately in ir_uFName.
  req.ir_ppath = root.path();
  req.ir_uFName = name.lastName();
  // The volume label attribute turns this open into a request to rename the volume.
  req.ir_attr = 0x08;
  req.ir_hfunc = &functions;
  EXPECT_EQ(VolumeCall(VFN_OPEN, rh_, &req), 0);
  // Setting a label opens no file, so the handle stays 0.
  EXPECT_EQ(req.ir_fh, 0u);
  Unmount();
  std::string out;
  ASSERT_EQ(frontend_test::Hfs(scratch_, image_, "hvol", &out), 0);
  EXPECT_NE(out.find("\"MYDISK\""), std::string::npos) << out;
  writetest::ExpectFsckClean(image_);
}

// Delete and the folder requests against F.TXT, the locked L.TXT, the open
// O.TXT, the folder Dir holding In.txt and the empty folder Empty.
struct NamespaceCase {
  const char* name;
  int kind;  // 0 delete, else VFN_DIR with function kind - 1
  const char* path;
  int32_t result;
};

class NamespaceRules : public WriteOpsTest, public ::testing::WithParamInterface<NamespaceCase> {};

// The whole set of files and folders is built anew for each case, since many of the requests would
// remove or add entries.
TEST_P(NamespaceRules, AnswerAsWindowsExpects) {
  if (!MountHfs()) GTEST_SKIP() << skip_;
  MakeFile("\\F.TXT", "f");
  MakeFile("\\L.TXT", "l", 0x01);
  ASSERT_EQ(Dir("\\Dir", 0), 0);
  ASSERT_EQ(Dir("\\Empty", 0), 0);
  MakeFile("\\Dir\\In.txt", "in");
  // Stays open during the request so that deleting O.TXT meets a file in use.
  const Opened open = Create("\\O.TXT");
  ASSERT_EQ(open.result, 0);
  // Has to come before the request, because several cases use paths through the resource fork
  // folder.
  ShowResourceForks();
  const NamespaceCase& c = GetParam();
  // Kind 1 becomes function 0 (make), 2 becomes 1 (remove) and 3 becomes 2 (check).
  const int32_t r = c.kind == 0 ? Delete(c.path) : Dir(c.path, static_cast<uint8_t>(c.kind - 1));
  EXPECT_EQ(r, c.result);
  // The open handle must survive the request, including the refused delete of its own file.
  EXPECT_EQ(Close(open.fh), 0);
  Unmount();
  writetest::ExpectFsckClean(image_);
}

// The same mistake gets a different code from each request: a delete aimed at a folder answers 2,
// as if no such file existed, while removing or checking a file as a folder answers 3. Requests
// that find their target but may not carry it out answer 5, as with locked or open files, folders
// that are not empty, and anything inside the resource fork folder.
INSTANTIATE_TEST_SUITE_P(
    Requests, NamespaceRules,
    ::testing::Values(
        NamespaceCase{"DeleteFile", 0, "\\F.TXT", 0}, NamespaceCase{"DeleteLocked", 0, "\\L.TXT", 5},
        NamespaceCase{"DeleteOpen", 0, "\\O.TXT", 5}, NamespaceCase{"DeleteFolder", 0, "\\Empty", 2},
        NamespaceCase{"DeleteMissing", 0, "\\Nope.txt", 2},
        NamespaceCase{"DeleteInMissingFolder", 0, "\\Nope\\F.TXT", 3}, NamespaceCase{"DeleteRoot", 0, "", 2},
        NamespaceCase{"DeleteThroughResourceFolder", 0, "\\Resource fork directory\\F.TXT", 5},
        NamespaceCase{"MakeFolder", 1, "\\New", 0}, NamespaceCase{"MakeExistingFolder", 1, "\\Dir", 5},
        NamespaceCase{"MakeOverFile", 1, "\\F.TXT", 5},
        NamespaceCase{"MakeInMissingFolder", 1, "\\Nope\\New", 3},
        NamespaceCase{"MakeInResourceFolder", 1, "\\Resource fork directory\\New", 5},
        NamespaceCase{"RemoveEmpty", 2, "\\Empty", 0}, NamespaceCase{"RemoveNotEmpty", 2, "\\Dir", 5},
        NamespaceCase{"RemoveRoot", 2, "", 5},
        NamespaceCase{"RemoveResourceFolder", 2, "\\Resource fork directory", 5},
        NamespaceCase{"RemoveFile", 2, "\\F.TXT", 3}, NamespaceCase{"RemoveMissing", 2, "\\Nope", 3},
        NamespaceCase{"CheckRoot", 3, "", 0}, NamespaceCase{"CheckFolder", 3, "\\Dir", 0},
        NamespaceCase{"CheckFile", 3, "\\F.TXT", 3}, NamespaceCase{"CheckMissing", 3, "\\Nope", 3}),
    [](const ::testing::TestParamInfo<NamespaceCase>& info) { return std::string(info.param.name); });

TEST_F(WriteOpsTest, ListingKeepsInStepWithCreateAndDelete) {
  if (!MountHfs()) GTEST_SKIP() << skip_;
  for (const char* name : {"\\A", "\\C", "\\E"}) MakeFile(name, "x");
  PathBuffer pattern(u"\\*");
  WIN32_FIND_DATAW data{};
  hndlfunc functions{};
  ioreq req = frontend_test::Blank();
  req.ir_ppath = pattern.path();
  // Files and folders are both listed, with the pattern treated as a wildcard.
  req.ir_attr = frontend_test::kListAll | frontend_test::kWildcards;
  req.ir_data = &data;
  req.ir_hfunc = &functions;
  // Opening the search already delivers the first match into data.
  ASSERT_EQ(VolumeCall(VFN_FINDOPEN, rh_, &req), 0);
  const uint32_t fh = req.ir_fh;
  // Gives the next name, or the error code as text, so the end of the listing compares as "18".
  auto next = [&]() {
    ioreq n = frontend_test::Blank();
    n.ir_fh = fh;
    n.ir_data = &data;
    const int32_t r = win9x::CallFsd(FindNextEntry, &n);
    return r == 0 ? frontend_test::Narrow(data.cFileName, MAX_PATH) : std::to_string(r);
  };
  EXPECT_EQ(frontend_test::Narrow(data.cFileName, MAX_PATH), "A");
  EXPECT_EQ(next(), "C");
  // The search stands on C. B sorts before it and must not appear, deleting C must not make the
  // search skip E, and Z lies ahead and must be found.
  MakeFile("\\B", "x");
  ASSERT_EQ(Delete("\\C"), 0);
  MakeFile("\\Z", "x");
  EXPECT_EQ(next(), "E");
  EXPECT_EQ(next(), "Z");
  EXPECT_EQ(next(), "18");
  // The search handle is still open here, and the disconnect must succeed all the same.
  Unmount();
  writetest::ExpectFsckClean(image_);
}

TEST_F(WriteOpsTest, WriteProtectedDriveRefusesEveryChange) {
  if (!MountHfs()) GTEST_SKIP() << skip_;
  MakeFile("\\F.TXT", "hi");
  Unmount();
  // Taken after the first unmount, so that the file made above is already on disk and belongs to
  // the expected image.
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(image_);
  rh_ = MountOk(Attach(image_, win9x::DriveKind::kHardDisk, true));
  EXPECT_EQ(Create("\\New.txt").result, 5);
  EXPECT_EQ(Create("\\F.TXT", ACTION_CREATEALWAYS).result, 5);
  // Write protection does not stop an open for writing; the refusal comes with the write itself. A
  // locked file differs, since there the open already answers 5.
  const Opened o = Open(rh_, u"\\F.TXT", ACTION_OPENEXISTING, ACCESS_READWRITE, kLong);
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(Write(o.fh, 0, "x").result, 5);
  EXPECT_EQ(SetTime(o.fh, 1, 0x21000000), 5);
  EXPECT_EQ(Close(o.fh), 0);
  EXPECT_EQ(Delete("\\F.TXT"), 5);
  EXPECT_EQ(Dir("\\New", 0), 5);
  Unmount();
  // Comparing inside EXPECT_TRUE keeps a failure from printing both images in full.
  EXPECT_TRUE(testsupport::ReadFileBytes(image_) == before);
  writetest::ExpectFsckClean(image_);
}

TEST_F(WriteOpsTest, DiskFullWriteAnswers39AndLeavesTheVolumeSound) {
  // One megabyte keeps the volume far smaller than the 4 MB the loop may try to write.
  if (!MountHfs(false, 1)) GTEST_SKIP() << skip_;
  const Opened o = Create("\\Big.bin");
  ASSERT_EQ(o.result, 0);
  const std::string chunk(64 * 1024, 'b');
  uint32_t pos = 0;
  WriteResult w{0, 0, 0};
  // The limit of 64 chunks of 64 KB only guards against an endless loop; the write is expected to
  // fail earlier.
  for (int i = 0; i < 64 && w.result == 0; ++i) {
    w = Write(o.fh, pos, chunk);
    // The failing write is counted too, so pos ends at the number of bytes really stored, which
    // the size check below relies on.
    pos += w.length;
  }
  EXPECT_EQ(w.result, 39);
  // Growing by a zero-length write past the end fails the same way.
  EXPECT_EQ(Write(o.fh, 4u << 20, "").result, 39);
  EXPECT_EQ(Close(o.fh), 0);
  EXPECT_EQ(SizeOf("\\Big.bin"), pos);
  Unmount();
  writetest::ExpectFsckClean(image_);
}

// A full disk refuses new entries once the catalog cannot grow, without
// leaving a half-done node split behind.
TEST_F(WriteOpsTest, DiskFullCreateAnswers82) {
  if (!MountHfs(false, 1)) GTEST_SKIP() << skip_;
  const Opened o = Create("\\Fill.bin");
  ASSERT_EQ(o.result, 0);
  uint32_t pos = 0;
  // Halving the piece from 64 KB down to 512 bytes uses up space that larger pieces no longer fit
  // into. A failed piece leaves pos alone, so the next smaller one starts at the same offset.
  for (uint32_t piece = 64 * 1024; piece >= 512; piece /= 2) {
    while (Write(o.fh, pos, std::string(piece, 'c')).result == 0) pos += piece;
  }
  ASSERT_EQ(Close(o.fh), 0);
  int32_t files = 0;
  // Creates can still succeed while the catalog has room for records, so the loop runs until the
  // first refusal. If all 2000 succeed, files stays 0 and the check fails.
  for (int i = 0; i < 2000 && files == 0; ++i) files = Create("\\f" + std::to_string(i)).result;
  EXPECT_EQ(files, 82);
  int32_t folders = 0;
  // Folders are tried on the catalog that has just refused a file, and must end with the same
  // answer.
  for (int i = 0; i < 2000 && folders == 0; ++i) folders = Dir("\\d" + std::to_string(i), 0);
  EXPECT_EQ(folders, 82);
  Unmount();
  // The checker would report a catalog left inconsistent by one of the refused creates.
  writetest::ExpectFsckClean(image_);
}

}  // namespace
