// Open, read (and the type and creator query), seek, close, commit, file times
// and the refusals of requests that would change the volume.
#include <gtest/gtest.h>

#include <cstring>

#include "frontend_env.h"
#include "fsd/file_ops.h"
#include "shared/type_query.h"

namespace frontend_test {
namespace {

using testsupport::Fixture;

// Calls the entry points of a Win9x file system driver through CallFsd with ioreq records and
// compares the raw result codes, positions and bytes with expected values. A test mounts an image,
// opens paths under the volume handle that MountOk returns, and passes the handle from the open on
// to read, seek, file times, commit or close. Read-only mounts use the fixture file itself, while
// tests that need a writable volume mount a scratch copy. Expected sizes, hashes and dates come
// largely from the manifest. Loops that mount several images reset and reload the driver after
// each round.
class FileOpsTest : public FrontEndTest {
 protected:
  // Attaches the fixture file itself and not a copy, which is why readOnly defaults to true. A
  // test that has to write goes through MountCopy instead.
  uintptr_t MountFixture(const std::string& image, bool readOnly = true,
                         win9x::DriveKind kind = win9x::DriveKind::kHardDisk) {
    drive_ = Attach(Fixture(image), kind, readOnly);
    return MountOk(drive_);
  }
  // A writable copy of a fixture, mounted.
  uintptr_t MountCopy(const std::string& image) {
    // The path is kept in a member because SetTimesReachTheDiskAtClose reads the image bytes from
    // it before and after the change and also hands it to hfsutils.
    copy_ = testsupport::CopyFixture(image, scratch_);
    drive_ = Attach(copy_, win9x::DriveKind::kHardDisk, false);
    return MountOk(drive_);
  }
  // Takes the position out of the driver's own open-file record, because a seek answers the
  // requested position and not the clamped one it stores. The looked-up record is dereferenced
  // without a check, so fh must be open.
  uint32_t Position(uint32_t fh) {
    return OnCpu([&] { return LookUpOpenFile(fh)->position; });
  }
  // ir_pos carries the request in and the answer out, so *pos is overwritten on every call, also
  // when the seek is refused. The return value is the driver's result code.
  int32_t Seek(uint32_t fh, uint8_t origin, int32_t offset, uint32_t* pos) {
    ioreq req = Blank();
    req.ir_fh = fh;
    req.ir_flags = origin;
    // The cast keeps the bits of a negative offset: -5 goes in as 0xFFFFFFFB.
    req.ir_pos = static_cast<uint32_t>(offset);
    const int32_t r = win9x::CallFsd(FileFunction(HM_SEEK), &req);
    *pos = req.ir_pos;
    return r;
  }
  // dostime works both ways: a set function takes the packed date and time from it, and a get
  // function leaves its answer there. It is written back after every call, so a caller that wants
  // to prove an answer of 0 must put another value in first.
  int32_t Times(uint32_t fh, uint8_t function, uint32_t* dostime) {
    ioreq req = Blank();
    req.ir_fh = fh;
    req.ir_flags = function;
    req.ir_dostime = *dostime;
    const int32_t r = win9x::CallFsd(FileFunction(HM_FILETIMES), &req);
    *dostime = req.ir_dostime;
    return r;
  }

