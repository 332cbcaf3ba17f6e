// The editor's decisions without its windows: what OK in the link dialog leads
// to, and the session's changes as they reach the file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "map/link_fields.h"
#include "map/map_file.h"
#include "map/map_messages.h"
#include "map/map_session.h"
#include "shared/ext_map_links.h"
#include "support/test_support.h"

namespace {

using editor::LinkField;
using testsupport::TempDir;

// The name is the same for every link here, since the tests tell links apart by extension and
// codes.
ExtMapFileEntry Link(const std::string& ext, const std::string& creator, const std::string& type,
                     MapDirection d) {
  return editor::MakeLinkEntry(editor::LinkFields{"App", ext, creator, type, d});
}

// CheckDialogOk gives its answer in three parts: a missing field, a bad character, or a link that
// would be replaced. Each row expects at most one of them, and the row with none is the case where
// OK can go straight on.
TEST(DialogCheck, EmptyFieldsBadCharactersAndReplacements) {
  ExtMapFile list;
  ResetExtMapFile(&list);
  // The one link in the list, and the reason for both rows that ask. "txt" clashes by its
  // extension in the PC to Mac direction, and "asc" by its creator and type in the Mac to PC
  // direction. "TXT" does not ask, so the comparison of extensions minds upper and lower case.
  InsertLink(&list, Link("txt", "ttxt", "TEXT", MapDirection::Both));
  const struct {
    editor::LinkFields fields;
    int textId;
    LinkField field;
    bool problem;
    bool asks;
  } cases[] = {
      {{"", "txt", "ttxt", "TEXT", MapDirection::Both},
       editor::kMsgMissingName,
       LinkField::AppName,
       false,
       false},
      {{"A", " ", "ttxt", "TEXT", MapDirection::Both},
       editor::kMsgMissingExtension,
       LinkField::Extension,
       false,
       false},
      {{"A", "doc", "", "", MapDirection::Both},
       editor::kMsgMissingCreator,
       LinkField::Creator,
       false,
       false},
      {{"A", "doc", "MSWD", "", MapDirection::Both}, editor::kMsgMissingType, LinkField::Type, false, false},
      {{"A", "d.c", "MSWD", "W8BN", MapDirection::Both}, 0, LinkField::Extension, true, false},
      {{"A", "doc", "MS\tD", "W8BN", MapDirection::Both}, 0, LinkField::Creator, true, false},
      {{"Caf\xc3\xa9", "doc", "MSWD", "W8BN", MapDirection::Both}, 0, LinkField::AppName, true, false},
      {{"A", "doc", "MSWD", "W8BN", MapDirection::Both}, 0, LinkField::None, false, false},
      {{"A", "txt", "R*ch", "TEXT", MapDirection::PcToMac}, 0, LinkField::None, false, true},
      {{"A", "TXT", "R*ch", "TEXT", MapDirection::PcToMac}, 0, LinkField::None, false, false},
      {{"A", "asc", "ttxt", "TEXT", MapDirection::MacToPc}, 0, LinkField::None, false, true},
  };
  // A copy, since the check is given a pointer to the fields and may tidy them in place.
  for (auto c : cases) {
    const editor::DialogCheck r = editor::CheckDialogOk(&c.fields, list);
    SCOPED_TRACE(c.fields.appName + "/" + c.fields.extension + "/" + c.fields.creator + "/" + c.fields.type);
    EXPECT_EQ(r.missing.textId, c.textId);
    if (c.textId != 0) {
      // The field is compared just where a message is expected, because the row's field stands for
      // the bad character in other rows.
      EXPECT_EQ(r.missing.field, c.field);
    }
    EXPECT_EQ(!r.problem.empty(), c.problem);
    if (c.problem) {
      // A bad character is reported through badField and a ready text, not through a message id,
      // so textId stays 0 in these rows.
      EXPECT_EQ(r.badField, c.field);
    }
    EXPECT_EQ(r.asksReplace, c.asks);
  }
}

TEST(MapSession, NewRecordAndPadding) {
  const ExtMapFileEntry fresh = editor::MapSession::NewLinkRecord();
  // The dot is there before any extension has been typed, so a new record is not yet a complete
  // link.
  EXPECT_STREQ(fresh.extension, ".");
  EXPECT_STREQ(fresh.type, "TEXT");
  EXPECT_STREQ(fresh.creator, "");
  EXPECT_EQ(fresh.direction, static_cast<uint16_t>(MapDirection::Both));
  // The arguments are the creator and then the type. An empty type replaces the usual "TEXT".
  ExtMapFileEntry e = editor::MapSession::NewLinkRecord("ab", "");
  // Blanks fill each code up to four characters, so an empty type becomes four blanks.
  editor::PadCodes(&e);
  EXPECT_STREQ(e.creator, "ab  ");
  EXPECT_STREQ(e.type, "    ");
}

// The steps build on one another: each index below depends on the links added or removed before
// it.
TEST(MapSession, ChangesReachTheFileAndAnEditCanBeUndone) {
  TempDir dir;
  const std::string path = dir / "MAC_EMAP.CFG";
  // While this is set, the map file's path resolves into the temporary folder, not into the
  // settings of whoever runs the test. It is removed at the end so that later tests do not see it.
  setenv("QUILLFER_WINDIR", dir.path().c_str(), 1);
  editor::MapSession session(path, dir / "QUILLFER");
  const editor::StartReport start = session.Start();
  EXPECT_EQ(start.driver.textId, editor::kMsgNotInstalled);
  EXPECT_TRUE(start.factoryLoaded);
  EXPECT_TRUE(start.readError) << "a missing file is reported as one that cannot be read";
  bool saved = false;
  // Returns true even though there is no such file. The empty map also gives the steps below a
  // known start, without the defaults loaded by Start.
  ASSERT_TRUE(session.RestoreFactory(dir / "none.cfg"));
  EXPECT_EQ(session.map().count, 0) << "missing defaults give the empty map";
  EXPECT_EQ(session.Add(Link("B", "BBBB", "BBBB", MapDirection::Both), &saved), 0);
  // The index says where the link went; whether the file was written is reported apart from it.
  EXPECT_TRUE(saved);
  // Index 0 again: "A" sorts before "B" and pushes it to index 1.
  EXPECT_EQ(session.Add(Link("A", "AAAA", "AAAA", MapDirection::Both), &saved), 0);
  ExtMapFileEntry copy;
  // With two links the valid indexes are 0 and 1, so 2 is refused.
  EXPECT_FALSE(session.BeginEdit(2, &copy));
  // Takes the link out of the list and hands it over in copy, which is why the count drops to 1.
  // Until FinishEdit is called, copy is where the link lives.
  ASSERT_TRUE(session.BeginEdit(1, &copy));
  EXPECT_STREQ(copy.extension, ".B");
  EXPECT_EQ(session.map().count, 1);
  // Giving back the unchanged copy undoes the edit: the link returns to index 1, behind "A".
  EXPECT_EQ(session.FinishEdit(copy, &saved), 1);
  EXPECT_TRUE(session.ToggleOption(kOptionShowResourceForks, &saved));
  ExtMapFile onDisk;
  // Reads the file afresh, so the checks below see what was written and not the session's memory.
  ASSERT_EQ(editor::LoadMapFile(path, &onDisk), 0);
  EXPECT_EQ(onDisk.count, 2);
  EXPECT_EQ(onDisk.options, kOptionShowResourceForks);
  // An index past the end is refused and must not remove anything, as the count of 1 after the
  // next removal confirms.
  EXPECT_FALSE(session.Remove(5, &saved));
  EXPECT_TRUE(session.Remove(0, &saved));
  ASSERT_EQ(editor::LoadMapFile(path, &onDisk), 0);
  EXPECT_EQ(onDisk.count, 1);
  unsetenv("QUILLFER_WINDIR");
}

}  // namespace
