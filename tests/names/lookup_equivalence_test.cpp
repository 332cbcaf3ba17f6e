// Lookups by key against the folder walk they stand in for: every entry of every
// fixture, and of folders full of names that collide once shown on Windows, is
// looked up by its long name, by its short name and by names no entry has, once
// the fast way and once with every lookup walking its folder; the answers must
// agree field by field. The same after creates, deletes and renames, where the
// folders' names are kept up to date rather than made again.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "format/result.h"
#include "path/folder_names.h"
#include "support/fsck.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "typemap/ext_map.h"
#include "win9x/cpu.h"
#include "win9x/ifs_path.h"
#include "win9x/ifs_volume.h"

namespace {

using namespace win9x;
using testsupport::Fixture;
using testsupport::TempDir;

constexpr uint32_t kEverything = kAttrHidden | kAttrSystem | kAttrDirectory | kAttrLongNameSearch;

std::string Describe(int32_t result, const FindEntry& e) {
  std::ostringstream out;
  out << result;
  if (result == 0)
    out << " attr " << e.attributes << " size " << e.size << " written " << e.lastWriteTime << " long '"
        << Utf16ToUtf8(e.longName) << "' short '" << Utf16ToUtf8(e.shortName) << "'";
  return out.str();
}

std::string PathText(const VolumePath& path) {
  std::string text;
  for (const std::u16string& element : path) text += "/" + Utf16ToUtf8(element);
  return text;
}

// Every folder listed, and every entry looked up by its long name, by its short
// name, upper-cased and by a name next to it that no entry has: one line each.
void Snapshot(IfsVolume& volume, const VolumePath& folder, std::vector<std::string>* lines, int depth = 0) {
  std::vector<FindEntry> entries;
  const int32_t listed = IfsListFolder(volume, folder, kEverything, [&](const FindEntry& e) {
    entries.push_back(e);
    return true;
  });
  lines->push_back("list " + PathText(folder) + " " + std::to_string(listed));
  for (const FindEntry& e : entries) {
    lines->push_back("  entry " + Describe(0, e));
    std::u16string upper = e.longName;
    for (char16_t& c : upper)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
    for (const std::u16string& name :
         {e.longName, e.shortName, upper, e.longName + u"x", u"x" + e.longName}) {
      if (name.empty()) continue;
      VolumePath path = folder;
      path.push_back(name);
      FindEntry found;
      const int32_t r = IfsStat(volume, path, &found);
      lines->push_back("  stat " + PathText(path) + " " + Describe(r, found));
    }
    if (e.isDirectory() && !e.longName.empty() && depth < 4) {
      VolumePath inner = folder;
      inner.push_back(e.longName);
      Snapshot(volume, inner, lines, depth + 1);
    }
  }
}

std::vector<std::string> Take(IfsVolume& volume, bool walk) {
  {
    CpuHold cpu;
    DropFolderNames();
  }
  g_lookupsWalkFolders = walk;
  std::vector<std::string> lines;
  Snapshot(volume, {}, &lines);
  g_lookupsWalkFolders = false;
  return lines;
}

// The fast answers, with whatever names the driver kept, against the walk's.
void ExpectSameAnswers(IfsVolume& volume, const std::string& when) {
  SCOPED_TRACE(when);
  std::vector<std::string> fast;
  Snapshot(volume, {}, &fast);
  const std::vector<std::string> walked = Take(volume, true);
  ASSERT_EQ(fast.size(), walked.size());
  for (size_t i = 0; i < fast.size(); ++i) EXPECT_EQ(fast[i], walked[i]);
}

class LookupEquivalenceTest : public testsupport::LoadedDriverTest {
 protected:
  void SetUp() override {
    LoadedDriverTest::SetUp();
    ASSERT_TRUE(EnsureDriverLoaded());
  }
  void TearDown() override {
    g_lookupsWalkFolders = false;
    if (volume_.mounted) (void)IfsDisconnect(&volume_);
    LoadedDriverTest::TearDown();
  }
  bool Mount(const std::string& image, bool readOnly, uint32_t sectorSize = 0) {
    DriveOptions options;
    options.sectorSize = sectorSize;
    options.readOnly = readOnly;
    std::string error;
    const int drive = AttachImage(image, options, &error);
    return drive >= 0 && IfsMount(drive, &volume_) == 0;
  }
  IfsVolume volume_;
};

class FixtureLookupTest : public LookupEquivalenceTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FixtureLookupTest, KeyedLookupsAnswerAsTheWalk) {
  const std::string name = GetParam();
  ASSERT_TRUE(
      Mount(Fixture(name + ".img"), true, name == "hybrid-cd" || name == "hfsplus-cd-noiso" ? 2048 : 0));
  // Once with names made fresh, once with the names the first pass kept.
  const std::vector<std::string> first = Take(volume_, false);
  const std::vector<std::string> walked = Take(volume_, true);
  EXPECT_GT(first.size(), 2u);  // the root listed and some entry looked up
  ASSERT_EQ(first.size(), walked.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], walked[i]);
  ExpectSameAnswers(volume_, "names kept");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureLookupTest,
                         ::testing::Values("hfs-collide", "hfs-floppy", "hfs-dates", "hfs-apm-hd",
                                           "hfsplus-names", "hfsplus-plain", "hfsplus-journaled", "hfsx",
                                           "hfsplus-wrapper", "hybrid-cd", "hfsplus-cd-noiso",
                                           "hfsplus-fragmented"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// An HFS volume whose folder holds names that collide on Windows, made by hfsutils:
// characters Windows refuses, trailing dots and spaces, typed TEXT files beside
// real ".TXT" names, names long enough to be cut, in runs that share one basis.
std::string CollidingHfsVolume(const TempDir& dir) {
  const std::string image = dir / "collide.img";
  testsupport::WriteFileBytes(image, std::vector<uint8_t>(1440 * 1024, 0));
  testsupport::WriteFileBytes(dir / "data", std::vector<uint8_t>(3, 'x'));
  std::string script = "cd '" + dir.path() + "' && export HOME='" + dir.path() +
                       "' && hformat -l Collide collide.img && hmount collide.img && hmkdir Names";
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    for (const char* stem : {"a*b", "a/b", "a_b", "a?b", "a\"b"}) names.push_back(std::string(stem) + n);
    names.push_back("Report" + n);
    names.push_back("Report" + n + ".");
    names.push_back("Report" + n + ".TXT");
    names.push_back("Report" + n + " ");
    names.push_back("ThirtyOneCharacterNameABCDEF" + n + "GH");
  }
  for (const std::string& name : names) {
    script += " && hcopy -r data ':Names:" + name + "'";
    if (name.rfind("Report", 0) == 0 || name.rfind("Thirty", 0) == 0)
      script += " && hattrib -t TEXT ':Names:" + name + "'";
  }
  script += " && humount";
  if (testsupport::RunCommand("(" + script + ") >/dev/null 2>&1") != 0) return "";
  return image;
}

