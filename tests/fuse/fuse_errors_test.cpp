// The errno a Linux program gets from the mount, case by case, on an HFS
// floppy (names of at most 31 characters, 1.4 MB of room); and a read-only
// mount refusing every change with EROFS.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

// The errno of a call that returns -1 on failure, 0 when it worked.
int ErrnoOf(long result) {
  // The call is made while the argument is evaluated, so nothing runs between it and this read of
  // errno.
  return result < 0 ? errno : 0;
}

int OpenErrno(const std::string& path, int flags) {
  // The mode matters only when the flags contain O_CREAT.
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

// Writes size bytes in chunks of 64 KB and returns the first errno met, or 0. The 10-byte files
// take one write; the 2 MB asked for by FloppyFull cannot fit on a 1440K volume.
int WriteBytes(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return errno;
  std::vector<char> chunk(65536, 'x');
  int error = 0;
  for (size_t done = 0; done < size && error == 0;) {
    const ssize_t n = write(fd, chunk.data(), std::min(chunk.size(), size - done));
    if (n < 0) error = errno;
    // A short write advances by what was taken and the loop goes on with the rest.
    done += n > 0 ? static_cast<size_t>(n) : 0;
  }
  // Close can report an error that the writes did not, but it must not replace an earlier one.
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

struct ErrnoCase {
  // Becomes part of the test's name, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Runs against the mount point's path prefix ("/tmp/.../mnt/"); the errno it met.
  std::function<int(const std::string&)> run;
  int expected;
};

// The cases count on "file", "folder" and "folder/inner", which the test body makes anew on a
// fresh volume for each case, so a case may change them freely.
const ErrnoCase kCases[] = {
    {"OpenMissing", [](const std::string& m) { return OpenErrno(m + "nope", O_RDONLY); }, ENOENT},
    {"OpenInMissingFolder", [](const std::string& m) { return OpenErrno(m + "no/file", O_RDONLY); }, ENOENT},
    {"CreateExclusiveExisting",
     [](const std::string& m) { return OpenErrno(m + "file", O_CREAT | O_EXCL | O_WRONLY); }, EEXIST},
    {"MakeFolderExisting", [](const std::string& m) { return ErrnoOf(mkdir((m + "folder").c_str(), 0755)); },
     EEXIST},
    {"MakeFolderOverFile", [](const std::string& m) { return ErrnoOf(mkdir((m + "file").c_str(), 0755)); },
     EEXIST},
    {"RemoveFullFolder", [](const std::string& m) { return ErrnoOf(rmdir((m + "folder").c_str())); },
     ENOTEMPTY},
    {"RemoveFileAsFolder", [](const std::string& m) { return ErrnoOf(rmdir((m + "file").c_str())); },
     ENOTDIR},
    {"UnlinkFolder", [](const std::string& m) { return ErrnoOf(unlink((m + "folder").c_str())); }, EISDIR},
    {"RenameOverFullFolder",
     [](const std::string& m) {
       // The source must exist, or the rename would fail with ENOENT before the full target is
       // looked at.
       mkdir((m + "other").c_str(), 0755);
       return ErrnoOf(rename((m + "other").c_str(), (m + "folder").c_str()));
     },
     ENOTEMPTY},
    {"RenameNoReplace",
     [](const std::string& m) {
       // Called by number, without a library wrapper. syscall also returns -1 and sets errno, so
       // ErrnoOf fits.
       return ErrnoOf(syscall(SYS_renameat2, AT_FDCWD, (m + "folder/inner").c_str(), AT_FDCWD,
                              (m + "file").c_str(), 1u /* RENAME_NOREPLACE */));
     },
     EEXIST},
    {"RenameExchange",
     [](const std::string& m) {
       // Both names exist, so the exchange itself is what gets refused.
       return ErrnoOf(syscall(SYS_renameat2, AT_FDCWD, (m + "folder/inner").c_str(), AT_FDCWD,
                              (m + "file").c_str(), 2u /* RENAME_EXCHANGE */));
     },
     EINVAL},
    {"WriteLockedFile",
     [](const std::string& m) {
       // Taking away write permission is what locks the file on the volume.
       chmod((m + "file").c_str(), 0444);
       return OpenErrno(m + "file", O_WRONLY);
     },
     EACCES},
    {"DeleteLockedFile",
     [](const std::string& m) {
       // Linux file systems usually judge an unlink by the folder's permissions; here the file's
       // own lock must stop it.
       chmod((m + "file").c_str(), 0444);
       return ErrnoOf(unlink((m + "file").c_str()));
     },
     EACCES},
    {"NameOf32Characters",
     [](const std::string& m) { return OpenErrno(m + std::string(32, 'n'), O_CREAT | O_WRONLY); },
     ENAMETOOLONG},
    {"FolderNameOf32Characters",
     [](const std::string& m) { return ErrnoOf(mkdir((m + std::string(32, 'n')).c_str(), 0755)); },
     ENAMETOOLONG},
    {"FloppyFull", [](const std::string& m) { return WriteBytes(m + "huge", 2u << 20); }, ENOSPC},
    {"WritePast4GB",
     [](const std::string& m) {
       // Opened without O_TRUNC or O_CREAT, so the 10-byte file stays as it is and only the offset
       // is put to the test.
       const int fd = open((m + "file").c_str(), O_WRONLY);
       if (fd < 0) return errno;
       // The offset is 4294967296, the first that does not fit in 32 bits. The error is saved
       // before close can change errno.
       const int error = ErrnoOf(pwrite(fd, "x", 1, 0x100000000LL));
       close(fd);
       return error;
     },
     EFBIG},
};

class MountErrno : public MountTestWithParam<ErrnoCase> {};

TEST_P(MountErrno, Answers) {
  // An ASSERT inside a helper leaves only the helper; this macro makes the test stop as well.
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfs, "1440K", "--floppy"));
  ASSERT_EQ(WriteBytes(M("file"), 10), 0);
  ASSERT_EQ(mkdir(M("folder").c_str(), 0755), 0);
  ASSERT_EQ(WriteBytes(M("folder/inner"), 10), 0);
  // An EXPECT, so that the volume is still unmounted and checked after a wrong answer. The message
  // is built only on failure, so a passing case runs once.
  EXPECT_EQ(GetParam().run(M("")), GetParam().expected)
      << "got " << std::strerror(GetParam().run(M(""))) << ", want " << std::strerror(GetParam().expected);
  // The volume is sound afterwards, whatever was refused.
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

INSTANTIATE_TEST_SUITE_P(Cases, MountErrno, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrnoCase>& info) { return info.param.name; });

