// Mac metadata through the mount: type and creator as extended attributes and
// through the drop-query ioctl, the locked and hidden flags as mode bits,
// dates; and how the command starts and ends (background, errors before the
// mount stands, unmount waiting for the flush).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fuse/fuse_ioctl.h"
#include "fuse_fixture.h"
#include "map/type_query_client.h"

namespace fusetest {
namespace {

class MountMetadata : public MountTest {};

// The mount serves the control device: a map pushed by `quillfer map` names the
// mount's files from its next request on.
TEST_F(MountMetadata, MapPushReachesTheMount) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfsPlus, "8M"));
  ASSERT_EQ(Shell("echo text > " + Quote(M("note"))), 0);
  ASSERT_EQ(setxattr(M("note").c_str(), "user.mac.type", "TEXT", 4, 0), 0) << std::strerror(errno);
  ASSERT_EQ(setxattr(M("note").c_str(), "user.mac.creator", "ttxt", 4, 0), 0) << std::strerror(errno);
  std::string out;
  ASSERT_EQ(Shell("ls " + Quote(vol_.mountPoint()), &out), 0);
  EXPECT_EQ(out, "note\n");
  ASSERT_EQ(Quillfer("map add TXT TEXT ttxt", &out), 0) << out;
  EXPECT_NE(out.find("pushed"), std::string::npos) << out << vol_.DaemonErrors();
  ASSERT_EQ(Shell("ls " + Quote(vol_.mountPoint()), &out), 0);
  EXPECT_EQ(out, "note.TXT\n");
  ASSERT_EQ(Shell("cat " + Quote(M("note.TXT")), &out), 0);
  EXPECT_EQ(out, "text\n");
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

TEST_F(MountMetadata, TypeAndCreatorAsExtendedAttributes) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfsPlus, "8M"));
  ASSERT_EQ(Shell("echo text > " + Quote(M("note"))), 0);
  ASSERT_EQ(mkdir(M("folder").c_str(), 0755), 0);
  const std::string file = M("note");
  ASSERT_EQ(setxattr(file.c_str(), "user.mac.type", "TEXT", 4, 0), 0) << std::strerror(errno);
  ASSERT_EQ(setxattr(file.c_str(), "user.mac.creator", "ttxt", 4, 0), 0) << std::strerror(errno);
  char value[8] = {};
  ASSERT_EQ(getxattr(file.c_str(), "user.mac.type", value, sizeof value), 4);
  EXPECT_EQ(std::string(value, 4), "TEXT");
  char names[64] = {};
  const ssize_t listed = listxattr(file.c_str(), names, sizeof names);
  ASSERT_GT(listed, 0);
  EXPECT_EQ(std::string(names, static_cast<size_t>(listed)),
            std::string("user.mac.type\0user.mac.creator\0", 31));
  EXPECT_EQ(setxattr(file.c_str(), "user.mac.type", "TOOLONG", 7, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(getxattr(file.c_str(), "user.other", value, sizeof value), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(getxattr(M("folder").c_str(), "user.mac.type", value, sizeof value), -1);
  EXPECT_EQ(errno, ENODATA);
  EXPECT_EQ(listxattr(M("folder").c_str(), names, sizeof names), 0);

  // The drop query goes to the driver as it is and comes back answered.
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  qfuse::TypeQueryBuffer query{};
  BuildTypeQueryRequest(query.bytes);
  ASSERT_EQ(ioctl(fd, qfuse::kTypeQueryIoctl, &query), 0) << std::strerror(errno);
  EXPECT_TRUE(TypeQueryHasMarker(query.bytes, kTypeQueryReplyMarker));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(query.bytes + kTypeQueryTypeOffset), 4), "TEXT");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(query.bytes + kTypeQueryCreatorOffset), 4), "ttxt");
  // Positions beyond the driver's 32 bits read nothing.
  char byte = 0;
  EXPECT_EQ(pread(fd, &byte, 1, 0x100000000LL + 5), 0);
  close(fd);

  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  std::string out;
  ASSERT_EQ(Quillfer("ls -l " + Quote(vol_.image()) + " /note", &out), 0);
  EXPECT_NE(out.find("TEXT       ttxt"), std::string::npos) << out;
}

// The editor's drop query on files of the mount: the driver's answer for one
// file; nothing for a folder or two files at once.
TEST_F(MountMetadata, EditorDropQueryGetsTypeAndCreator) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfs, "4M"));
  ASSERT_EQ(Shell("echo a > " + Quote(M("plot")) + " && echo b > " + Quote(M("other"))), 0);
  ASSERT_EQ(mkdir(M("folder").c_str(), 0755), 0);
  ASSERT_EQ(setxattr(M("plot").c_str(), "user.mac.type", "PLOT", 4, 0), 0) << std::strerror(errno);
  ASSERT_EQ(setxattr(M("plot").c_str(), "user.mac.creator", "Grf1", 4, 0), 0) << std::strerror(errno);
  editor::DroppedCodes codes;
  ASSERT_TRUE(editor::QueryDroppedFiles({M("plot")}, &codes)) << vol_.DaemonErrors();
  EXPECT_EQ(codes.creator, "Grf1");
  EXPECT_EQ(codes.type, "PLOT");
  EXPECT_FALSE(editor::QueryDroppedFiles({M("plot"), M("other")}, &codes));
  EXPECT_FALSE(editor::QueryDroppedFiles({M("folder")}, &codes));
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

