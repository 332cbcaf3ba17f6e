// Hard links through the mount: a file with several names on HFS Plus reports
// how many as its link count, as the kernel's own hfsplus driver saw them when
// it made the fixture (its manifest lists each name with the file's number);
// every other file has one name, and both names read the same data.
#include <sys/stat.h>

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

}  // namespace
}  // namespace fusetest