class MountReadOnly : public MountTest {};

TEST_F(MountReadOnly, RefusesChangesWithErofsAndReads) {
  ASSERT_TRUE(vol_.Format(Kind::kHfsPlus, "8M"));
  // The folder is put into the image before the mount, as it could not be made through a read-only
  // one. That is why MakeAndMount is not used.
  ASSERT_EQ(Quillfer("mkdir " + Quote(vol_.image()) + " /kept"), 0);
  std::string why;
  ASSERT_TRUE(vol_.Mount("-o ro", &why)) << why;
  struct stat st {};
  // Reading must still work, and it shows that the rmdir and rename below meet an existing folder.
  EXPECT_EQ(stat(M("kept").c_str(), &st), 0);
  EXPECT_EQ(OpenErrno(M("new"), O_CREAT | O_WRONLY), EROFS);
  EXPECT_EQ(ErrnoOf(mkdir(M("made").c_str(), 0755)), EROFS);
  EXPECT_EQ(ErrnoOf(rmdir(M("kept").c_str())), EROFS);
  EXPECT_EQ(ErrnoOf(rename(M("kept").c_str(), M("moved").c_str())), EROFS);
  // Taken after the refused calls and compared after the unmount, so it covers whatever unmounting
  // does to the image.
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(vol_.image());
  ASSERT_EQ(vol_.Unmount(), 0) << vol_.DaemonErrors();
  EXPECT_EQ(testsupport::ReadFileBytes(vol_.image()), before) << "a read-only mount never writes";
}

}  // namespace
}  // namespace fusetest
