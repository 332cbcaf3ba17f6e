// The quillfer command end to end on every fixture the driver mounts: listings,
// copies, resource forks, type and creator, and volume facts, each checked
// against the fixture's manifest.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "cli_test_support.h"
#include "support/test_support.h"

namespace {

using clitest::Link;
using clitest::Manifest;
using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::Fixture;
using testsupport::TempDir;

struct FixtureCase {
  const char* image;
  const char* options;
  const char* format;  // as `info` names it
};

const FixtureCase kFixtures[] = {
    {"hfs-floppy", "--floppy", "HFS"},
    {"hfs-apm-hd", "", "HFS"},
    {"hfsplus-plain", "", "HFS+"},
    {"hfsplus-bigdir", "", "HFS+"},
    {"hfsplus-fragmented", "", "HFS+"},
    {"hfsplus-wrapper", "", "HFS+ in an HFS wrapper"},
    {"hfsplus-journaled", "", "HFS+"},
    {"hfsplus-cd-noiso", "--sector-size 2048", "HFS+"},
    {"hybrid-cd", "--sector-size 2048", "HFS+"},
};

// Links that touch the fixtures: a Both link, a Mac-to-PC link, and a PC-to-Mac
// link that must not rename anything in a listing.
const std::vector<Link> kLinks = {
    {".TXT", "ttxt", "TEXT", 2},
    {".PCT", "8BIM", "PICT", 0},
    {".BIN", "KRNL", "BINA", 1},
};

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  std::string Args(const std::string& command, const std::string& rest = std::string()) const {
    std::string args =
        command + " " + GetParam().options + " " + Quote(Fixture(std::string(GetParam().image) + ".img"));
    if (!rest.empty()) args += " " + rest;
    return args;
  }
  // Without the entries Mac OS keeps out of sight, as the driver does: the journal
  // files in the root of a journaled HFS+ volume.
  Manifest Load(const std::vector<Link>& links = {}) const {
    Manifest m = clitest::LoadManifest(GetParam().image, links);
    if (m.fs == "hfsplus") {
      std::erase_if(m.entries, [](const clitest::ManifestEntry& e) {
        return e.path == "/.journal" || e.path == "/.journal_info_block" || e.path == ".journal" ||
               e.path == ".journal_info_block";
      });
    }
    return m;
  }
};

std::set<std::string> ExpectedPaths(const Manifest& m, bool includeHidden) {
  std::set<std::string> paths;
  for (const auto& e : m.entries) {
    if (e.kind != "unreachable" && (includeHidden || !e.hiddenOnPath)) paths.insert(e.expectedPath);
  }
  return paths;
}

// The listed paths, less one for each name the manifest could not show (it
// must be there, starting as far as the manifest shows it).
std::set<std::string> ListedPaths(const std::string& output, const Manifest& m) {
  const auto lines = clitest::RecursiveListingPaths(output);
  std::set<std::string> paths(lines.begin(), lines.end());
  for (const auto& e : m.entries) {
    if (e.kind != "unreachable") continue;
    auto it = std::find_if(paths.begin(), paths.end(), [&](const std::string& p) {
      return p.rfind(e.unreachablePrefix, 0) == 0 && p != e.expectedPath;
    });
    EXPECT_NE(it, paths.end()) << e.unreachablePrefix;
    if (it != paths.end()) paths.erase(it);
  }
  return paths;
}

bool ContentChecked(const clitest::ManifestEntry& e) {
  // Symbolic links and unreachable names carry no data hash in the manifest;
  // hard links read as the file they stand for, as the kernel shows them.
  return e.kind == "file";
}

