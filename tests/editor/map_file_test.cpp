// The editor's map files: byte-exact MAC_EMAP.CFG images, the reset that follows
// a bad file, the factory defaults, the link fields and the messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "map/factory_defaults.h"
#include "map/link_fields.h"
#include "map/map_file.h"
#include "map/map_messages.h"
#include "shared/ext_map_links.h"
#include "support/test_support.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Goes through MakeLinkEntry, so the records carry the same added dot and padding as the editor's
// own. The arguments are not in LinkFields order: the application name comes first in the struct
// but last here, where it can be left to its default.
ExtMapFileEntry Link(const std::string& ext, const std::string& creator, const std::string& type,
                     MapDirection d, const std::string& app = "App") {
  editor::LinkFields f{app, ext, creator, type, d};
  return editor::MakeLinkEntry(f);
}

// The version sits in bytes 2 and 3, low byte first, and the checksum in bytes 0 and 1 in the same
// order. With all the rest zero, the sum is 100 as well.
std::vector<uint8_t> EmptyImage() {
  std::vector<uint8_t> image(kExtMapFileSize, 0);
  image[2] = 100;
  image[0] = 100;  // the checksum: the version's byte is the only one
  return image;
}

// Compares the whole file, so a change to the layout, the size or the value of an unused byte
// shows up here.
TEST(MapFileImage, EmptyMapIsVersionAndChecksumOnly) {
  TempDir dir;
  ExtMapFile map;
  ResetExtMapFile(&map);
  ASSERT_EQ(editor::SaveMapFile(dir / "MAC_EMAP.CFG", map), 0);
  EXPECT_EQ(ReadFileBytes(dir / "MAC_EMAP.CFG"), EmptyImage());
}

TEST(MapFileImage, ChecksumTakesBytesAsSigned) {
  ExtMapFile map;
  ResetExtMapFile(&map);
  // A reserved byte still counts in the checksum, although no link or option uses it.
  map.reserved[5] = 0xFF;  // -1
  std::vector<uint8_t> image(kExtMapFileSize);
  editor::MapFileImage(map, image.data());
  EXPECT_EQ(image[0], 99);
  // This is the check that tells signed from unsigned. Taken as 255, the byte would give 355,
  // whose low byte is also 99 but whose high byte is 1.
  EXPECT_EQ(image[1], 0);
  // Cleared so that the next sum has just the version and the options in it.
  map.reserved[5] = 0;
  map.options = 0x80;  // -128: the sum wraps below zero
  editor::MapFileImage(map, image.data());
  // 100 - 128 is -28, stored as 0xFFE4. An unsigned sum would have given 228.
  EXPECT_EQ(LoadLe16(image.data()), static_cast<uint16_t>(100 - 128));
}

