// New names are stored as given or refused, through the quillfer command: a name
// the volume cannot hold unchanged makes nothing and says which character; HFS
// names are Mac Roman, as hfsutils reads them; put -r reports sources whose names
// the volume takes for one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::TempDir;

void ExpectFsckClean(const std::string& image) {
  if (!testsupport::HaveSharedTool("fsck_hfs")) GTEST_SKIP() << "../shared/tools/fsck_hfs not present";
  std::string out;
  EXPECT_EQ(RunCommand(testsupport::FsckCommand(image), &out), 0) << out;
}

class GivenNames : public ::testing::Test {
 protected:
  clitest::RunResult Run(const std::string& args) { return RunQuillfer(args, windir_.path()); }
  void Ok(const std::string& args) {
    const clitest::RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    EXPECT_EQ(r.err, "") << args;
  }
  std::string HostFile(const std::string& relative, const std::string& data) {
    const std::string path = src_ / relative;
    RunCommand("mkdir -p \"$(dirname " + Quote(path) + ")\"");
    testsupport::WriteFileBytes(path, std::vector<uint8_t>(data.begin(), data.end()));
    return path;
  }
  // hfsutils on the image (HOME and state kept in a folder of ours).
  std::string Hfs(const std::string& commands) {
    std::string out;
    const std::string script = "export HOME=" + Quote(dir_.path()) + "; hmount " + Quote(image_) +
                               " >/dev/null && (" + commands + "); s=$?; humount >/dev/null 2>&1; exit $s";
    EXPECT_EQ(RunCommand("sh -c " + Quote(script) + " 2>&1", &out), 0) << commands << "\n" << out;
    return out;
  }

  TempDir windir_;
  TempDir dir_;
  TempDir src_;
  std::string image_;
};

struct Refused {
  const char* what;
  std::string name;
  bool hfsOnly;        // HFS Plus takes it
  std::string reason;  // what the message says of the character
};

const std::vector<Refused> kRefused = {
    {"colon", "a:b", true, "':' (U+003A) is not allowed in names"},
    {"colon_extension", "x:y.txt", true, "':' (U+003A) is not allowed in names"},
    {"bar", "p|q", false, "'|' (U+007C) is not allowed in names"},
    {"star", "a*b", false, "'*' (U+002A) is not allowed in names"},
    {"trailing_dot", "trail.", false, "a name cannot end in '.' (U+002E)"},
    {"trailing_space", "space ", false, "a name cannot end in ' ' (U+0020)"},
    {"tab", "ta\tb", false, "U+0009 is a control character"},
    {"cyrillic", "\xD0\x9C\xD0\xB8\xD1\x80", true, "'\xD0\x9C' (U+041C) has no Mac Roman form"},
    {"s_caron", "\xC5\xA0koda", true, "'\xC5\xA0' (U+0160) has no Mac Roman form"},
};

// Every way of making a name: put, mkdir, touch and mv all refuse it, and the
// volume holds nothing but what was there.
TEST_F(GivenNames, RefusedByEveryCommandAndNothingMade) {
  const std::string file = HostFile("x", "data");
  for (const bool hfs : {true, false}) {
    SCOPED_TRACE(hfs ? "HFS" : "HFS Plus");
    image_ = dir_ / (hfs ? "hfs.img" : "plus.img");
    const std::string img = Quote(image_);
    Ok(std::string("format --size ") + (hfs ? "1440K " : "8M ") + img);
    Ok("put " + img + " " + Quote(file) + " /kept.txt");
    for (const Refused& c : kRefused) {
      if (!hfs && c.hfsOnly) continue;
      SCOPED_TRACE(c.what);
      const std::string target = Quote("/" + c.name);
      for (const std::string& command :
           {"put " + img + " " + Quote(file) + " " + target, "mkdir " + img + " " + target,
            "touch " + img + " " + target, "mv " + img + " /kept.txt " + target}) {
        const clitest::RunResult r = Run(command);
        EXPECT_EQ(r.status, 1) << command;
        EXPECT_NE(r.err.find("the name cannot be stored on this volume: " + c.reason), std::string::npos)
            << command << "\n"
            << r.err;
      }
    }
    const clitest::RunResult listing = Run("ls -a " + img + " /");
    EXPECT_EQ(listing.out, "kept.txt\n") << listing.err;
    ExpectFsckClean(image_);
  }
}