TEST_P(FixtureTest, RecursiveListingShowsEveryLongName) {
  TempDir windir;
  const Manifest m = Load();
  auto visible = RunQuillfer(Args("ls -R"), windir.path());
  ASSERT_EQ(visible.status, 0) << visible.err;
  EXPECT_EQ(ListedPaths(visible.out, m), ExpectedPaths(m, false));
  auto all = RunQuillfer(Args("ls -R -a"), windir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(ListedPaths(all.out, m), ExpectedPaths(m, true));
  EXPECT_EQ(all.err, "");
}

TEST_P(FixtureTest, ExtensionMapRenamesTypedFiles) {
  TempDir windir;
  clitest::WriteMapFile(windir.path(), kLinks, 0);
  const Manifest m = Load(kLinks);
  auto all = RunQuillfer(Args("ls -Ra"), windir.path());
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(ListedPaths(all.out, m), ExpectedPaths(m, true));
}

TEST_P(FixtureTest, GetCopiesEveryDataForkWithItsTime) {
  TempDir windir;
  TempDir out;
  const std::string dest = out / "copy";
  const Manifest m = Load();
  auto r = RunQuillfer(Args("get -r", "/ " + Quote(dest)), windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& e : m.entries) {
    if (e.kind == "unreachable") continue;
    const std::string host = dest + e.expectedPath;
    struct stat st {};
    ASSERT_EQ(lstat(host.c_str(), &st), 0) << host;
    if (e.kind == "dir") {
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << host;
      continue;
    }
    ASSERT_TRUE(S_ISREG(st.st_mode)) << host;
    if (!ContentChecked(e)) continue;
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), e.size) << host;
    EXPECT_EQ(clitest::Sha256OfFile(host), e.sha256) << host;
    // DOS times have two-second steps.
    EXPECT_LE(std::abs(static_cast<int64_t>(st.st_mtime) - e.mtime), 1) << host;
  }
}

TEST_P(FixtureTest, ResourceForksAppearInThePseudoFolder) {
  TempDir windir;
  TempDir out;
  const std::string dest = out / "copy";
  const Manifest m = Load();
  auto top = RunQuillfer(Args("--resource-forks ls"), windir.path());
  ASSERT_EQ(top.status, 0) << top.err;
  EXPECT_EQ(top.out.substr(0, top.out.find('\n')), "Resource fork directory");

  auto r = RunQuillfer(Args("--resource-forks get -r", "/ " + Quote(dest)), windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& e : m.entries) {
    if (!ContentChecked(e)) continue;
    const size_t slash = e.expectedPath.rfind('/');
    const std::string host =
        dest + e.expectedPath.substr(0, slash) + "/Resource fork directory" + e.expectedPath.substr(slash);
    struct stat st {};
    ASSERT_EQ(lstat(host.c_str(), &st), 0) << host;
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), e.rsrcSize) << host;
    EXPECT_EQ(clitest::Sha256OfFile(host), e.rsrcSha256) << host;
  }
  // Without the option the pseudo folder is gone again.
  auto plain = RunQuillfer(Args("ls", Quote("/Resource fork directory")), windir.path());
  EXPECT_EQ(plain.status, 1);
}

// Characters start to start+length of a listing line: columns count characters,
// as 8.3 names may hold non-ASCII letters.
std::string Column(const std::string& line, size_t start, size_t length) {
  size_t at = 0;
  auto advance = [&](size_t n) {
    for (; at < line.size() && n > 0; --n) {
      ++at;
      while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80) ++at;
    }
  };
  advance(start);
  const size_t from = at;
  advance(length);
  return line.substr(from, at - from);
}

TEST_P(FixtureTest, LongListingShowsTypeAndCreator) {
  TempDir windir;
  const Manifest m = Load();
  auto r = RunQuillfer(Args("ls -lRa"), windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Columns: attributes, size, date and time, short name, type, creator, name.
  std::map<std::string, std::pair<std::string, std::string>> codes;
  std::map<std::string, uint64_t> sizes;
  std::istringstream in(r.out);
  std::string line;
  std::string folder;
  auto trim = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
  };
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '/' && line.back() == ':') {
      folder = line == "/:" ? "" : line.substr(0, line.size() - 1);
      continue;
    }
    auto column = [&line](size_t start, size_t length) { return Column(line, start, length); };
    ASSERT_GT(line.size(), 68u) << line;
    const std::string path = folder + "/" + column(68, std::string::npos);
    codes[path] = {trim(column(46, 10)), trim(column(57, 10))};
    sizes[path] = std::stoull(column(5, 10));
  }
  for (const auto& e : m.entries) {
    if (e.kind == "unreachable") continue;
    ASSERT_TRUE(codes.count(e.expectedPath)) << e.expectedPath;
    if (e.kind == "dir") {
      EXPECT_EQ(codes[e.expectedPath], std::make_pair(std::string(), std::string())) << e.expectedPath;
      continue;
    }
    // A hard link shows the codes of the file it stands for, as the kernel does.
    if (e.kind == "symlink") continue;
    EXPECT_EQ(codes[e.expectedPath].first, trim(e.type)) << e.expectedPath;
    EXPECT_EQ(codes[e.expectedPath].second, trim(e.creator)) << e.expectedPath;
    if (ContentChecked(e)) {
      EXPECT_EQ(sizes[e.expectedPath], e.size) << e.expectedPath;
    }
  }
}