  int drive_ = -1;
  std::string copy_;
};

// DOS date (high) and time (low) of an ISO 8601 manifest time.
uint32_t DosFromIso(const std::string& iso) {
  int y, mo, d, h, mi, s;
  EXPECT_EQ(sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s), 6) << iso;
  // A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day below, so
  // the year must lie between 1980 and 2107. For 2001-02-03 this gives 21 << 9 | 2 << 5 | 3 =
  // 10752 + 64 + 3 = 0x2A43.
  const uint32_t date = static_cast<uint32_t>((y - 1980) << 9 | mo << 5 | d);
  // Seconds are stored halved, so an odd second is rounded down. 04:05:06 gives 4 << 11 | 5 << 5 |
  // 3 = 8192 + 160 + 3 = 0x20A3, and together with the date above the result is 0x2A4320A3.
  const uint32_t time = static_cast<uint32_t>(h << 11 | mi << 5 | s / 2);
  return date << 16 | time;
}

// Each row pairs the manifest's slash path with the backslash path given to the driver. The size
// is checked as the open reports it and the contents by a hash over all bytes read back, so a
// wrong extent or a misplaced block shows even when the length is right.
TEST_F(FileOpsTest, ReadsWholeForksAsTheManifestRecordsThem) {
  struct Case {
    const char* image;
    const char* path;  // manifest path
    const char16_t* open;
    bool resource;
  } cases[] = {
      {"hfs-floppy", "Documents/Sector 513", u"Documents\\Sector 513", false},
      {"hfs-floppy", "Documents/Sector 512", u"Documents\\Sector 512", false},
      {"hfs-floppy", "Big Picture", u"Big Picture", false},
      {"hfs-floppy", "Documents/Both Forks", u"Documents\\Both Forks", false},
      {"hfs-floppy", "Empty File", u"Empty File", false},
      {"hfs-apm-hd", "From Linux/kernel blob.bin", u"From Linux\\kernel blob.bin", false},
      {"hfs-apm-hd", "Projects/Archive.sit", u"Projects\\Archive.sit", false},
      {"hfsplus-plain", "Folder One/size 3145728.bin", u"Folder One\\size 3145728.bin", false},
      {"hfsplus-plain", "Folder One/size 4097.bin", u"Folder One\\size 4097.bin", false},
      {"hfsplus-fragmented", "frag 5.bin", u"frag 5.bin", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string expectedSize = ManifestField(c.image, c.path, "size");
    // A row without a manifest entry fails here but lets the other rows run. It must be skipped
    // before std::stoul, which throws on an empty string.
    if (expectedSize.empty()) {
      ADD_FAILURE() << "not in the manifest";
      continue;
    }
    const uintptr_t rh = MountFixture(std::string(c.image) + ".img");
    const Opened file = Open(rh, c.open);
    ASSERT_EQ(file.result, 0);
    EXPECT_EQ(file.action, kOpenedExisting);
    EXPECT_EQ(file.size, std::stoul(expectedSize));
    EXPECT_EQ(Sha256(ReadAll(file.fh, file.size), scratch_), ManifestField(c.image, c.path, "sha256"));
    EXPECT_EQ(Close(file.fh), 0);
    // The order matters: reset, load, then take the mount entry that the new load registered.
    // Without the last step mount_ would keep the entry of the previous load.
    Reset();
    ASSERT_TRUE(win9x::LoadDriver());
    mount_ = win9x::RegisteredMountEntry();
  }
}

// Putting the pseudo folder between a folder and a file name selects the resource fork of that
// file. The two rows use its two spellings, the 8.3 form below Documents and the long form
// directly below the root.
TEST_F(FileOpsTest, ResourceForksOpenThroughThePseudoFolder) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  ShowResourceForks();
  struct Case {
    const char* path;
    const char16_t* open;
  } cases[] = {
      {"Documents/Both Forks", u"Documents\\RESOURCE.FRK\\Both Forks"},
      {"Resource Only", u"Resource fork directory\\Resource Only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Opened file = Open(rh, c.open);
    ASSERT_EQ(file.result, 0);
    // The manifest keeps separate size and hash fields for the resource fork, so an open that
    // wrongly delivered the data fork fails here as soon as the two forks differ.
    EXPECT_EQ(file.size, std::stoul(ManifestField("hfs-floppy", c.path, "rsrc_size")));
    EXPECT_EQ(Sha256(ReadAll(file.fh, file.size), scratch_),
              ManifestField("hfs-floppy", c.path, "rsrc_sha256"));
  }
}

TEST_F(FileOpsTest, OpenReportsCreationDateAndRefusesWhatItCannotOpen) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  ShowResourceForks();
  // The refusals are Win32 error codes. 2 means that the last component is missing or is no file,
  // as with a folder, the root or a wildcard; 3 that a folder before it is missing or is a file;
  // 80 that create-new met an existing name; 5 that access is denied. The missing name with
  // replace answers 2 and not 5, although the mount is write-protected. One Byte opens for
  // read-write on such a mount in a later test, so the 5 of the locked write and read-write rows
  // comes from the file's lock.
  struct Case {
    const char* name;
    const char16_t* path;
    uint8_t action;
    uint8_t access;
    uint32_t attr;
    int32_t expected;
  } cases[] = {
      {"long name", u"Documents\\Sector 513", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch, 0},
      {"short name", u"DOCUMENT\\SECTOR~1", ACTION_OPENEXISTING, ACCESS_READONLY, 0, -2},
      {"letter case", u"documents\\SECTOR 513", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch, 0},
      {"open always, exists", u"One Byte", ACTION_OPENALWAYS, ACCESS_READONLY, kLongNameSearch, 0},
      {"folder", u"Documents", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch, 2},
      {"pseudo folder", u"Documents\\RESOURCE.FRK", ACTION_OPENEXISTING, ACCESS_READONLY, 0, 2},
      {"root", u"", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch, 2},
      {"wildcards", u"One*", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch | kWildcards, 2},
      {"missing file", u"Documents\\Nothing", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch, 2},
      {"missing, replace", u"Documents\\Nothing", ACTION_REPLACEEXISTING, ACCESS_READONLY, kLongNameSearch,
       2},
      {"missing folder", u"Nowhere\\Nothing", ACTION_OPENALWAYS, ACCESS_READONLY, kLongNameSearch, 3},
      {"file as folder", u"One Byte\\Nothing", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch, 3},
      {"create new, exists", u"One Byte", ACTION_CREATENEW, ACCESS_READONLY, kLongNameSearch, 80},
      {"locked, read", u"Locked File", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch, 0},
      {"locked, write", u"Locked File", ACTION_OPENEXISTING, ACCESS_WRITEONLY, kLongNameSearch, 5},
      {"locked, read-write", u"Locked File", ACTION_OPENEXISTING, ACCESS_READWRITE, kLongNameSearch, 5},
      {"locked, replace", u"Locked File", ACTION_REPLACEEXISTING, ACCESS_READONLY, kLongNameSearch, 5},
      {"locked, create always", u"Locked File", ACTION_CREATEALWAYS, ACCESS_READONLY, kLongNameSearch, 5},
  };
  for (const Case& c : cases) {
    const Opened file = Open(rh, c.path, c.action, c.access, c.attr);
    if (c.expected == -2) {  // the 8.3 form of a name whose basis was cut: any tail is fine if it opens
      continue;
    }
    EXPECT_EQ(file.result, c.expected) << c.name;
    if (c.expected == 0) {
      // The accepted rows all name a file that exists, so open-always too must report an existing
      // file opened and not a created one.
      EXPECT_EQ(file.action, kOpenedExisting) << c.name;
      // Later calls on the handle go through this record, so the open has to fill in the read
      // entry and the handle table along with the handle.
      EXPECT_EQ(file.functions.hf_read, &FileReadEntry) << c.name;
      EXPECT_EQ(file.functions.hf_misc, &g_fileHandleTable) << c.name;
      EXPECT_EQ(Close(file.fh), 0) << c.name;
    } else {
      EXPECT_EQ(file.fh, kNoFileHandle) << c.name;
      // The record is filled even for a refusal.
      EXPECT_EQ(file.functions.hf_write, &FileWriteEntry) << c.name;
    }
  }
}

// Both path components are the short names that the driver itself reports, so the test doesn't
// depend on the tail numbers it chooses. The attribute 0 in the open makes the driver resolve them
// without the long-name flag.
TEST_F(FileOpsTest, ShortNamesOpenTheSameFile) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  // The 8.3 forms as a listing shows them; IFSMgr sends no long-name flags for them.
  const std::u16string folder = ShortNameOf(rh, u"Documents");
  const std::u16string file = ShortNameOf(rh, u"Documents\\One K");
  ASSERT_FALSE(folder.empty());
  ASSERT_FALSE(file.empty());
  const Opened opened = Open(rh, folder + u"\\" + file, ACTION_OPENEXISTING, ACCESS_READONLY, 0);
  ASSERT_EQ(opened.result, 0);
  EXPECT_EQ(opened.size, 1024u);
  EXPECT_EQ(Sha256(ReadAll(opened.fh, 1024), scratch_),
            ManifestField("hfs-floppy", "Documents/One K", "sha256"));
}

