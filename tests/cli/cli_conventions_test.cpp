// The command as a newcomer uses it: usage and options, wildcards, several
// paths, standard output as DEST, copies that failed, images opened read-only.
// Copies are checked against the fixture manifest and 7zz's extraction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cli_test_support.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::Fixture;
using testsupport::TempDir;

const std::string kPlain = "hfsplus-plain";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Long names and SHA-256 of the visible files of a folder of the plain fixture whose
// names start with prefix, in the order ls shows them.
struct Expected {
  std::vector<std::string> names;
  std::map<std::string, std::string> sha;
  std::map<std::string, uint64_t> size;
};

Expected FilesStartingWith(const std::string& folder, const std::string& prefix) {
  Expected e;
  const auto manifest = clitest::LoadManifest(kPlain, {});
  for (const auto& entry : manifest.entries) {
    const std::string start = folder + "/" + prefix;
    if (entry.kind != "file" || entry.hiddenOnPath || entry.expectedPath.rfind(start, 0) != 0) continue;
    if (entry.expectedPath.find('/', folder.size() + 1) != std::string::npos) continue;
    const std::string name = entry.expectedPath.substr(folder.size() + 1);
    e.names.push_back(name);
    e.sha[name] = entry.sha256;
    e.size[name] = entry.size;
  }
  return e;
}