// HFS names are Mac Roman bytes, as every Mac shows them: accented names are made
// and renamed in Mac Roman, found again by the name they were made with, and
// hfsutils reads them back under it.
TEST_F(GivenNames, HfsAccentsStoredInMacRoman) {
  if (!HaveProgram("hls") || !HaveProgram("hcopy")) GTEST_SKIP() << "hfsutils not installed";
  image_ = dir_ / "hfs.img";
  const std::string img = Quote(image_);
  Ok("format --size 1440K " + img);
  const std::string tree = src_ / "Caf\xC3\xA9 cr\xC3\xA8me";
  HostFile("Caf\xC3\xA9 cr\xC3\xA8me/th\xC3\xA9.txt", "tea\n");
  Ok("put -r " + img + " " + Quote(tree) + " /");
  Ok("put " + img + " " + Quote(HostFile("x", "x\n")) + " /\xC3\xA9t\xC3\xA9.txt");
  Ok("mv " + img + " /\xC3\xA9t\xC3\xA9.txt /\xC3\xBC\xE2\x80\xA0.txt");  // ü and †, Mac Roman 0x9F 0xA0

  // Found by the names they were given; the last element in any case, as Windows
  // matches it.
  clitest::RunResult r = Run("cat " + img + " " + Quote("/Caf\xC3\xA9 cr\xC3\xA8me/th\xC3\xA9.txt"));
  EXPECT_EQ(r.out, "tea\n") << r.err;
  r = Run("cat " + img + " " + Quote("/Caf\xC3\xA9 cr\xC3\xA8me/TH\xC3\x89.TXT"));
  EXPECT_EQ(r.out, "tea\n") << r.err;
  r = Run("cat " + img + " " + Quote("/\xC3\xBC\xE2\x80\xA0.txt"));
  EXPECT_EQ(r.out, "x\n") << r.err;

  // hfsutils names the bytes: é 0x8E (\216), è 0x8F (\217), ü 0x9F (\237), † 0xA0 (\240).
  const std::string listing = Hfs("hls -b -R");
  EXPECT_NE(listing.find("Caf\\216\\ cr\\217me"), std::string::npos) << listing;
  EXPECT_NE(listing.find("th\\216.txt"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\\237\\240.txt"), std::string::npos) << listing;
  EXPECT_EQ(Hfs("hcopy -r \"$(printf ':Caf\\216 cr\\217me:th\\216.txt')\" -"), "tea\n");
  // The volume name too; a character Mac Roman lacks is refused, not stored as another.
  Ok("label " + img + " 'Caf\xC3\xA9'");
  EXPECT_EQ(Run("label " + img + " '\xC5\xA0koda'").status, 1);
  EXPECT_NE(Hfs("hvol").find("\"Caf\216\""), std::string::npos);
  ExpectFsckClean(image_);
}

// Index.html and index.html are one name on HFS Plus: the second is reported
// beside the first and not copied over it; so is a folder whose name repeats.
TEST_F(GivenNames, PutReportsNamesTheVolumeTakesForOne) {
  image_ = dir_ / "plus.img";
  const std::string img = Quote(image_);
  Ok("format --size 8M " + img);
  HostFile("site/Index.html", "first\n");
  HostFile("site/index.html", "second\n");
  HostFile("site/Docs/a", "a\n");
  HostFile("site/docs/b", "b\n");
  const clitest::RunResult r = Run("put -r " + img + " " + Quote(src_ / "site") + " /");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(src_ / "site/index.html" + ": has the same name on this volume as " +
                       (src_ / "site/Index.html")),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(src_ / "site/docs" + ": has the same name on this volume as " + (src_ / "site/Docs")),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Run("cat " + img + " /site/Index.html").out, "first\n");
  EXPECT_EQ(Run("ls -R " + img + " /site").out, "/site:\nDocs\nIndex.html\n\n/site/Docs:\na\n");
  if (HaveProgram("7zz")) {
    std::string out;
    RunCommand("7zz l -ba " + img + " 2>&1", &out);
    EXPECT_NE(out.find("site/Index.html"), std::string::npos) << out;
    EXPECT_EQ(out.find("site/index.html"), std::string::npos) << out;
    EXPECT_EQ(out.find("site/Docs/b"), std::string::npos) << out;
  }
  ExpectFsckClean(image_);
}

}  // namespace