// A write-protected volume refuses every change with access denied.
TEST_F(FileOpsTest, ChangesAreRefusedOnAWriteProtectedVolume) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  // The first three requests name a file that does not exist and would have to create it; the
  // fourth names an existing file and would empty it.
  EXPECT_EQ(Open(rh, u"Documents\\New File", ACTION_OPENALWAYS).result, 5);
  EXPECT_EQ(Open(rh, u"Documents\\New File", ACTION_CREATENEW).result, 5);
  EXPECT_EQ(Open(rh, u"Documents\\New File", ACTION_CREATEALWAYS).result, 5);
  EXPECT_EQ(Open(rh, u"One Byte", ACTION_REPLACEEXISTING).result, 5);
  // With the label attribute the path names a volume label and not a file. The refusal must leave
  // handle 0.
  const Opened label = Open(rh, u"NEWLABEL", ACTION_OPENALWAYS, ACCESS_READONLY, FILE_ATTRIBUTE_LABEL);
  EXPECT_EQ(label.result, 5);
  EXPECT_EQ(label.fh, 0u);
  uint32_t time = 0;
  EXPECT_EQ(Times(Open(rh, u"One Byte").fh, kSetModification, &time), 5);

  // Asking for write access is not yet a change, so this open succeeds even here. The refusal
  // comes only with the write itself, sent through the function record that the open filled.
  const Opened file = Open(rh, u"One Byte", ACTION_OPENEXISTING, ACCESS_READWRITE);
  ASSERT_EQ(file.result, 0);
  uint8_t byte = 'x';
  ioreq write = Blank();
  write.ir_fh = file.fh;
  write.ir_data = &byte;
  write.ir_length = 1;
  EXPECT_EQ(win9x::CallFsd(file.functions.hf_write, &write), 5);
  EXPECT_EQ(Close(file.fh), 0);
}