// Exactly one line "quillfer: ...", containing `part`.
void ExpectOneLineWith(const clitest::RunResult& r, int status, const std::string& part) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("quillfer: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

TEST(CliUsage, NoArgumentsIsAUsageError) {
  TempDir dir;
  const auto r = RunQuillfer("", dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err.rfind("usage: quillfer", 0), 0u) << r.err;
}

TEST(CliUsage, VersionAndHelp) {
  TempDir dir;
  const auto version = RunQuillfer("--version", dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("quillfer ", 0), 0u);
  for (const std::string command : {"info", "ls", "cat", "get"}) {
    SCOPED_TRACE(command);
    const auto help = RunQuillfer("help " + command, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: quillfer " + command, 0), 0u) << help.out;
    const auto flag = RunQuillfer(command + " --help", dir.path());
    EXPECT_EQ(flag.out, help.out);
  }
  EXPECT_EQ(RunQuillfer("help frobnicate", dir.path()).status, 2);
}

struct Refusal {
  const char* name;
  const char* args;  // IMAGE follows
  const char* why;
};

const Refusal kRefusals[] = {
    {"InfoRecursive", "info -R", "unknown option -R"},
    {"LsUnknownFlag", "ls -z", "unknown option -z"},
    {"CatLongListing", "cat -l", "unknown option -l"},
    {"GetHidden", "get -a", "unknown option -a"},
    {"InfoResourceForks", "info --resource-forks", "--resource-forks has no effect"},
    {"InfoTruncate", "info --truncate-long-names", "--truncate-long-names has no effect"},
    {"UnknownLongOption", "ls --long", "unknown option --long"},
    {"SectorSize4096", "ls --sector-size 4096", "supported sizes are 512 and 2048"},
    {"SectorSize1024", "ls --sector-size=1024", "supported sizes are 512 and 2048"},
    {"InfoTooMany", "info", "usage: quillfer info IMAGE"},  // with an extra operand below
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, IsOneUsageLine) {
  TempDir dir;
  std::string args = std::string(GetParam().args) + " " + Quote(Fixture(kPlain + ".img"));
  if (std::string(GetParam().name) == "InfoTooMany") args += " extra";
  ExpectOneLineWith(RunQuillfer(args, dir.path()), 2, GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(Options, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

TEST(CliRefusedVolumes, HintsWhatWouldWork) {
  TempDir dir;
  ExpectOneLineWith(RunQuillfer("ls " + Quote(Fixture("hybrid-cd.img")), dir.path()), 1,
                    "an Apple partition map with 2048-byte blocks: try --sector-size 2048");
  EXPECT_EQ(RunQuillfer("ls --sector-size 2048 " + Quote(Fixture("hybrid-cd.img")), dir.path()).status, 0);
  // Only while HFSX is refused: once it is read, the listing simply works.
  const auto hfsx = RunQuillfer("ls " + Quote(Fixture("hfsx.img")), dir.path());
  if (hfsx.status != 0) ExpectOneLineWith(hfsx, 1, "case-sensitive HFS Plus, HFSX");
}

TEST(CliImages, ErrorsNameTheImageOnceAndOtherFilesAreRefused) {
  TempDir dir;
  const std::string fifo = dir / "pipe.img";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A FIFO would block the open for ever.
  ExpectOneLineWith(RunQuillfer("ls " + Quote(fifo), dir.path(), 20), 1, "not an image file or disk device");
  const auto r = RunQuillfer("info /dev/null", dir.path(), 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillfer: /dev/null: not an image file or disk device\n");
}

// Reading commands open the image for reading only: they work on an image the
// user may not write, and never change one.
TEST(CliImages, ReadingCommandsOpenTheImageReadOnly) {
  TempDir dir;
  const std::string image = testsupport::CopyFixture(kPlain + ".img", dir);
  ASSERT_EQ(chmod(image.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string before = testsupport::Sha256Hex(testsupport::ReadFileBytes(image));
  // Root may write any file: run as an ordinary user then.
  std::string prefix;
  if (geteuid() == 0) {
    if (!testsupport::HaveProgram("setpriv")) GTEST_SKIP() << "running as root without setpriv";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  const std::string bin = Quote(std::string(QUILLFER_BIN_DIR) + "/quillfer");
  const std::string env = "env TZ=UTC QUILLFER_WINDIR=" + Quote(dir.path()) + " ";
  for (const std::string& args : {"info " + Quote(image), "ls -lR " + Quote(image),
                                  "cat " + Quote(image) + " '/Folder One/size 4096.bin'",
                                  "get " + Quote(image) + " '/Folder One/size 4096.bin' -"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(testsupport::RunCommand(prefix + env + bin + " " + args + " >/dev/null 2>&1"), 0);
  }
  EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFileBytes(image)), before);

  // The image is opened for reading only, not tried read-write first.
  if (testsupport::HaveProgram("strace")) {
    const std::string log = dir / "trace.txt";
    ASSERT_EQ(testsupport::RunCommand("strace -f -e trace=openat,open -o " + Quote(log) + " " + env +
                                      "ASAN_OPTIONS=detect_leaks=0 " + bin + " ls " + Quote(image) +
                                      " >/dev/null 2>&1"),
              0);
    std::ifstream in(log);
    int opens = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find(image) == std::string::npos) continue;
      ++opens;
      EXPECT_NE(line.find("O_RDONLY"), std::string::npos) << line;
      EXPECT_EQ(line.find("O_RDWR"), std::string::npos) << line;
    }
    EXPECT_GT(opens, 0);
  }

  // An image the user may not read: one line, naming it once.
  if (!prefix.empty() || geteuid() != 0) {
    ASSERT_EQ(chmod(image.c_str(), 0), 0);
    const std::string err = dir / "err.txt";
    testsupport::RunCommand(prefix + env + bin + " info " + Quote(image) + " 2>" + Quote(err));
    std::ifstream in(err);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "quillfer: " + image + ": Permission denied");
  }
}

TEST(CliWildcards, LsListsEveryMatch) {
  TempDir dir;
  const std::string image = Quote(Fixture(kPlain + ".img"));
  const Expected e = FilesStartingWith("/Folder One", "size 1");
  ASSERT_GT(e.names.size(), 3u);
  const auto r = RunQuillfer("ls " + image + " '/Folder One/size 1*'", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  auto listed = Lines(r.out);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()),
            std::set<std::string>(e.names.begin(), e.names.end()));
  // "*" alone is the root's listing; a backslash path works the same.
  const auto all = RunQuillfer("ls " + image + " '*'", dir.path());
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out, RunQuillfer("ls " + image, dir.path()).out);
  const auto question = RunQuillfer("ls " + image + " '\\Folder One\\size 409?.bin'", dir.path());
  EXPECT_EQ(question.status, 0) << question.err;
  for (const std::string name : {"size 4095.bin", "size 4096.bin", "size 4097.bin"})
    EXPECT_NE(question.out.find(name + "\n"), std::string::npos) << question.out;
  ExpectOneLineWith(RunQuillfer("cat " + image + " '/Folder One/zz*'", dir.path()), 1, "nothing matches");
}

// HFS names hold 31 characters, but a pattern is not a name: one longer than
// that still matches (only names without wildcards are cut to fit).
TEST(CliWildcards, HfsPatternsLongerThanANameStillMatch) {
  TempDir dir;
  const std::string image = Quote(Fixture("hfs-floppy.img"));
  const std::string pattern = "***S***e***c***t***o***r***5***1***1***";
  ASSERT_GT(pattern.size(), 31u);
  const auto r = RunQuillfer("ls " + image + " '/Documents/" + pattern + "'", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Sector 511\n");
}

TEST(CliWildcards, CatAndGetTakeEveryMatchAndSeveralPaths) {
  if (!testsupport::HaveProgram("7zz")) GTEST_SKIP() << "no 7zz";
  TempDir dir;
  const std::string image = Fixture(kPlain + ".img");
  // 7zz reports errors for the volume's links; the plain files come out whole.
  testsupport::RunCommand("7zz x -y -o" + Quote(dir / "7z") + " " + Quote(image) + " >/dev/null 2>&1");
  std::string folder7z;  // 7zz puts the volume under a folder of its name
  for (const auto& p : std::filesystem::recursive_directory_iterator(dir / "7z")) {
    if (p.is_directory() && p.path().filename() == "Folder One") folder7z = p.path();
  }
  ASSERT_FALSE(folder7z.empty());

  const Expected e = FilesStartingWith("/Folder One", "size 4");
  ASSERT_GE(e.names.size(), 2u);
  // cat: the matches in listing order, one after another.
  const auto listed = Lines(RunQuillfer("ls " + Quote(image) + " '/Folder One/size 4*'", dir.path()).out);
  std::vector<uint8_t> joined;
  for (const auto& name : listed) {
    const auto bytes = testsupport::ReadFileBytes(folder7z + "/" + name);
    joined.insert(joined.end(), bytes.begin(), bytes.end());
  }
  const auto cat = RunQuillfer("cat " + Quote(image) + " '/Folder One/size 4*'", dir.path());
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(testsupport::Sha256Hex(std::vector<uint8_t>(cat.out.begin(), cat.out.end())),
            testsupport::Sha256Hex(joined));

  // get: every match, plus a second path, into an existing folder.
  std::filesystem::create_directories(dir / "out");
  const auto get = RunQuillfer(
      "get " + Quote(image) + " '/Folder One/size 4*' '/Folder One/size 1.bin' " + Quote(dir / "out"),
      dir.path());
  EXPECT_EQ(get.status, 0) << get.err;
  std::set<std::string> copied;
  for (const auto& p : std::filesystem::directory_iterator(dir / "out")) copied.insert(p.path().filename());
  std::set<std::string> wanted(e.names.begin(), e.names.end());
  wanted.insert("size 1.bin");
  EXPECT_EQ(copied, wanted);
  for (const auto& name : e.names)
    EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFileBytes(dir / ("out/" + name))), e.sha.at(name))
        << name;

  // Several paths need a folder to go into.
  ExpectOneLineWith(
      RunQuillfer("get " + Quote(image) + " '/Folder One/size 4*' " + Quote(dir / "none"), dir.path()), 1,
      "not a folder");
  EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(CliGet, DashIsStandardOutput) {
  TempDir dir;
  const Expected e = FilesStartingWith("/Folder One", "size 65536");
  ASSERT_EQ(e.names.size(), 1u);
  const auto r =
      RunQuillfer("get " + Quote(Fixture(kPlain + ".img")) + " '/Folder One/size 65536.bin' -", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testsupport::Sha256Hex(std::vector<uint8_t>(r.out.begin(), r.out.end())), e.sha.at(e.names[0]));
  ExpectOneLineWith(RunQuillfer("get " + Quote(Fixture(kPlain + ".img")) + " '/Folder One' -", dir.path()), 1,
                    "is a folder");
}

// On a cut image every file whose data lies past the cut fails: it is named in
// an error line and no copy of it is left; every copy left is whole.
TEST(CliGet, FailedCopiesAreRemoved) {
  TempDir dir;
  const auto whole = testsupport::ReadFileBytes(Fixture(kPlain + ".img"));
  const std::string image = dir / "cut.img";
  testsupport::WriteFileBytes(image, std::vector<uint8_t>(whole.begin(), whole.begin() + (3u << 20)));
  const auto r = RunQuillfer("get -r " + Quote(image) + " / " + Quote(dir / "out"), dir.path());
  EXPECT_EQ(r.status, 1);
  const auto errors = Lines(r.err);
  ASSERT_FALSE(errors.empty());
  for (const auto& line : errors) {
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind("quillfer: /", 0), 0u);
    const std::string path = line.substr(10, line.find(": ", 10) - 10);
    EXPECT_NE(line.find("copy removed"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / ("out" + path)));
  }
  const auto manifest = clitest::LoadManifest(kPlain, {});
  size_t checked = 0;
  for (const auto& entry : manifest.entries) {
    if (entry.kind != "file") continue;
    const std::string copy = dir / ("out" + entry.expectedPath);
    if (!std::filesystem::exists(copy)) continue;
    EXPECT_EQ(testsupport::Sha256Hex(testsupport::ReadFileBytes(copy)), entry.sha256) << entry.expectedPath;
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// Both names of the plain fixture's hard-linked file read its data (cnid 41 in the
// manifest); a link whose file number leads nowhere reads as the empty link
// record it is, with its own codes, and nothing fails.
TEST(CliHardLinks, BrokenLinkReadsAsItself) {
  TempDir dir;
  const std::string image = testsupport::CopyFixture(kPlain + ".img", dir);
  std::vector<uint8_t> bytes = testsupport::ReadFileBytes(image);
  // Link records: Finder type and creator 'hlnk' 'hfs+' at 48 of the record,
  // the BSD special field (the file number) at 44.
  const std::string codes = "hlnkhfs+";
  size_t patched = 0;
  for (auto it = bytes.begin();
       (it = std::search(it, bytes.end(), codes.begin(), codes.end())) != bytes.end(); ++it) {
    const size_t at = static_cast<size_t>(it - bytes.begin()) - 4;
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = 0x7F;
    ++patched;
  }
  ASSERT_EQ(patched, 2u);
  testsupport::WriteFileBytes(image, bytes);
  const auto listed = RunQuillfer("ls -l " + Quote(image) + " /", dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto line = listed.out.substr(listed.out.find("HARDLINK"));
  EXPECT_NE(line.substr(0, line.find('\n')).find("hlnk"), std::string::npos) << listed.out;
  const auto read = RunQuillfer("cat " + Quote(image) + " '/hard link'", dir.path());
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "");
}

// Deleting one name of a hard-linked file is refused: the file counts its names.
TEST(CliHardLinks, DeletingALinkIsRefusedAndChangesNothing) {
  TempDir dir;
  const std::string image = testsupport::CopyFixture(kPlain + ".img", dir);
  const std::vector<uint8_t> before = testsupport::ReadFileBytes(image);
  const auto r = RunQuillfer("rm " + Quote(image) + " '/hard link'", dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("hard link"), std::string::npos) << r.err;
  const auto read = RunQuillfer("cat " + Quote(image) + " '/hard link'", dir.path());
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(testsupport::Sha256Hex(std::vector<uint8_t>(read.out.begin(), read.out.end())),
            "dbda6b55a8c4fef8a9c3ac20bb9292946480ce7045e0db9d924051ac30d8523a");
  const std::vector<uint8_t> after = testsupport::ReadFileBytes(image);
  // Only the volume header's mount marks may differ; the catalog is untouched.
  size_t differing = 0;
  for (size_t i = 0; i < before.size() && i < after.size(); ++i) differing += before[i] != after[i];
  EXPECT_LT(differing, 64u);
}

}  // namespace