// Apple's checker finds the volume sound; last in a test, as it may skip.
void ExpectConsistent(const std::string& image) {
  testsupport::ExpectFsckClean(image);
}

TEST_F(LookupEquivalenceTest, CollidingNamesAnswerAsTheWalkAlsoAfterChanges) {
  if (!testsupport::HaveProgram("hformat") || !testsupport::HaveProgram("hcopy"))
    GTEST_SKIP() << "hfsutils not installed";
  g_extMap.options = 0;
  TempDir dir;
  const std::string image = CollidingHfsVolume(dir);
  ASSERT_FALSE(image.empty()) << "hfsutils could not make the volume";
  // hcopy leaves reserved catalog fields set, which fsck_hfs reports: set
  // aside; beyond that the driver must add nothing to what the checker finds
  // on the volume as made.
  const testsupport::FsckOptions hfsutils{0, 0, true};
  const testsupport::FsckRun made = testsupport::RunFsck(image, hfsutils);
  ASSERT_TRUE(Mount(image, false));
  ExpectSameAnswers(volume_, "as made");

  const VolumePath names = {u"Names"};
  auto in = [&](const std::u16string& name) {
    VolumePath path = names;
    path.push_back(name);
    return path;
  };
  auto create = [&](const std::u16string& name) {
    IfsFile file;
    const int32_t r = IfsOpen(volume_, in(name), kActionCreateNew, kAccessReadWrite, &file);
    if (r == 0) IfsClose(file);
    return r;
  };
  // Names that take nothing from anyone, then names that collide with entries
  // before and after them in catalog order; each step's own answer as well.
  struct Step {
    const char* what;
    int32_t expected;
    std::function<int32_t()> run;
  };
  const std::vector<Step> steps = {
      {"create a fresh name", 0, [&] { return create(u"zz new file.dat"); }},
      {"create a fresh name first in order", 0, [&] { return create(u"0 first.dat"); }},
      {"create a name an entry's tail was made from", 0, [&] { return create(u"a_b0~1"); }},
      {"create the name a typed text file shows as", kErrFileExists, [&] { return create(u"REPORT1.TXT"); }},
      {"create a short name's twin", 0, [&] { return create(u"A_B1~1"); }},
      {"create a cut name's short twin", 0, [&] { return create(u"THIRT~1.TXT"); }},
      {"make a folder", 0, [&] { return IfsMakeFolder(volume_, in(u"New Folder")); }},
      {"delete a fresh file", 0, [&] { return IfsDelete(volume_, in(u"zz new file.dat")); }},
      {"delete a colliding entry", 0, [&] { return IfsDelete(volume_, in(u"a_b0")); }},
      {"rename onto an entry's name", kErrAccessDenied,
       [&] { return IfsRename(volume_, in(u"0 first.dat"), in(u"a_b2")); }},
      {"rename within the folder", 0, [&] { return IfsRename(volume_, in(u"0 first.dat"), in(u"a_b9")); }},
      {"rename into another folder", 0, [&] { return IfsRename(volume_, in(u"Report3"), {u"moved.txt"}); }},
      {"remove a folder", 0, [&] { return IfsRemoveFolder(volume_, in(u"New Folder")); }},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.run(), step.expected) << step.what;
    ExpectSameAnswers(volume_, step.what);
  }
  ASSERT_EQ(IfsDisconnect(&volume_), 0);
  volume_ = IfsVolume{};
  if (!testsupport::HaveFsck()) GTEST_SKIP() << testsupport::kNoFsck;
  const testsupport::FsckRun after = testsupport::RunFsck(image, hfsutils);
  if (made.Clean()) {
    EXPECT_TRUE(after.Clean()) << after.output;
  } else {
    const std::set<std::string> before(made.problems.begin(), made.problems.end());
    for (const std::string& problem : after.problems) EXPECT_TRUE(before.count(problem) != 0) << problem;
  }
}

// Creates and deletes in a folder whose names are all free: the kept names
// follow each change; the answers stay those of names made afresh.
TEST_F(LookupEquivalenceTest, KeptNamesFollowCreatesAndDeletes) {
  TempDir dir;
  const std::string image = testsupport::CopyFixture("hfsplus-plain.img", dir);
  ASSERT_TRUE(Mount(image, false));
  ASSERT_EQ(IfsMakeFolder(volume_, {u"Many"}), 0);
  auto name = [](int i) { return u"file " + Utf8ToUtf16(std::to_string(i * 7 % 60)) + u".txt"; };
  for (int i = 0; i < 60; ++i) {
    IfsFile file;
    ASSERT_EQ(IfsOpen(volume_, {u"Many", name(i)}, kActionCreateNew, kAccessReadWrite, &file), 0);
    IfsClose(file);
    if (i % 3 == 2) {
      ASSERT_EQ(IfsDelete(volume_, {u"Many", name(i - 2)}), 0);
    }
  }
  ExpectSameAnswers(volume_, "after creates and deletes");
  ASSERT_EQ(IfsDisconnect(&volume_), 0);
  volume_ = IfsVolume{};
  ExpectConsistent(image);
}

}  // namespace
