// quillfer mv, attrib and settype: round trips on HFS (read back with hfsutils)
// and HFS Plus (read back with 7zz and fshfsinfo), the refusals and their
// messages, and Apple's checker after every change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_test_support.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::RunCommand;
using testsupport::TempDir;

// Runs quillfer mv, attrib and settype on throwaway disk images and reads the results back with
// other programs, so that a mistake shared by quillfer's own reading and writing would still show.
// HFS images are built afresh with hfsutils, HFS Plus ones are copied from a fixture. Either step
// has to come first, because it sets image_, which the commands, the listings and the checker then
// work on. Tests that change a volume end with Apple's checker.
class CliNamespaceTest : public ::testing::Test {
 protected:
  // An HFS floppy: hformat, folders by hmkdir, text files by hcopy -t (TEXT/UNIX).
  bool MakeHfs() {
    // False means only that hfsutils are missing, and the caller skips the test. A step that fails
    // later is reported as a failure, yet the function still returns true.
    if (!testsupport::HaveProgram("hformat")) return false;
    image_ = dir_ / "hfs.img";
    const std::string text = dir_ / "text";
    testsupport::WriteFileBytes(text, std::vector<uint8_t>{'h', 'i', '\n'});
    // hfsutils remember the mounted volume in a file under HOME, so HOME points into the test's
    // own folder to keep tests and the user's own mounts apart. The steps are joined with &&, so
    // the script's status covers them all. A leading colon makes a path relative to the current
    // folder, here the root.
    std::string script = "export HOME=" + Quote(dir_.path()) + " && truncate -s 1440k " + Quote(image_) +
                         " && hformat -l Vol " + Quote(image_) + " >/dev/null && hmount " + Quote(image_) +
                         " >/dev/null && hmkdir :Docs && hmkdir :Docs:Sub";
    for (const char* name : {":readme.txt", ":A.TXT", ":B.TXT", ":Docs:F.TXT", ":Notes"}) {
      script += " && hcopy -t " + Quote(text) + " '" + name + "'";
    }
    script += " && humount";
    EXPECT_EQ(RunCommand(script), 0) << script;
    madeByHfsutils_ = true;
    return true;
  }
  void CopyHfsPlus() { image_ = testsupport::CopyFixture("hfsplus-plain.img", dir_); }

  clitest::RunResult Q(const std::string& args) { return RunQuillfer(args, windir_.path()); }

  // Mounts, lists and unmounts in one shell. The semicolon lets humount run even when hls fails,
  // and the status is not looked at, so a failure shows only in the text returned.
  std::string Hls(const std::string& args) {
    std::string out;
    RunCommand("export HOME=" + Quote(dir_.path()) + " && hmount " + Quote(image_) + " >/dev/null && hls " +
                   args + "; humount >/dev/null",
               &out);
    return out;
  }

  // hfsutils write file records whose reserved fields Apple's checker flags;
  // on their volumes that is the only complaint allowed.
  void ExpectCheckerClean() { testsupport::ExpectFsckClean(image_, {0, 0, madeByHfsutils_}); }

  TempDir dir_;
  TempDir windir_;
  std::string image_;
  // Only MakeHfs sets this. A copied HFS Plus image leaves it false, and the checker is then given
  // no allowance.
  bool madeByHfsutils_ = false;
};

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave just the helper and the test would run on without an image.
#define NEED_HFS() \
  if (!MakeHfs()) GTEST_SKIP() << "hfsutils not installed"