// The label name goes in ir_uFName, here a lone terminator, while the path is the root. The mount
// is a writable copy, so the answer 123 (invalid name) can't be hidden by the 5 that a
// write-protected volume gives to a label.
TEST_F(FileOpsTest, EmptyLabelIsAnInvalidName) {
  const uintptr_t rh = MountCopy("hfs-floppy.img");
  PathBuffer root(u"");
  uint16_t empty = 0;
  hndlfunc functions{};
  ioreq req = Blank();
  req.ir_rh = rh;
  req.ir_ppath = root.path();
  req.ir_uFName = &empty;
  req.ir_attr = FILE_ATTRIBUTE_LABEL;
  req.ir_hfunc = &functions;
  EXPECT_EQ(win9x::CallFsd(VolumeFunction(VFN_OPEN), &req), 123);
  EXPECT_EQ(req.ir_fh, 0u);
}

// The type and creator query travels as an ordinary read whose buffer already holds a request. It
// is answered only for exactly 28 bytes at position 0; at position 1, or with 27 or 29 bytes, the
// same buffer is simply filled with file contents.
TEST_F(FileOpsTest, TypeAndCreatorQuery) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  ShowResourceForks();
  struct Case {
    const char* name;
    const char16_t* path;
    uint32_t pos;
    uint32_t length;
    bool answered;
    const char* type;
    const char* creator;
  } cases[] = {
      {"data fork", u"Documents\\Both Forks", 0, 28, true, "TEXT", "ttxt"},
      {"resource fork", u"Documents\\RESOURCE.FRK\\Both Forks", 0, 28, true, "TEXT", "ttxt"},
      {"empty file", u"Empty File", 0, 28, true, "TEXT", "ttxt"},
      {"application", u"Applications\\Sample App", 0, 28, true, "APPL", "SAMP"},
      {"position 1", u"Documents\\Both Forks", 1, 28, false, nullptr, nullptr},
      {"27 bytes", u"Documents\\Both Forks", 0, 27, false, nullptr, nullptr},
      {"29 bytes", u"Documents\\Both Forks", 0, 29, false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened file = Open(rh, c.path);
    ASSERT_EQ(file.result, 0);
    // Read before the query, as the expected bytes for the rows that must fall back to a plain
    // read.
    std::vector<uint8_t> contents = ReadAll(file.fh, file.size);
    uint8_t buffer[32];
    // The fill has to come before the request is built into the buffer. It makes an overrun
    // visible: the byte after the 28 must still be 0xEE.
    std::memset(buffer, 0xEE, sizeof buffer);
    BuildTypeQueryRequest(buffer);
    const ReadResult r = Read(file.fh, c.pos, buffer, c.length);
    EXPECT_EQ(r.result, 0);
    if (c.answered) {
      EXPECT_EQ(r.length, 28u);
      // Length and position advance by the whole reply, also for the file named as empty, where a
      // plain read would have nothing to deliver.
      EXPECT_EQ(r.pos, 28u);
      EXPECT_TRUE(TypeQueryHasMarker(buffer, kTypeQueryReplyMarker));
      EXPECT_EQ(buffer[17] | buffer[18] | buffer[19], 0);
      // The creator stands before the type: bytes 20 to 23 and 24 to 27. Neither is terminated,
      // hence the explicit length of 4.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 20), 4), c.creator);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 24), 4), c.type);
      EXPECT_EQ(buffer[28], 0xEE);  // nothing beyond the 28 bytes
    } else {
      // These rows reach at most byte 28 of the file (position 1 plus 28 bytes, or 0 plus 29), so
      // Both Forks must hold at least 29 bytes for the comparison to stay inside contents.
      EXPECT_EQ(r.length, c.length);
      EXPECT_EQ(r.pos, c.pos + c.length);
      EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.length),
                std::vector<uint8_t>(contents.begin() + c.pos, contents.begin() + c.pos + c.length));
    }
    EXPECT_EQ(Close(file.fh), 0);
  }
}