TEST_F(MountMetadata, LockedAndHiddenAsModeBits) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfs, "4M"));
  ASSERT_EQ(Shell("echo a > " + Quote(M("locked")) + " && echo b > " + Quote(M("hidden"))), 0);
  ASSERT_EQ(chmod(M("locked").c_str(), 0444), 0);
  ASSERT_EQ(chmod(M("hidden").c_str(), 0640), 0);
  struct stat st {};
  ASSERT_EQ(stat(M("locked").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ASSERT_EQ(stat(M("hidden").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, getuid());
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  std::string out;
  ASSERT_EQ(Quillfer("attrib " + Quote(vol_.image()) + " /locked /hidden", &out), 0);
  EXPECT_EQ(out, "-r-  /locked\n--h  /hidden\n");
}

TEST_F(MountMetadata, ModificationTimeSetWhileOpen) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfsPlus, "8M"));
  // cp -p dates the file while it may still be open; the close must not undo it.
  const int fd = open(M("dated").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "data", 4), 4);
  const timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
  ASSERT_EQ(futimens(fd, times), 0);
  close(fd);
  struct stat st {};
  ASSERT_EQ(stat(M("dated").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_EQ(st.st_mtime, 1500000000);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
  std::string why;
  ASSERT_TRUE(vol_.Mount("", &why)) << why;
  ASSERT_EQ(stat(M("dated").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1500000000);
  ASSERT_EQ(vol_.Unmount(), 0);
}

TEST_F(MountMetadata, BackgroundMountAndUnmountLeaveACleanVolume) {
  ASSERT_TRUE(vol_.Format(Kind::kHfsPlus, "8M"));
  const std::string mnt = dir_ / "bg";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  std::string out;
  ASSERT_EQ(Quillfer("mount " + Quote(vol_.image()) + " " + Quote(mnt), &out), 0) << out;
  ASSERT_TRUE(IsMounted(mnt));
  const int second = Quillfer("mount " + Quote(vol_.image()) + " " + Quote(dir_.path()), &out);
  EXPECT_EQ(second, 1);
  EXPECT_NE(out.find("in use"), std::string::npos) << out;
  const int wrote = Shell("echo hi > " + Quote(mnt + "/file"));
  const int unmounted = Quillfer("unmount " + Quote(mnt), &out);
  if (IsMounted(mnt)) Shell("fusermount3 -u -z " + Quote(mnt));
  ASSERT_EQ(wrote, 0);
  ASSERT_EQ(unmounted, 0) << out;
  // The command returned after the flush: the image is whole and clean now.
  ASSERT_EQ(Quillfer("cat " + Quote(vol_.image()) + " /file", &out), 0);
  EXPECT_EQ(out, "hi\n");
  EXPECT_EQ(Quillfer("check " + Quote(vol_.image()), &out), 0) << out;
  testsupport::ExpectFsckClean(vol_.image());
}

TEST_F(MountMetadata, ErrorsBeforeTheMountGoToStandardError) {
  testsupport::WriteFileBytes(dir_ / "junk.img", std::vector<uint8_t>(1 << 20, 0));
  ASSERT_EQ(mkdir((dir_ / "m").c_str(), 0755), 0);
  std::string out;
  EXPECT_EQ(Quillfer("mount " + Quote(dir_ / "junk.img") + " " + Quote(dir_ / "m"), &out), 1);
  EXPECT_EQ(out.rfind("quillfer: ", 0), 0u) << out;
  EXPECT_EQ(Quillfer("mount " + Quote(dir_ / "junk.img") + " " + Quote(dir_ / "nowhere"), &out), 1);
  EXPECT_NE(out.find("not a folder"), std::string::npos) << out;
  EXPECT_EQ(Quillfer("mount -o bogus " + Quote(dir_ / "junk.img") + " " + Quote(dir_ / "m"), &out), 2);
  EXPECT_EQ(Quillfer("unmount " + Quote(dir_ / "m"), &out), 1);
  EXPECT_NE(out.find("not a quillfer mount"), std::string::npos) << out;
  EXPECT_FALSE(IsMounted(dir_ / "m"));
}

}  // namespace
}  // namespace fusetest

namespace fusetest {
namespace {

// A listing longer than one kernel piece comes whole, each entry once, with
// the attributes that a stat of it gives.
TEST_F(MountMetadata, LargeFolderListsEveryEntryWithItsAttributes) {
  ASSERT_TRUE(vol_.Format(Kind::kHfsPlus, "16M"));
  const std::string src = dir_ / "many";
  ASSERT_EQ(Shell("mkdir " + Quote(src) + " && for i in $(seq 1 400); do head -c $i /dev/zero > " +
                  Quote(src) + "/entry$i; done"),
            0);
  ASSERT_EQ(Quillfer("put -r " + Quote(vol_.image()) + " " + Quote(src) + " /"), 0);
  std::string why;
  ASSERT_TRUE(vol_.Mount("", &why)) << why;
  std::string listed;
  std::string expected;
  ASSERT_EQ(Shell("cd " + Quote(M("many")) + " && find . -type f -printf '%f %s\\n' | sort", &listed), 0);
  ASSERT_EQ(Shell("cd " + Quote(src) + " && find . -type f -printf '%f %s\\n' | sort", &expected), 0);
  EXPECT_EQ(listed, expected);
  ASSERT_EQ(vol_.Unmount(), 0);
}

}  // namespace
}  // namespace fusetest