TEST_F(CliNamespaceTest, MvRenamesMovesAndMovesIntoFoldersOnHfs) {
  NEED_HFS();
  // The two names differ only in case and are the same name to HFS, so the entry must not be
  // refused as its own existing destination.
  clitest::RunResult r = Q("mv " + Quote(image_) + " /readme.txt /README.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Q("mv " + Quote(image_) + " /A.TXT /Docs/Sub/Moved.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  // An existing folder as DEST receives every SRC under its own name.
  r = Q("mv " + Quote(image_) + " /B.TXT /Notes /Docs");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string out = Hls("-R :");
  EXPECT_NE(out.find("README.TXT"), std::string::npos) << out;
  EXPECT_EQ(out.find("readme.txt"), std::string::npos) << out;
  EXPECT_NE(out.find(":Docs:Sub:\nMoved.TXT"), std::string::npos) << out;
  // The heading and the names are matched as one block, so an entry missing from Docs, or a stray
  // one between these, fails.
  EXPECT_NE(out.find(":Docs:\nB.TXT\nF.TXT\nNotes\nSub\n"), std::string::npos) << out;
  ExpectCheckerClean();
}

// The operands go onto the command line unquoted, so one string can hold several paths but no path
// with a space. The name becomes part of the test's name and must keep to letters, digits and
// underscores.
struct MvRefusal {
  const char* name;
  const char* operands;
  const char* message;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class CliMvRefusalTest : public CliNamespaceTest, public ::testing::WithParamInterface<MvRefusal> {};

TEST_P(CliMvRefusalTest, SaysWhyAndChangesNothing) {
  const MvRefusal& c = GetParam();
  NEED_HFS();
  const std::string before = Hls("-R :");
  const clitest::RunResult r = Q("mv " + Quote(image_) + " " + c.operands);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // The first line break must be the last character. Empty text would pass too, as size() - 1
  // wraps round to npos, but the message check above already fails for it.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
  EXPECT_EQ(Hls("-R :"), before);
  ExpectCheckerClean();
}

// The cases that end in a colon check which path is blamed and leave the reason open. The long
// name has 39 characters, and HFS allows 31.
INSTANTIATE_TEST_SUITE_P(
    Refusals, CliMvRefusalTest,
    ::testing::Values(
        MvRefusal{"ExistingFile", "/A.TXT /B.TXT", "already exists (mv never replaces an entry)"},
        MvRefusal{"ExistingInFolder", "/A.TXT /Docs/F.TXT", "already exists"},
        MvRefusal{"FolderIntoItsSubfolder", "/Docs /Docs/Sub", "cannot move a folder into itself"},
        MvRefusal{"TheRoot", "/ /Docs", "the root folder cannot be moved or renamed"},
        MvRefusal{"SeveralIntoAFile", "/A.TXT /B.TXT /Notes", "not an existing folder"},
        MvRefusal{"MissingSource", "/Nothing /Docs", "/Nothing: "},
        MvRefusal{"NameTooLongForHfs", "/A.TXT /A-name-far-too-long-for-classic-HFS.TXT",
                  "the new name cannot be stored on this volume"},
        MvRefusal{"MissingFolder", "/A.TXT /Nowhere/A.TXT", "/A.TXT -> /Nowhere/A.TXT: "}),
    [](const ::testing::TestParamInfo<MvRefusal>& info) { return std::string(info.param.name); });

TEST_F(CliNamespaceTest, AttribSetsShowsAndClearsOnHfs) {
  NEED_HFS();
  clitest::RunResult r = Q("attrib +r +h " + Quote(image_) + " /A.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Q("attrib +h " + Quote(image_) + " /Docs");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Q("attrib " + Quote(image_) + " /A.TXT /Docs /B.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  // The columns stand for folder, read-only and hidden, with a dash where one does not apply.
  EXPECT_EQ(r.out, "-rh  /A.TXT\nd-h  /Docs\n---  /B.TXT\n");
  std::string out = Hls("-la :");
  EXPECT_NE(out.find("Fi TEXT/UNIX"), std::string::npos) << out;  // locked, invisible
  // Hidden entries are left out of a plain listing.
  r = Q("ls " + Quote(image_) + " /");
  EXPECT_EQ(r.out.find("A.TXT"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Docs"), std::string::npos) << r.out;
  r = Q("attrib -r -h " + Quote(image_) + " /A.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  out = Hls("-l :");
  // The small f with no i after it means neither locked nor invisible. The sizes are 0 for the
  // resource fork and 3 for the data fork, the "hi" line written by MakeHfs.
  EXPECT_NE(out.find("f  TEXT/UNIX         0         3"), std::string::npos) << out;
  // A folder cannot be locked.
  r = Q("attrib +r " + Quote(image_) + " /Docs");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("folders take no read-only attribute"), std::string::npos) << r.err;
  ExpectCheckerClean();
}

TEST_F(CliNamespaceTest, SettypeShowsInLsAndHls) {
  NEED_HFS();
  clitest::RunResult r = Q("settype " + Quote(image_) + " GIFf 8BIM /A.TXT /Docs/F.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  // A code that cannot be typed is given in hex, and one with a space is quoted. The listing
  // prints both back in columns ten characters wide, the length of 0x00000000.
  r = Q("settype " + Quote(image_) + " 0x00000000 'ab d' /B.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Q("ls -l " + Quote(image_) + " /");
  EXPECT_NE(r.out.find("GIFf       8BIM       A.TXT"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0x00000000 ab d       B.TXT"), std::string::npos) << r.out;
  const std::string out = Hls("-l : :Docs");
  EXPECT_NE(out.find("GIFf/8BIM         0         3"), std::string::npos) << out;
  r = Q("settype " + Quote(image_) + " TOOLONG ttxt /A.TXT");
  EXPECT_EQ(r.status, 2);
  r = Q("settype " + Quote(image_) + " TEXT ttxt /Docs");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a folder"), std::string::npos) << r.err;
  ExpectCheckerClean();
}

TEST_F(CliNamespaceTest, ChangesOnAReadOnlyImageAreRefusedAndShowingWorks) {
  NEED_HFS();
  ASSERT_EQ(RunCommand("chmod a-w " + Quote(image_)), 0);
  clitest::RunResult r = Q("attrib " + Quote(image_) + " /A.TXT");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "---  /A.TXT\n");
  // The change is tried with --read-only, so the refusal does not depend on the file's
  // permissions, which root would bypass.
  r = Q("attrib --read-only +h " + Quote(image_) + " /A.TXT");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(CliNamespaceTest, RoundTripOnHfsPlus) {
  CopyHfsPlus();
  std::string before;
  // Asked before the move, because the old path is gone afterwards.
  RunCommand("fshfsinfo -F '/café.txt' " + Quote(image_) + " 2>/dev/null", &before);
  clitest::RunResult r = Q("mv " + Quote(image_) + " /café.txt '/Folder One/Renamed Café.TXT'");
  EXPECT_EQ(r.status, 0) << r.err;
  // The destination is an existing folder, so Folder Two keeps its name and goes inside with its
  // contents.
  r = Q("mv " + Quote(image_) + " '/Folder Two' '/Ünïcødé Földer'");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Q("attrib +h " + Quote(image_) + " '/naïve.txt'");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Q("settype " + Quote(image_) + " APPL ttxt '/has xattr'");
  EXPECT_EQ(r.status, 0) << r.err;

  r = Q("ls -la " + Quote(image_) + " /");
  EXPECT_NE(r.out.find("--h-"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("APPL       ttxt       has xattr"), std::string::npos) << r.out;
  if (testsupport::HaveProgram("7zz")) {
    std::string out;
    RunCommand("7zz l " + Quote(image_), &out);
    // Names as stored, decomposed: compared on their ASCII parts.
    EXPECT_NE(out.find("HFS Plus Volume/Folder One/Renamed Cafe"), std::string::npos) << out;
    EXPECT_NE(out.find("/Folder Two/typed 0"), std::string::npos) << out;
    // HFS Plus Volume is the root in this listing, so these two look only for entries left behind
    // at their old place.
    EXPECT_EQ(out.find("HFS Plus Volume/Folder Two"), std::string::npos) << out;
    EXPECT_EQ(out.find("HFS Plus Volume/cafe"), std::string::npos) << out;
  }
  if (testsupport::HaveProgram("fshfsinfo")) {
    // The same file, now in Folder One.
    std::string after;
    RunCommand("fshfsinfo -F '/Folder One/Renamed Café.TXT' " + Quote(image_) + " 2>/dev/null", &after);
    const auto field = [](const std::string& text, const std::string& name) {
      const size_t at = text.find(name);
      return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
    };
    // Without this check, two missing fields would compare as equal empty strings below. An
    // unchanged identifier with a new parent shows that the file was moved and not copied and
    // deleted.
    EXPECT_FALSE(field(before, "Identifier").empty()) << before;
    EXPECT_EQ(field(after, "\tIdentifier"), field(before, "\tIdentifier")) << after;
    EXPECT_NE(field(after, "Parent identifier"), field(before, "Parent identifier")) << after;
  }
  ExpectCheckerClean();
}

TEST_F(CliNamespaceTest, UsageNamesTheRefusalOfExistingDestinations) {
  const clitest::RunResult r = Q("help mv");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("never replaced"), std::string::npos) << r.out;
}

}  // namespace