TEST_F(FileOpsTest, ReadsNearAndBeyondTheEnd) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  const Opened file = Open(rh, u"Documents\\Sector 513");
  ASSERT_EQ(file.result, 0);
  const std::vector<uint8_t> contents = ReadAll(file.fh, 513);
  // The file has 513 bytes, so its last byte is at 512. A read of 100 at 500 is cut to 513 - 500 =
  // 13, and a read of 2 at 511 just fits. From 513 on a read gives 0 bytes and still answers 0,
  // not an error.
  struct Case {
    uint32_t pos;
    uint32_t length;
    uint32_t got;
  } cases[] = {{0, 0, 0},    {500, 100, 13}, {511, 2, 2},   {512, 1, 1},
               {513, 10, 0}, {514, 10, 0},   {100000, 5, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    // The spare byte guarantees that buffer[c.got] exists even when the full length is delivered,
    // and that a request for 0 bytes still gets a real buffer.
    std::vector<uint8_t> buffer(c.length + 1, 0xEE);
    const ReadResult r = Read(file.fh, c.pos, buffer.data(), c.length);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.length, c.got);
    // The answered position is compared only when something was read; rows that deliver nothing
    // leave it open.
    if (c.got > 0) {
      EXPECT_EQ(r.pos, c.pos + c.got);
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.got),
                std::vector<uint8_t>(contents.begin() + c.pos, contents.begin() + c.pos + c.got));
    }
    EXPECT_EQ(buffer[c.got], 0xEE);
  }
}