// Every file reads the same bytes by the path of its 8.3 names as by its long
// path: the command sends an 8.3 element without the long-name mark, as IFSMgr
// does, and the driver then matches short names only.
TEST_P(FixtureTest, ShortPathsReadWhatLongPathsRead) {
  TempDir windir;
  auto r = RunQuillfer(Args("ls -lRa"), windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> shortPaths = {{"", ""}};
  std::string longArgs, shortArgs;
  size_t files = 0;
  size_t dosNames = 0;
  std::istringstream in(r.out);
  std::string line;
  std::string folder;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '/' && line.back() == ':') {
      folder = line == "/:" ? "" : line.substr(0, line.size() - 1);
      continue;
    }
    ASSERT_GT(line.size(), 68u) << line;
    std::string shortName = Column(line, 33, 12);
    while (!shortName.empty() && shortName.back() == ' ') shortName.pop_back();
    const std::string longPath = folder + "/" + Column(line, 68, std::string::npos);
    ASSERT_TRUE(shortPaths.count(folder)) << folder;
    const std::string shortPath = shortPaths[folder] + "/" + shortName;
    shortPaths[longPath] = shortPath;
    if (line[0] == 'd') continue;
    ++files;
    if (std::all_of(shortName.begin(), shortName.end(), [](char c) { return c > ' ' && c < 0x7F; }))
      ++dosNames;
    longArgs += " " + Quote(longPath);
    shortArgs += " " + Quote(shortPath);
  }
  ASSERT_GT(files, 0u);
  EXPECT_GT(dosNames, 0u);
  const auto byLong = RunQuillfer(Args("cat", longArgs), windir.path());
  const auto byShort = RunQuillfer(Args("cat", shortArgs), windir.path());
  ASSERT_EQ(byLong.status, 0) << byLong.err;
  ASSERT_EQ(byShort.status, 0) << byShort.err;
  EXPECT_EQ(byShort.out.size(), byLong.out.size());
  EXPECT_TRUE(byShort.out == byLong.out);
}

TEST_P(FixtureTest, CatWritesTheLargestFile) {
  TempDir windir;
  const Manifest m = Load();
  const clitest::ManifestEntry* largest = nullptr;
  for (const auto& e : m.entries) {
    if (ContentChecked(e) && (largest == nullptr || e.size > largest->size)) largest = &e;
  }
  ASSERT_NE(largest, nullptr);
  auto r = RunQuillfer(Args("cat", Quote(largest->expectedPath)), windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(clitest::Sha256OfBytes(std::vector<uint8_t>(r.out.begin(), r.out.end())), largest->sha256);
}

TEST_P(FixtureTest, InfoNamesFormatVolumeAndSizes) {
  TempDir windir;
  const Manifest m = Load();
  auto r = RunQuillfer(Args("info"), windir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> fields;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    fields[line.substr(0, colon)] = value;
  }
  EXPECT_EQ(fields["Format"], GetParam().format);
  EXPECT_EQ(fields["Signature"], std::string(GetParam().format) == "HFS" ? "BD (0x4244)" : "H+ (0x482B)");
  if (std::string(GetParam().image) == "hfs-floppy") {
    // As hfsutils' hvol shows them; HFS keeps local time, so no zone applies. The odd
    // second survives: the dates do not pass through DOS form.
    EXPECT_EQ(fields["Created"], "2026-12-13 18:43:34");
    EXPECT_EQ(fields["Modified"], "2024-01-01 00:00:07");
  }
  // The fixtures' volume names are plain ASCII, shown unchanged.
  EXPECT_EQ(fields["Volume name"], m.volumeName);
  EXPECT_EQ(fields["Allocation block"], std::to_string(m.blockSize) + " bytes");
  EXPECT_NE(fields["Total space"].find(", " + std::to_string(m.totalBlocks) + " blocks"), std::string::npos)
      << fields["Total space"];
  if (std::string(GetParam().format) != "HFS+ in an HFS wrapper") {
    EXPECT_NE(fields["Starts at"].find("block " + std::to_string(m.partitionStart) + " "), std::string::npos)
        << fields["Starts at"];
  }
  // The two CD images carry a software-locked volume.
  const std::string image = GetParam().image;
  const bool locked = image == "hybrid-cd" || image == "hfsplus-cd-noiso";
  EXPECT_EQ(fields["Write-protected"], locked ? "yes (volume locked)" : "no");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(kFixtures),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           std::string name = info.param.image;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
