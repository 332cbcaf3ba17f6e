// Hard links through the mount: a file with several names on HFS Plus reports
// how many as its link count, as the kernel's own hfsplus driver saw them when
// it made the fixture (its manifest lists each name with the file's number);
// every other file has one name, and both names read the same data.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "fuse_fixture.h"

namespace fusetest {
namespace {

std::string Manifest(const std::string& name) {
  std::ifstream in(std::string(QUILLFER_SOURCE_DIR) + "/tests/data/manifests/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How many entries of the manifest carry the file number of the entry at path.
int NamesInManifest(const std::string& manifest, const std::string& path) {
  const size_t at = manifest.find("\"path\": \"" + path + "\"");
  if (at == std::string::npos) return -1;
  const size_t line = manifest.rfind('\n', at);
  const size_t cnid = manifest.find("\"cnid\": ", line);
  const std::string key = manifest.substr(cnid, manifest.find(',', cnid) - cnid + 1);
  int count = 0;
  for (size_t p = manifest.find(key); p != std::string::npos; p = manifest.find(key, p + 1)) ++count;
  return count;
}

class MountLinks : public MountTest {};

TEST_F(MountLinks, HardLinkedFilesReportTheirLinkCount) {
  const std::string manifest = Manifest("hfsplus-plain.json");
  ASSERT_FALSE(manifest.empty());
  vol_.UseImage(testsupport::CopyFixture("hfsplus-plain.img", dir_));
  std::string why;
  ASSERT_TRUE(vol_.Mount("-o ro", &why)) << why;
  const struct {
    const char* path;
    nlink_t links;
  } kCases[] = {
      {"hard link", 2},
      {"Folder One/size 100000.bin", 2},
      {"Invisible", 1},
      {"Folder One/size 4096.bin", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(NamesInManifest(manifest, c.path), static_cast<int>(c.links));
    struct stat st {};
    ASSERT_EQ(stat(M(c.path).c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, c.links);
  }
  // A listing's attributes (readdirplus) carry the same count.
  std::string out;
  ASSERT_EQ(Shell("ls -l " + Quote(M("")) + " | grep ' hard link$'", &out), 0);
  EXPECT_EQ(out.rfind("-rw-r--r-- 2 ", 0), 0u) << out;
  EXPECT_EQ(testsupport::ReadFileBytes(M("hard link")),
            testsupport::ReadFileBytes(M("Folder One/size 100000.bin")));
  EXPECT_EQ(vol_.Unmount(), 0) << vol_.DaemonErrors();
}

TEST_F(MountLinks, VolumeWithoutHardLinksReportsOneName) {
  ASSERT_NO_FATAL_FAILURE(MakeAndMount(Kind::kHfsPlus, "8M"));
  ASSERT_EQ(Shell("echo x > " + Quote(M("f")) + " && ln -s f " + Quote(M("s"))), 0);
  struct stat st {};
  ASSERT_EQ(stat(M("f").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  ASSERT_EQ(lstat(M("s").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_NE(Shell("ln " + Quote(M("f")) + " " + Quote(M("g"))), 0) << "the mount makes no hard links";
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

// Folder links (hfsplus-dirlinks, tests/data/dirlinks/make.sh) are folders
// through the mount: listed, entered and written into; removing one is
// refused as removing a file link is.
TEST_F(MountLinks, FolderLinksAreTheirFolders) {
  vol_.UseImage(testsupport::CopyFixture("hfsplus-dirlinks.img", dir_));
  std::string why;
  ASSERT_TRUE(vol_.Mount("", &why)) << why;
  struct stat st {};
  ASSERT_EQ(stat(M("Linked").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  std::string out;
  ASSERT_EQ(Shell("cd " + Quote(M("")) + " && find . | sort", &out), 0);
  EXPECT_EQ(out,
            ".\n./Linked\n./Linked/Sub\n./Linked/Sub/deep.txt\n./Linked/inside.txt\n./Other\n"
            "./Other/Second Link\n./Other/Second Link/note.txt\n./plain.txt\n");
  const std::vector<uint8_t> deep = testsupport::ReadFileBytes(M("Linked/Sub/deep.txt"));
  EXPECT_EQ(std::string(deep.begin(), deep.end()), "deeper down\n");
  ASSERT_EQ(Shell("echo written > " + Quote(M("Linked/fuse.txt"))), 0);
  EXPECT_EQ(rmdir(M("Linked").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  // Emptied through the link, the folder stays: only its link is refused.
  ASSERT_EQ(unlink(M("Other/Second Link/note.txt").c_str()), 0);
  EXPECT_EQ(rmdir(M("Other/Second Link").c_str()), -1);
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(stat(M("Other/Second Link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat(M("Linked/fuse.txt").c_str(), &st), 0);
  ASSERT_NO_FATAL_FAILURE(UnmountAndCheck());
}

// find ends on a volume whose folders link to each other: a link inside its
// own folder is a file, and the walk through two folders linking to each
// other stops where the driver's paths end (ENAMETOOLONG).
TEST_F(MountLinks, FindEndsOnLinkCycles) {
  vol_.UseImage(testsupport::CopyFixture("hfsplus-dirlinks-hostile.img", dir_));
  std::string why;
  ASSERT_TRUE(vol_.Mount("-o ro", &why)) << why;
  std::string out;
  EXPECT_NE(Shell("cd " + Quote(M("")) + " && find . -type f 2>&1", &out), 0);
  EXPECT_NE(out.find("./Linked/Again\n"), std::string::npos);
  EXPECT_EQ(out.find("./Linked/Again/"), std::string::npos);
  EXPECT_NE(out.find("File name too long"), std::string::npos);
  // Depth is bounded by the path length the caller side builds.
  size_t lines = 0, longest = 0;
  for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1, ++lines)
    longest = std::max(longest, end - at);
  EXPECT_LT(lines, 2000u);
  EXPECT_LT(longest, 1200u);
  EXPECT_EQ(vol_.Unmount(), 0) << vol_.DaemonErrors();
}

}  // namespace
}  // namespace fusetest