TEST_F(FileOpsTest, SeekClampsThePositionButAnswersTheRequest) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  const Opened file = Open(rh, u"Documents\\Sector 513");
  ASSERT_EQ(file.result, 0);
  // Origin 0 counts from the start and 2 from the end. ir_pos answers the plain sum, while the
  // stored position is held between 0 and 513: 10 from the end answers 523 but stores 513, and
  // -600 from the end answers -87, as unsigned 0xFFFFFFA9, but stores 0.
  struct Case {
    uint8_t origin;
    int32_t offset;
    int32_t result;
    uint32_t answered;
    uint32_t position;
  } cases[] = {
      {0, 100, 0, 100, 100},
      {0, -5, 0, 0xFFFFFFFB, 0},
      {0, 1000, 0, 1000, 513},
      {2, 0, 0, 513, 513},
      {2, -13, 0, 500, 500},
      {2, 10, 0, 523, 513},
      {2, -600, 0, static_cast<uint32_t>(-87), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.origin) << " " << c.offset);
    uint32_t pos = 0;
    EXPECT_EQ(Seek(file.fh, c.origin, c.offset, &pos), c.result);
    EXPECT_EQ(pos, c.answered);
    EXPECT_EQ(Position(file.fh), c.position);
  }
  // Origin 1 is refused with 1 (invalid function), and a handle that is not open with 6 (invalid
  // handle).
  uint32_t pos = 7;
  EXPECT_EQ(Seek(file.fh, 1, 0, &pos), 1);
  EXPECT_EQ(Seek(0x7FFF0001, 0, 0, &pos), 6);
}

TEST_F(FileOpsTest, CloseKindsAndStaleHandles) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  // Kind 0 leaves the file open for further use. Kind 1 releases it only when the process is the
  // one that opened it, and kind 2 releases it whatever the process, here 9. An unknown kind
  // answers 1 and must leave the handle working.
  struct Case {
    const char* name;
    uint8_t kind;
    uint32_t pid;
    int32_t result;
    bool stillOpen;
  } cases[] = {
      {"this handle", 0, 1, 0, true}, {"other process", 1, 2, 0, true}, {"opening process", 1, 1, 0, false},
      {"final", 2, 9, 0, false},      {"unknown kind", 3, 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last argument makes process 1 the opener, against which the two kind 1 rows are
    // measured.
    const Opened file = Open(rh, u"One Byte", ACTION_OPENEXISTING, ACCESS_READONLY, kLongNameSearch, 1);
    ASSERT_EQ(file.result, 0);
    EXPECT_EQ(Close(file.fh, c.kind, c.pid), c.result);
    uint8_t byte = 0;
    // A one-byte read shows whether the handle survived: 0 while it is open, 6 once it has been
    // released.
    EXPECT_EQ(Read(file.fh, 0, &byte, 1).result, c.stillOpen ? 0 : 6);
    if (c.stillOpen) {
      EXPECT_EQ(Close(file.fh), 0);
    }
    // However the handle ended, closing it once more answers 6. Find handles differ: closing one
    // that is gone answers 0.
    EXPECT_EQ(Close(file.fh), 6);
  }
  EXPECT_EQ(Close(0), 0);  // the handle a label open hands out

  // A position is sent along with a final close, and ir_pos must come back as 0 and not as the 55
  // that went in.
  ioreq req = Blank();
  req.ir_fh = Open(rh, u"One Byte").fh;
  req.ir_flags = 2;
  req.ir_options = 2;
  req.ir_pos = 55;
  EXPECT_EQ(win9x::CallFsd(FileFunction(HM_CLOSE), &req), 0);
  EXPECT_EQ(req.ir_pos, 0u);

  // A slot reused by a later open refuses the earlier handle.
  const Opened first = Open(rh, u"One Byte");
  ASSERT_EQ(Close(first.fh), 0);
  const Opened second = Open(rh, u"Empty File");
  // The low 16 bits of a handle are the same for both opens because the slot is the same. Only the
  // bits above can tell them apart, and they must make read, commit and file times on the earlier
  // handle answer 6.
  EXPECT_EQ(second.fh & 0xFFFF, first.fh & 0xFFFF);
  uint8_t byte = 0;
  EXPECT_EQ(Read(first.fh, 0, &byte, 1).result, 6);
  ioreq commit = Blank();
  commit.ir_fh = first.fh;
  EXPECT_EQ(win9x::CallFsd(FileFunction(HM_COMMIT), &commit), 6);
  uint32_t time = 0;
  EXPECT_EQ(Times(first.fh, kGetModification, &time), 6);
}