TEST(MapFileImage, SaveWritesVersion100WhateverTheMapSays) {
  TempDir dir;
  ExtMapFile map;
  ResetExtMapFile(&map);
  map.version = 7;
  ASSERT_EQ(editor::SaveMapFile(dir / "m", map), 0);
  const auto bytes = ReadFileBytes(dir / "m");
  EXPECT_EQ(LoadLe16(bytes.data() + 2), 100);
  // The checksum must be taken after the version is replaced by 100. Summing the map's own 7 would
  // leave a file that the validity check refuses.
  EXPECT_TRUE(ExtMapFileImageValid(bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// Builds the expected bytes by hand, so that the offsets are checked against fixed numbers and not
// against the code that writes them. It stands for the on-disk layout: options at 4, count at 40,
// first link at 42.
TEST(MapFileImage, OneLinkFieldByField) {
  ExtMapFile map;
  ResetExtMapFile(&map);
  map.options = kOptionShowResourceForks | kOptionTruncateLongNames;
  ASSERT_EQ(InsertLink(&map, Link("TXT", "ttxt", "TEX", MapDirection::PcToMac, "SimpleText")), 0);
  std::vector<uint8_t> image(kExtMapFileSize);
  editor::MapFileImage(map, image.data());
  std::vector<uint8_t> expected(kExtMapFileSize, 0);
  expected[2] = 100;
  // The two option flags set above share this byte and add up to 3.
  expected[4] = 3;
  expected[40] = 1;
  // Start of the first link, right after the two bytes of the count. Within a link the name is at
  // 0, the extension at 36, the creator at 42, the type at 48 and the direction at 54.
  const uint8_t* e = expected.data() + 42;
  std::memcpy(const_cast<uint8_t*>(e), "SimpleText", 10);
  std::memcpy(const_cast<uint8_t*>(e) + 36, ".TXT", 4);
  std::memcpy(const_cast<uint8_t*>(e) + 42, "ttxt", 4);
  std::memcpy(const_cast<uint8_t*>(e) + 48, "TEX ", 4);  // padded to four
  // The direction is the last field of the link; PcToMac is stored as 1.
  expected[42 + 54] = 1;
  // Has to come last, because the checksum covers the fields filled in above.
  StoreLe16(expected.data(), ExtMapFileChecksum(expected.data()));
  EXPECT_EQ(image, expected);
}

TEST(MapFileImage, FullListOf250RoundTripsAndRefusesOneMore) {
  TempDir dir;
  ExtMapFile map;
  ResetExtMapFile(&map);
  for (int i = 0; i < 250; ++i) {
    // Gives each link its own two-letter extension: 0 is "AA", 27 is "BB" and 249 is "JP". No
    // insert can therefore clash with an earlier one by its extension.
    const std::string ext = {static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)};
    // InsertLink returns the index at which the link was placed, or -1 when it was refused, so any
    // value from 0 up is a success.
    ASSERT_GE(InsertLink(&map, Link(ext, "c" + std::to_string(i), "TEXT", MapDirection::Both)), 0) << i;
  }
  EXPECT_EQ(map.count, 250);
  // This extension and these codes are not in the list yet, so a full table is what refuses the
  // link. The count must stay as it was.
  EXPECT_EQ(InsertLink(&map, Link("ZZZ", "none", "NONE", MapDirection::Both)), -1);
  EXPECT_EQ(map.count, 250);
  // Strictly less than zero, so the list is sorted and no two neighbours compare equal.
  for (uint32_t i = 1; i < map.count; ++i) EXPECT_LT(LinkOrder(map.entries[i - 1], map.entries[i]), 0);
  ASSERT_EQ(editor::SaveMapFile(dir / "m", map), 0);
  const auto bytes = ReadFileBytes(dir / "m");
  ASSERT_EQ(bytes.size(), kExtMapFileSize);
  EXPECT_EQ(LoadLe16(bytes.data() + 40), 250);
  ExtMapFile back;
  ASSERT_EQ(editor::LoadMapFile(dir / "m", &back), 0);
  std::vector<uint8_t> again(kExtMapFileSize);
  // Compares images instead of structs, which brings in the bytes of the header and the table
  // together.
  editor::MapFileImage(back, again.data());
  EXPECT_EQ(again, bytes);
}

// A load must keep the fixed-size fields as raw bytes. Copying them as strings would stop at the
// first NUL and change a file that nobody edited.
TEST(MapFileImage, LeftoverBytesAfterNulsSurviveARoundTrip) {
  TempDir dir;
  std::vector<uint8_t> image = EmptyImage();
  image[40] = 1;
  // 13 bytes are four letters, the NUL and eight letters of old text. A string copy would have
  // ended after "Word".
  std::memcpy(image.data() + 42, "Word\0old text", 13);  // an edit left text behind
  std::memcpy(image.data() + 42 + 36, ".DOC", 4);
  std::memcpy(image.data() + 42 + 42, "MSWD", 4);
  std::memcpy(image.data() + 42 + 48, "W8BN", 4);
  image[42 + 54] = 2;
  // Bytes 0 and 1 still hold 100 from EmptyImage here. The result is right because the checksum
  // leaves its own two bytes out.
  StoreLe16(image.data(), ExtMapFileChecksum(image.data()));
  WriteFileBytes(dir / "m", image);
  ExtMapFile map;
  ASSERT_EQ(editor::LoadMapFile(dir / "m", &map), 0);
  ASSERT_EQ(editor::SaveMapFile(dir / "m", map), 0);
  EXPECT_EQ(ReadFileBytes(dir / "m"), image);
}

// Holds a function and not the bytes, so each image is built inside the test that uses it. The
// name becomes part of the test's name.
struct BadFile {
  const char* name;
  std::vector<uint8_t> (*make)();
};

// The byte taken off is a zero, so the checksum still fits what is left and the size alone is
// wrong.
std::vector<uint8_t> Short() {
  auto image = EmptyImage();
  image.resize(kExtMapFileSize - 1);
  return image;
}
std::vector<uint8_t> Corrupt() {
  auto image = EmptyImage();
  image[100] = 1;  // the checksum no longer matches
  return image;
}
// The checksum is worked out again, so the version is the one thing left to refuse.
std::vector<uint8_t> WrongVersion() {
  auto image = EmptyImage();
  image[2] = 101;
  StoreLe16(image.data(), ExtMapFileChecksum(image.data()));
  return image;
}
// One more than the 250 links the table can hold. The byte 251 counts as -5, so the checksum
// becomes 95 and is valid; the load has to check the count itself before anything walks the table.
std::vector<uint8_t> CountPastTable() {
  auto image = EmptyImage();
  StoreLe16(image.data() + 40, 251);
  StoreLe16(image.data(), ExtMapFileChecksum(image.data()));
  return image;
}

class BadMapFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadMapFile, IsKeptAsideAndReplacedByTheEmptyMap) {
  TempDir dir;
  const std::vector<uint8_t> bad = GetParam().make();
  WriteFileBytes(dir / "MAC_EMAP.CFG", bad);
  ExtMapFile map;
  // A stale count, to show that a failed load resets the caller's map as well as the file.
  map.count = 9;
  // The -1 says that the file could not be used, yet the map is valid and empty afterwards and the
  // caller can go on with it.
  EXPECT_EQ(editor::LoadMapFile(dir / "MAC_EMAP.CFG", &map), -1);
  EXPECT_EQ(map.count, 0);
  EXPECT_EQ(map.version, 100);
  EXPECT_EQ(ReadFileBytes(dir / "MAC_EMAP.CFG"), EmptyImage());
  // The refused bytes are kept unchanged under the added ".bad" suffix, so the user's links are
  // not lost with the reset.
  EXPECT_EQ(ReadFileBytes(dir / "MAC_EMAP.CFG.bad"), bad);
}

// The lambda turns each case's name into the test suffix. GoogleTest accepts just letters, digits
// and underscores there, and each name must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, BadMapFile,
                         ::testing::Values(BadFile{"Short", Short}, BadFile{"Corrupt", Corrupt},
                                           BadFile{"WrongVersion", WrongVersion},
                                           BadFile{"CountPastTable", CountPastTable}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MapFileLoad, MissingFileIsCreatedEmpty) {
  TempDir dir;
  ExtMapFile map;
  // The same -1 as for a bad file, so the return value alone does not tell the two apart.
  EXPECT_EQ(editor::LoadMapFile(dir / "MAC_EMAP.CFG", &map), -1);
  EXPECT_EQ(ReadFileBytes(dir / "MAC_EMAP.CFG"), EmptyImage());
  struct stat st;
  // There was nothing to keep aside, so no ".bad" file may appear.
  EXPECT_NE(stat((dir / "MAC_EMAP.CFG.bad").c_str(), &st), 0);
}

TEST(MapFileLoad, UnwritableFolderFailsTheSave) {
  ExtMapFile map;
  ResetExtMapFile(&map);
  EXPECT_EQ(editor::SaveMapFile("/nonexistent-folder/MAC_EMAP.CFG", map), -1);
}

TEST(FactoryDefaults, BuiltFileHoldsEveryLinkInOrder) {
  ExtMapFile map;
  ASSERT_EQ(editor::LoadFactoryDefaults(&map, std::string(QUILLFER_BIN_DIR) + "/DEFAULT.CFG"), 0);
  size_t n = 0;
  // Called for the number of links it stores in n. If the built file holds the same number, no
  // link was dropped on the way.
  editor::FactoryLinks(&n);
  EXPECT_EQ(map.count, n);
  EXPECT_EQ(map.options, 0u);
  for (uint32_t i = 1; i < map.count; ++i) EXPECT_LT(LinkOrder(map.entries[i - 1], map.entries[i]), 0);
  // The kinds the defaults promise: text, images, PDF, word processing,
  // spreadsheets, archives, sounds.
  for (const char* ext : {".TXT", ".JPG", ".GIF", ".PDF", ".DOC", ".XLS", ".SIT", ".ZIP", ".AIF", ".WAV"}) {
    // Several links can share one extension, so the loop searches them all for one that has this
    // extension and direction 2.
    bool found = false;
    for (uint32_t i = 0; i < map.count; ++i)
      found |= std::string(map.entries[i].extension) == ext && map.entries[i].direction == 2;
    EXPECT_TRUE(found) << ext;
  }
}

// Unlike a missing map file, a missing defaults file is not created, because it is an input that
// the editor just reads.
TEST(FactoryDefaults, MissingFileGivesTheEmptyMapAndIsNotWritten) {
  TempDir dir;
  ExtMapFile map;
  map.count = 3;
  EXPECT_EQ(editor::LoadFactoryDefaults(&map, dir / "DEFAULT.CFG"), -1);
  EXPECT_EQ(map.count, 0);
  struct stat st;
  EXPECT_NE(stat((dir / "DEFAULT.CFG").c_str(), &st), 0);
}

// The order of the steps matters: QUILLFER_WINDIR and XDG_CONFIG_HOME are each removed before the
// next rule is tried, so a value left over from an earlier step cannot decide the result. The
// first gives the folder as it stands, the other two get "quillfer/" added.
TEST(ConfigFolder, FollowsTheDriversRules) {
  setenv("QUILLFER_WINDIR", "/x/win", 1);
  EXPECT_EQ(editor::MapFilePath(), "/x/win/MAC_EMAP.CFG");
  unsetenv("QUILLFER_WINDIR");
  setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
  EXPECT_EQ(editor::ConfigFolder(), "/x/cfg/quillfer/");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/x/home", 1);
  EXPECT_EQ(editor::ConfigFolder(), "/x/home/.config/quillfer/");
}

// Only the first empty field is reported, in the order name, extension, creator, type. A field of
// blanks counts as empty, and a full set gives None with text id 0.
TEST(LinkFields, FirstEmptyFieldInDialogOrder) {
  const struct {
    editor::LinkFields fields;
    editor::LinkField field;
    int textId;
  } cases[] = {
      {{"", "", "", "", MapDirection::Both}, editor::LinkField::AppName, editor::kMsgMissingName},
      {{"  ", "TXT", "ttxt", "TEXT", MapDirection::Both},
       editor::LinkField::AppName,
       editor::kMsgMissingName},
      {{"App", " ", "", "", MapDirection::Both}, editor::LinkField::Extension, editor::kMsgMissingExtension},
      {{"App", "TXT", "", "TEXT", MapDirection::Both},
       editor::LinkField::Creator,
       editor::kMsgMissingCreator},
      {{"App", "TXT", "ttxt", "   ", MapDirection::Both}, editor::LinkField::Type, editor::kMsgMissingType},
      {{" App ", "TXT", "ttxt", "TEXT", MapDirection::Both}, editor::LinkField::None, 0},
  };
  // Taken by value because CheckLinkFields trims and cuts the fields it is given, and the table is
  // const.
  for (auto c : cases) {
    const editor::LinkCheck check = editor::CheckLinkFields(&c.fields);
    EXPECT_EQ(check.field, c.field) << c.fields.appName << "/" << c.fields.extension;
    EXPECT_EQ(check.textId, c.textId);
  }
  editor::LinkFields f{std::string(40, 'n'), "TEXT", "abcdef", " T ", MapDirection::Both};
  // The result is not needed here, just the change to f: 40 letters become 32, "TEXT" becomes
  // "TEX", "abcdef" becomes "abcd", and " T " loses its blanks. The padding to four is left to
  // MakeLinkEntry.
  editor::CheckLinkFields(&f);
  EXPECT_EQ(f.appName.size(), 32u);
  EXPECT_EQ(f.extension, "TEX");
  EXPECT_EQ(f.creator, "abcd");
  EXPECT_EQ(f.type, "T");
}

TEST(LinkFields, RecordPadsCodesButNotAOneLetterExtension) {
  const ExtMapFileEntry e = Link("C", "AB", "T", MapDirection::MacToPc);
  EXPECT_EQ(std::string(e.extension), ".C");
  EXPECT_EQ(std::string(e.creator), "AB  ");
  EXPECT_EQ(std::string(e.type), "T   ");
  // The way back drops the dot and the padding, so the dialog shows what was typed.
  const editor::LinkFields back = editor::LinkFieldsOf(e);
  EXPECT_EQ(back.extension, "C");
  EXPECT_EQ(back.creator, "AB");
  EXPECT_EQ(back.type, "T");
  EXPECT_EQ(back.direction, MapDirection::MacToPc);
  EXPECT_EQ(editor::LinkFieldProblem(editor::LinkField::Extension, "a.b"), "'.' cannot be in an extension");
  // The two bytes are one accented letter in UTF-8, and such characters are refused in a type.
  EXPECT_NE(editor::LinkFieldProblem(editor::LinkField::Type, "T\xC3\xA9"), "");
  // An empty string means no problem. A blank is allowed in a code, as in this four-character
  // type.
  EXPECT_EQ(editor::LinkFieldProblem(editor::LinkField::Type, "PDF "), "");
}

TEST(Messages, TextsByIdWithTheMissingFallbacks) {
  EXPECT_EQ(editor::MessageTitle(editor::kMsgListFullTitle), "Can not add new extension.");
  EXPECT_EQ(editor::MessageText(editor::kMsgListFull),
            "You can not add a new extension mapping.  The list is full.");
  // The first 20 characters are exactly the error code with its two exclamation marks; the rest of
  // the text is left open.
  EXPECT_EQ(editor::MessageText(editor::kMsgNotRegistered).substr(0, 20), "ERROR TYPE #NI-001!!");
  EXPECT_EQ(editor::MessageTitle(77), "Missing title #77");
  EXPECT_EQ(editor::MessageText(77), "Missing message #77");
  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 23, 24, 25, 26, 29, 30, 32, 35, 36, 48, 49, 3600}) {
    // MessageText would hide a missing entry behind its fallback, so the raw lookup is checked
    // first.
    ASSERT_NE(editor::MessageString(id), nullptr) << id;
    // The limit is in bytes, without a terminating NUL.
    EXPECT_LE(editor::MessageText(id).size(), 279u);
  }
}

}  // namespace