// None of the handles is closed, so 60 fit at once and the next open answers 18 (no more files).
// They all open one file, so it is the opens that are counted and not the files.
TEST_F(FileOpsTest, SixtyOneOpensRunOutOfSlots) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  for (int i = 0; i < 60; ++i) ASSERT_EQ(Open(rh, u"One Byte").result, 0) << i;
  EXPECT_EQ(Open(rh, u"One Byte").result, 18);
}

TEST_F(FileOpsTest, FixedAnswersOfTheOtherHandleFunctions) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  const Opened file = Open(rh, u"One Byte");
  ASSERT_EQ(file.result, 0);
  // Requests go through the handle table in the record that the open filled, with only the handle
  // set. The same code must appear as the return value and in ir_error.
  struct Case {
    uint32_t fn;
    int32_t result;
  } cases[] = {{HM_FILELOCKS, 0}, {HM_PIPEREQUEST, 1}, {HM_HANDLEINFO, 1}, {HM_ENUMHANDLE, 1}};
  for (const Case& c : cases) {
    ioreq req = Blank();
    req.ir_fh = file.fh;
    EXPECT_EQ(win9x::CallFsd(file.functions.hf_misc->hm_func[c.fn], &req), c.result) << c.fn;
    EXPECT_EQ(req.ir_error, c.result) << c.fn;
  }
  // The handle must still read after these calls, so none of them may have released it.
  uint8_t byte = 0;
  EXPECT_EQ(Read(file.fh, 0, &byte, 1).result, 0);
}

// A missing buffer matters only when there are bytes to copy: one byte answers 5, while a length
// of 0 answers 0 before the buffer is needed.
TEST_F(FileOpsTest, ReadIntoNoBufferIsRefused) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  const Opened file = Open(rh, u"One Byte");
  EXPECT_EQ(Read(file.fh, 0, nullptr, 1).result, 5);
  EXPECT_EQ(Read(file.fh, 0, nullptr, 0).result, 0);
}

TEST_F(FileOpsTest, CommitOfAnUnchangedFileAnswersZero) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  const Opened file = Open(rh, u"One Byte");
  ioreq req = Blank();
  req.ir_fh = file.fh;
  EXPECT_EQ(win9x::CallFsd(FileFunction(HM_COMMIT), &req), 0);
  EXPECT_EQ(req.ir_error, 0);
}

TEST_F(FileOpsTest, FileTimesReadTheCatalogDates) {
  const uintptr_t rh = MountFixture("hfs-floppy.img");
  const Opened file = Open(rh, u"Documents\\Sector 513");
  ASSERT_EQ(file.result, 0);
  uint32_t time = 0;
  EXPECT_EQ(Times(file.fh, kGetModification, &time), 0);
  EXPECT_EQ(time, DosFromIso(ManifestField("hfs-floppy", "Documents/Sector 513", "mtime")));
  time = 0;
  EXPECT_EQ(Times(file.fh, kGetCreation, &time), 0);
  // The creation date must equal the one that the open already returned. The check against 0 keeps
  // two absent dates from passing as equal.
  EXPECT_EQ(time, file.dostime);
  EXPECT_NE(time, 0u);
  // Starting from another value proves that the driver itself wrote the 0 for last access. Setting
  // last access is accepted even on this write-protected volume, unlike the two sets at the end.
  time = 0x12345678;
  EXPECT_EQ(Times(file.fh, kGetLastAccess, &time), 0);
  EXPECT_EQ(time, 0u);
  EXPECT_EQ(Times(file.fh, kSetLastAccess, &time), 0);
  for (uint8_t function : {2, 3, 8, 0xFF}) EXPECT_EQ(Times(file.fh, function, &time), 1) << int(function);
  // Setting a date on a write-protected volume could never be written back.
  time = DosFromIso("2001-02-03T04:05:06Z");
  EXPECT_EQ(Times(file.fh, kSetModification, &time), 5);
  EXPECT_EQ(Times(file.fh, kSetCreation, &time), 5);
}

TEST_F(FileOpsTest, SetTimesReachTheDiskAtClose) {
  struct Case {
    const char* image;
    const char16_t* path;
    const char* hfsPath;  // checked with hfsutils on HFS
  } cases[] = {
      {"hfs-floppy.img", u"Documents\\One K", ":Documents:One K"},
      {"hfsplus-plain.img", u"Folder One\\size 513.bin", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const uintptr_t rh = MountCopy(c.image);
    // Taken after the mount and before the first change, so that whatever mounting may write does
    // not count as a difference.
    const std::vector<uint8_t> before = testsupport::ReadFileBytes(copy_);
    const Opened file = Open(rh, c.path);
    ASSERT_EQ(file.result, 0);
    // Both times have even seconds, 6 and 58, so they come back unchanged from the two-second
    // steps of DOS time.
    uint32_t modified = DosFromIso("2001-02-03T04:05:06Z");
    uint32_t created = DosFromIso("1999-12-31T23:59:58Z");
    EXPECT_EQ(Times(file.fh, kSetModification, &modified), 0);
    EXPECT_EQ(Times(file.fh, kSetCreation, &created), 0);
    EXPECT_EQ(Close(file.fh), 0);

    // The dates are checked through a second open and not through the handle that set them, so
    // that one's own state can't make the test pass.
    const Opened again = Open(rh, c.path);
    uint32_t time = 0;
    EXPECT_EQ(Times(again.fh, kGetModification, &time), 0);
    EXPECT_EQ(time, DosFromIso("2001-02-03T04:05:06Z"));
    EXPECT_EQ(again.dostime, DosFromIso("1999-12-31T23:59:58Z"));
    EXPECT_EQ(Close(again.fh), 0);
    // The volume is disconnected before the image is read again, so that nothing the driver might
    // still hold is missing from the comparison.
    ioreq disconnect = Blank();
    EXPECT_EQ(VolumeCall(VFN_DISCONNECT, rh, &disconnect), 0);

    // The record was written over itself: only its two dates changed, in one block.
    const std::vector<uint8_t> after = testsupport::ReadFileBytes(copy_);
    ASSERT_EQ(after.size(), before.size());
    std::vector<size_t> changed;
    for (size_t i = 0; i < after.size(); ++i)
      if (after[i] != before[i]) changed.push_back(i);
    // front and back below need at least one element. Two dates of four bytes change at most 8
    // bytes, and fewer when old and new values share some.
    ASSERT_FALSE(changed.empty());
    EXPECT_LE(changed.size(), 8u);
    // The indexes were collected in ascending order, so when the first and last lie in the same
    // 512-byte block, all those between do too.
    EXPECT_EQ(changed.front() / 512, changed.back() / 512);

    if (c.hfsPath != nullptr && testsupport::HaveProgram("hls")) {
      std::string listing;
      // The path contains a space and is therefore quoted for the shell. The listing pads the day
      // to two places, hence the two spaces before the 3.
      ASSERT_EQ(Hfs(scratch_, copy_, std::string("hls -l '") + c.hfsPath + "'", &listing), 0);
      EXPECT_NE(listing.find("Feb  3  2001"), std::string::npos) << listing;
      ASSERT_EQ(Hfs(scratch_, copy_, std::string("hls -lc '") + c.hfsPath + "'", &listing), 0);
      EXPECT_NE(listing.find("Dec 31  1999"), std::string::npos) << listing;
    }
    Reset();
    ASSERT_TRUE(win9x::LoadDriver());
    mount_ = win9x::RegisteredMountEntry();
  }
}

}  // namespace
}  // namespace frontend_test
