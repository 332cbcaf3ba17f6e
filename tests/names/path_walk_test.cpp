// Path resolution and search matching on real volumes: the fixture images, and HFS
// volumes made with hfsutils for names the fixtures lack.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fsd/frame.h"
#include "handles/handles.h"
#include "memory/arena.h"
#include "names/long_name_memory.h"
#include "names/windows_names.h"
#include "path/path_walk.h"
#include "support/loaded_driver.h"
#include "support/test_support.h"
#include "typemap/ext_map.h"
#include "volume/recognize.h"
#include "win9x/cpu.h"
#include "win9x/ifs_path.h"
#include "win9x/ifsmgr.h"
#include "win9x/ios.h"
#include "win9x/vmm.h"

namespace {

using nlohmann::json;
using testsupport::Fixture;

constexpr uint32_t kIsLfn = 0x04000000;  // IFSMgr: the last element is a long name
constexpr uint16_t kAllAttributes = 0x17;

std::u16string S(const uint16_t* p) {
  std::u16string s;
  while (*p != 0) s.push_back(static_cast<char16_t>(*p++));
  return s;
}
std::string A(const std::u16string& s) {
  return win9x::Utf16ToUtf8(s);
}

// What ResolvePath left behind, copied out before the context is released.
struct Resolved {
  Result result = kErrInvalid;
  WIN32_FIND_DATAW entry{};
  CatalogEntry record{};
  uint32_t directoryID = 0;
  bool parentFound = false;
  bool resourceForkMode = false;
  bool labelReturned = false;
  bool pseudoFolderReturned = false;
  std::vector<std::u16string> outputElements;
  uint16_t outputPrefix = 0;

  uint32_t id() const {
    return record.recordType == kHfsFolderRecord || record.recordType == kHfsPlusFolderRecord
               ? record.folder.folderID
               : record.file.fileID;
  }
};

class PathWalkTest : public testsupport::LoadedDriverTest {
 protected:
  void TearDown() override {
    {
      win9x::CpuHold cpu;
      for (VolumeRecord* v : mounted_) ReleaseVolume(v);
      g_extMap.options = 0;
    }
    LoadedDriverTest::TearDown();
  }

  VolumeRecord* Mount(const std::string& image, win9x::DriveKind kind = win9x::DriveKind::kHardDisk) {
    win9x::DriveOptions options;
    options.kind = kind;
    options.readOnly = true;
    std::string error;
    const int drive = win9x::IosAttachImage(image, options, &error);
    EXPECT_GE(drive, 0) << error;
    if (drive < 0) return nullptr;
    win9x::CpuHold cpu;
    uint32_t handle = 0;
    VolumeRecord* v = AllocateVolume(&handle);
    EXPECT_NE(v, nullptr);
    if (v == nullptr) return nullptr;
    v->vrp = win9x::IosDriveVrp(drive);
    v->drive = static_cast<uint8_t>(drive);
    const Result r = RecogniseVolume(v);
    EXPECT_EQ(r, kOk) << image;
    if (r != kOk) {
      ReleaseVolume(v);
      return nullptr;
    }
    mounted_.push_back(v);
    return v;
  }

  Resolved Resolve(VolumeRecord* v, const std::vector<std::u16string>& elements,
                   uint16_t attributes = kAllAttributes, uint32_t upperBits = kIsLfn, uint32_t nameKind = 0,
                   uint32_t outputCapacity = 1024) {
    win9x::ParsedPathBuffer path(elements);
    ioreq req{};
    req.ir_ppath = path.path();
    req.ir_attr = upperBits | path.wildcardBits();
    std::vector<uint16_t> output(outputCapacity / 2 + 1, 0xEEEE);
    Resolved out;
    win9x::CpuHold cpu;
    const uint32_t top = g_arena.top;
    FindContext* context = nullptr;
    out.result = ResolvePath(&req, v, &out.entry, reinterpret_cast<ParsedPath*>(output.data()),
                             outputCapacity, nameKind, attributes, &context);
    EXPECT_EQ(g_arena.top, top) << "scratch memory not given back";
    if (context != nullptr) {
      out.record = context->cursor.entry;
      out.directoryID = context->cursor.directoryID;
      out.parentFound = context->parentFound != 0;
      out.resourceForkMode = context->resourceForkMode != 0;
      out.labelReturned = context->labelReturned != 0;
      out.pseudoFolderReturned = context->pseudoFolderReturned != 0;
      ReleaseFindContext(context);
    }
    if (nameKind == kPathModeShort || nameKind == kPathModeLong) {
      const uint16_t total = output[0];
      out.outputPrefix = output[1];
      for (uint32_t at = 2; at * 2 < total;) {
        const uint16_t length = output[at];
        out.outputElements.emplace_back(reinterpret_cast<const char16_t*>(&output[at + 1]), (length - 2) / 2);
        at += length / 2;
      }
    }
    return out;
  }

  // Lists a folder through the walk steps, as find-first and find-next do.
  std::vector<WIN32_FIND_DATAW> List(VolumeRecord* v, const std::vector<std::u16string>& folder,
                                     const std::u16string& pattern, uint32_t attributes, bool fcb = false) {
    std::vector<std::u16string> elements = folder;
    elements.push_back(pattern);
    win9x::ParsedPathBuffer path(elements);
    std::vector<WIN32_FIND_DATAW> found;
    WIN32_FIND_DATAW entry{};
    win9x::CpuHold cpu;
    const uint32_t top = g_arena.top;
    FindContext* context = AllocateFindContext(nullptr);
    context->volume = v;
    context->output = &entry;
    context->attributeMask = attributes;
    if (fcb) {
      MakeFcbForm(reinterpret_cast<const uint16_t*>(pattern.c_str()), context->pattern);
      context->matchSemantics = UFLG_META;
      context->matchFilter = FcbPredicate;
    } else {
      std::memcpy(context->pattern, pattern.c_str(), pattern.size() * 2);
      context->matchSemantics = kMatchWildcards;
      context->matchFilter = LongNamePredicate;
    }
    Result r = SearchPath(context, path.path());
    while (r == kOk && found.size() < 1000) {
      found.push_back(entry);
      r = FindNextMatch(context);
    }
    EXPECT_EQ(r, kErrNotFound);
    ReleaseFindContext(context);
    EXPECT_EQ(g_arena.top, top);
    return found;
  }

  std::vector<VolumeRecord*> mounted_;
};

// The long name the driver shows for an HFS name (bytes as stored): no extension
// map links are set in these tests.
std::u16string HfsLongName(const std::vector<uint8_t>& bytes) {
  std::u16string out;
  for (uint8_t b : bytes) out.push_back(b >= 0x80 || b == '/' || b == ':' ? u'_' : char16_t(b));
  return out;
}

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

json Manifest(const std::string& name) {
  std::ifstream in(std::string(QUILLFER_SOURCE_DIR) + "/tests/data/manifests/" + name + ".json");
  return json::parse(in);
}

std::vector<std::string> SplitSlash(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

TEST_F(PathWalkTest, EmptyPathIsTheVolumeLabel) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  const Resolved r = Resolve(v, {}, 0x07, 0, kPathModeLong);
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(r.entry.dwFileAttributes, FILE_ATTRIBUTE_LABEL);
  EXPECT_EQ(S(r.entry.cFileName), u"Floppy Disk");
  EXPECT_EQ(S(r.entry.cAlternateFileName), u"FLOPPYDI");  // the root never gets a tail
  EXPECT_EQ(r.directoryID, 1u);
  EXPECT_TRUE(r.labelReturned);
  EXPECT_TRUE(r.parentFound);
  EXPECT_EQ(r.outputElements, std::vector<std::u16string>{u"Floppy Disk"});

  // HFS+ takes the name from the root folder's record.
  VolumeRecord* plus = Mount(Fixture("hfsplus-plain.img"));
  ASSERT_NE(plus, nullptr);
  const Resolved p = Resolve(plus, {}, 0x07, 0);
  ASSERT_EQ(p.result, kOk);
  EXPECT_EQ(S(p.entry.cFileName), u"HFS Plus Volume");
}

TEST_F(PathWalkTest, WildcardsAndEmptyElementsAreRefused) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  Resolved r = Resolve(v, {u"Documents", u"*"});
  EXPECT_EQ(r.result, kErrNotFound);
  r = Resolve(v, {u"Documents", u"One ?"});
  EXPECT_EQ(r.result, kErrNotFound);
  r = Resolve(v, {u"Documents", u""});
  EXPECT_EQ(r.result, kErrNotFound);

  ioreq req{};
  FindContext* context = reinterpret_cast<FindContext*>(1);
  WIN32_FIND_DATAW entry{};
  win9x::CpuHold cpu;
  EXPECT_EQ(ResolvePath(&req, v, &entry, nullptr, 0, 0, kAllAttributes, &context), kErrNotFound);
  EXPECT_EQ(context, nullptr);
}

TEST_F(PathWalkTest, MalformedParsedPathsAreRefused) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  // Total and prefix lengths in bytes, then element words; each buffer is padded
  // so that a reader that trusts the lengths reads zeros, not beyond the end.
  const std::vector<std::vector<uint16_t>> paths = {
      {2, 2},                       // shorter than its own header
      {8, 10, 4, 'a'},              // prefix beyond the total
      {8, 6, 4, 'a'},               // prefix inside an element
      {8, 4, 0, 0},                 // last element of length 0
      {8, 4, 3, 'a'},               // odd element length
      {8, 4, 40, 'a'},              // element beyond the total
      {10, 6, 2, 4, 'a'},           // empty prefix element, then "a"
      {12, 12, 4, 'a', 4, 'b'},     // no last element
      {0xFFFF, 4, 0xFFFD, 'a', 0},  // lengths far beyond the buffer
  };
  for (size_t i = 0; i < paths.size(); ++i) {
    std::vector<uint16_t> buffer = paths[i];
    buffer.resize(64, 0);
    ioreq req{};
    req.ir_ppath = reinterpret_cast<ParsedPath*>(buffer.data());
    WIN32_FIND_DATAW entry{};
    FindContext* context = nullptr;
    win9x::CpuHold cpu;
    const Result r = ResolvePath(&req, v, &entry, nullptr, 0, 0, kAllAttributes, &context);
    if (i == 6) {
      EXPECT_EQ(r, kErrPathMissing) << i;  // well-formed, but no folder has an empty name
    } else if (paths[i][0] != 0xFFFF) {
      EXPECT_EQ(r, kErrNotFound) << i;
    } else {
      EXPECT_NE(r, kOk);
    }
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->parentFound, 0) << i;
    ReleaseFindContext(context);
  }
}

TEST_F(PathWalkTest, MissingFoldersAndFilesOnTheWay) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  struct Case {
    std::vector<std::u16string> path;
    Result result;
    bool parentFound;
  };
  const std::vector<Case> cases = {
      {{u"One Byte", u"x"}, kErrPathMissing, false},  // a file in the prefix
      {{u"No Such Folder", u"x"}, kErrPathMissing, false},
      {{u"Documents", u"No Such File"}, kErrNotFound, true},
      {{u"Documents", u"Old Letters", u"Letter to Grandma", u"x"}, kErrPathMissing, false},
      {{u"Documents", u"Old Letters", u"Letter to Grandma"}, kOk, true},
  };
  for (const Case& c : cases) {
    const Resolved r = Resolve(v, c.path);
    EXPECT_EQ(r.result, c.result) << A(c.path.back());
    EXPECT_EQ(r.parentFound, c.parentFound) << A(c.path.back());
  }
}

// Every file and folder of the HFS fixtures resolves by its long name with the
// size, attributes and forks its manifest gives, and again by its short name in
// either letter case.
TEST_F(PathWalkTest, EveryHfsEntryResolvesByLongAndShortName) {
  for (const char* image : {"hfs-floppy", "hfs-apm-hd"}) {
    SCOPED_TRACE(image);
    VolumeRecord* v = Mount(Fixture(std::string(image) + ".img"));
    ASSERT_NE(v, nullptr);
    g_extMap.options = kOptionShowResourceForks;
    const json manifest = Manifest(image);
    std::map<std::string, std::u16string> longNames, shortNames;
    longNames[""] = u"";
    size_t checked = 0;
    for (const json& e : manifest["entries"]) {
      const std::string path = e["path"];
      if (path.empty()) continue;
      const std::vector<std::string> parts = SplitSlash(path);
      longNames[path] = HfsLongName(FromHex(e["macroman_name_hex"]));
      std::vector<std::u16string> longPath, shortPath, lowerShortPath;
      std::string prefix;
      for (size_t i = 0; i < parts.size(); ++i) {
        prefix += (i ? "/" : "") + parts[i];
        longPath.push_back(longNames[prefix]);
        if (i + 1 < parts.size()) shortPath.push_back(shortNames[prefix]);
      }
      const Resolved r = Resolve(v, longPath);
      ASSERT_EQ(r.result, kOk) << path;
      ++checked;
      const bool dir = e["kind"] == "dir";
      EXPECT_EQ(r.id(), e["cnid"].get<uint32_t>()) << path;
      EXPECT_EQ(S(r.entry.cFileName), longNames[path]) << path;
      if (dir) {
        EXPECT_EQ(r.entry.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY) << path;
      } else {
        EXPECT_EQ(r.entry.nFileSizeLow, e["size"].get<uint32_t>()) << path;
        const bool hidden = (std::stoul(e["finder_flags"].get<std::string>(), nullptr, 16) & 0x4000) != 0;
        const bool locked = (std::stoul(e["mode"].get<std::string>(), nullptr, 8) & 0222) == 0;
        EXPECT_EQ(r.entry.dwFileAttributes,
                  (hidden ? FILE_ATTRIBUTE_HIDDEN : 0u) | (locked ? FILE_ATTRIBUTE_READONLY : 0u))
            << path;
        // The same file through the pseudo folder shows its resource fork.
        std::vector<std::u16string> rsrcPath = longPath;
        rsrcPath.insert(rsrcPath.end() - 1, u"Resource fork directory");
        const Resolved rsrc = Resolve(v, rsrcPath);
        ASSERT_EQ(rsrc.result, kOk) << path;
        EXPECT_TRUE(rsrc.resourceForkMode);
        EXPECT_EQ(rsrc.id(), r.id());
        EXPECT_EQ(rsrc.entry.nFileSizeLow, e["rsrc_size"].get<uint32_t>()) << path;
      }
      shortNames[path] = S(r.entry.cAlternateFileName);
      shortPath.push_back(shortNames[path]);
      for (bool lower : {false, true}) {
        std::vector<std::u16string> p = shortPath;
        if (lower)
          for (auto& element : p)
            for (auto& c : element)
              if (c >= u'A' && c <= u'Z') c = c + 32;
        const Resolved s = Resolve(v, p, kAllAttributes, 0);
        ASSERT_EQ(s.result, kOk) << path << " as " << A(p.back());
        EXPECT_EQ(s.id(), r.id()) << path;
      }
    }
    EXPECT_GE(checked, 20u);
  }
}

TEST_F(PathWalkTest, HiddenNeedsTheHiddenAttribute) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(Resolve(v, {u"Invisible File"}, 0x05).result, kErrNotFound);
  const Resolved r = Resolve(v, {u"Invisible File"}, 0x07);
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(r.entry.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
  const Resolved locked = Resolve(v, {u"Locked File"}, 0x05);
  ASSERT_EQ(locked.result, kOk);
  EXPECT_EQ(locked.entry.dwFileAttributes, FILE_ATTRIBUTE_READONLY);
  // Folders only match when directories are asked for; must-have bits are honoured.
  EXPECT_EQ(Resolve(v, {u"Documents"}, 0x07).result, kErrNotFound);
  EXPECT_EQ(Resolve(v, {u"Documents"}, 0x17).result, kOk);
  EXPECT_EQ(Resolve(v, {u"One Byte"}, 0x0107).result, kErrNotFound);
  EXPECT_EQ(Resolve(v, {u"Locked File"}, 0x0107).result, kOk);
}

TEST_F(PathWalkTest, AnyAsciiCaseButNotOtherLetters) {
  VolumeRecord* v = Mount(Fixture("hfsplus-plain.img"));
  ASSERT_NE(v, nullptr);
  struct Case {
    std::vector<std::u16string> path;
    Result result;
  };
  // "Ü" is stored decomposed (U + combining diaeresis) and shown composed; either
  // spelling opens it. "ø" has no decomposition.
  const std::u16string folder = u"U\u0308ni\u0308c\u00F8de\u0301 Fo\u0308lder";
  const std::vector<Case> cases = {
      {{u"folder one", u"SIZE 0.BIN"}, kOk},
      {{u"FOLDER ONE", u"Sub A", u"sub b"}, kOk},
      {{u"U\u0308"}, kOk},
      {{u"u\u0308"}, kOk},  // the U is ASCII
      {{u"\u00DC"}, kOk},
      {{u"\u00FC"}, kOk},              // the last element is matched by IFSMgr, which folds Ü and ü
      {{folder, u"x"}, kErrNotFound},  // the folder is found
      {{u"U\u0308ni\u0308C\u00F8De\u0301 fo\u0308LDER", u"x"}, kErrNotFound},     // ASCII case only
      {{u"u\u0308NI\u0308C\u00F8DE\u0301 fo\u0308LDER", u"x"}, kErrPathMissing},  // ü is not Ü
      {{u"\u00DCn\u00EFc\u00F8d\u00E9 F\u00F6lder", u"x"}, kErrNotFound},
      {{u"\u00DCni\u0308c\u00F8de\u0301 Fo\u0308lder", u"x"}, kErrNotFound},
      {{u"\u00FCn\u00EFc\u00F8d\u00E9 F\u00F6lder", u"x"}, kErrPathMissing},
      {{u"U\u0308ni\u0308c_de\u0301 Fo\u0308lder", u"x"}, kErrPathMissing},
      {{u"colon_in_name"}, kOk},  // stored with '/', which Windows cannot take
      {{u"trailing dot"}, kOk},
      {{u"spaces  double__"}, kOk},
      {{u"\u0395\u039B\u039B\u0397\u039D\u0399\u039A\u0391 \u03B3\u03C1\u03B1\u03BC\u03BC\u03B1"}, kOk},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(v, c.path).result, c.result) << A(c.path.front());

  const Resolved hidden = Resolve(v, {u"Invisible"}, 0x07);
  ASSERT_EQ(hidden.result, kOk);
  EXPECT_EQ(hidden.entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Resolve(v, {u"Invisible"}, 0x05).result, kErrNotFound);
  // Unix permissions are not the locked flag: mode 0444 alone is no read-only file.
  const Resolved readOnly = Resolve(v, {u"Read Only"}, 0x05);
  ASSERT_EQ(readOnly.result, kOk);
  EXPECT_EQ(readOnly.entry.dwFileAttributes, 0u);
  EXPECT_EQ(readOnly.entry.nFileSizeLow, 444u);
}

TEST_F(PathWalkTest, ResourceForkPseudoFolder) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  // Off: the name is not found.
  EXPECT_EQ(Resolve(v, {u"Documents", u"RESOURCE.FRK", u"Both Forks"}).result, kErrPathMissing);
  EXPECT_EQ(Resolve(v, {u"Documents", u"Resource fork directory"}).result, kErrNotFound);

  g_extMap.options = kOptionShowResourceForks;
  Resolved r = Resolve(v, {u"documents", u"resource.frk", u"Both Forks"});
  ASSERT_EQ(r.result, kOk);
  EXPECT_TRUE(r.resourceForkMode);
  EXPECT_EQ(r.entry.nFileSizeLow, 777u);
  r = Resolve(v, {u"Documents", u"Both Forks"});
  EXPECT_EQ(r.entry.nFileSizeLow, 3333u);
  EXPECT_FALSE(r.resourceForkMode);

  // Only files lie inside it.
  EXPECT_EQ(Resolve(v, {u"Documents", u"RESOURCE.FRK", u"Old Letters"}).result, kErrNotFound);
  EXPECT_EQ(Resolve(v, {u"Documents", u"RESOURCE.FRK", u"Old Letters", u"Letter to Grandma"}).result,
            kErrPathMissing);

  // The pseudo folder itself, as the last element.
  r = Resolve(v, {u"Documents", u"Resource Fork Directory"});
  ASSERT_EQ(r.result, kOk);
  EXPECT_TRUE(r.pseudoFolderReturned);
  EXPECT_EQ(r.entry.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(S(r.entry.cAlternateFileName), u"RESOURCE.FRK");
}

TEST_F(PathWalkTest, ListingShowsThePseudoFolderFirst) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  const uint32_t all = kIsLfn | 0x17;
  std::vector<WIN32_FIND_DATAW> plain = List(v, {u"Documents"}, u"*", all);
  g_extMap.options = kOptionShowResourceForks;
  std::vector<WIN32_FIND_DATAW> shown = List(v, {u"Documents"}, u"*", all);
  ASSERT_EQ(shown.size(), plain.size() + 1);
  EXPECT_EQ(S(shown[0].cFileName), u"Resource fork directory");
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(S(shown[i + 1].cFileName), S(plain[i].cFileName));
  // Catalog order, folders included: 7 entries in Documents.
  ASSERT_EQ(plain.size(), 7u);
  EXPECT_EQ(S(plain[0].cFileName), u"a_b slash name");

  // Inside the pseudo folder: files only, with their resource-fork sizes.
  std::vector<WIN32_FIND_DATAW> forks = List(v, {u"Documents", u"RESOURCE.FRK"}, u"*", all);
  ASSERT_EQ(forks.size(), 6u);
  for (const auto& f : forks) {
    EXPECT_EQ(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(f.nFileSizeLow, S(f.cFileName) == u"Both Forks" ? 777u : 0u) << A(S(f.cFileName));
  }
  // Without the directory attribute neither the pseudo folder nor folders show.
  EXPECT_EQ(List(v, {u"Documents"}, u"*", kIsLfn | 0x07).size(), 6u);
}

TEST_F(PathWalkTest, FcbSearch) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  // A label-only search in the root finds the label and nothing else.
  std::vector<WIN32_FIND_DATAW> label = List(v, {}, u"???????????", 0x08, true);
  ASSERT_EQ(label.size(), 1u);
  EXPECT_EQ(S(label[0].cAlternateFileName), u"FLOPPYDI");
  // "Sector 511" and friends.
  std::vector<WIN32_FIND_DATAW> sectors = List(v, {u"Documents"}, u"SECTO???.???", 0x06, true);
  // One basis for three names; the hash tails tell them apart.
  ASSERT_EQ(sectors.size(), 3u);
  for (const auto& f : sectors) EXPECT_EQ(S(f.cAlternateFileName).substr(0, 10), u"SECTOR51.~");
  EXPECT_NE(S(sectors[0].cAlternateFileName), S(sectors[1].cAlternateFileName));
  EXPECT_NE(S(sectors[1].cAlternateFileName), S(sectors[2].cAlternateFileName));
}

TEST_F(PathWalkTest, OutputPathInLongAndShortForm) {
  VolumeRecord* v = Mount(Fixture("hfs-floppy.img"), win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  Resolved r =
      Resolve(v, {u"documents", u"OLD LETTERS", u"letter to grandma"}, kAllAttributes, kIsLfn, kPathModeLong);
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(r.outputElements,
            (std::vector<std::u16string>{u"Documents", u"Old Letters", u"Letter to Grandma"}));
  EXPECT_EQ(r.outputPrefix, 4 + (2 + 18) + (2 + 22));

  r = Resolve(v, {u"documents", u"OLD LETTERS", u"letter to grandma"}, kAllAttributes, kIsLfn,
              kPathModeShort);
  ASSERT_EQ(r.result, kOk);
  ASSERT_EQ(r.outputElements.size(), 3u);
  EXPECT_EQ(r.outputElements[0].substr(0, 10), u"DOCUMENT.~");
  EXPECT_EQ(r.outputElements[1].substr(0, 10), u"OLDLETTE.~");

  // A buffer too small for the path is not overrun.
  r = Resolve(v, {u"documents", u"OLD LETTERS", u"letter to grandma"}, kAllAttributes, kIsLfn, kPathModeLong,
              40);
  EXPECT_EQ(r.result, kErrNameTooLong);
}

// Volumes made with hfsutils: names cut to fit HFS are found again by the full
// name, also after the driver forgot it; listings show the full name while the
// driver remembers it.
TEST_F(PathWalkTest, CutHfsNamesAreFoundByTheirFullName) {
  if (!testsupport::HaveProgram("hformat") || !testsupport::HaveProgram("hcopy"))
    GTEST_SKIP() << "hfsutils not installed";
  testsupport::TempDir dir;
  const std::string image = dir / "cut.img";
  const std::string home = dir.path();
  testsupport::WriteFileBytes(image, std::vector<uint8_t>(1440 * 1024, 0));
  testsupport::WriteFileBytes(dir / "data", std::vector<uint8_t>(5, 'x'));
  const std::string env = "HOME='" + home + "' ";
  ASSERT_EQ(testsupport::RunCommand(env + "hformat -l 'Cut Names' '" + image + "' >/dev/null 2>&1"), 0);
  ASSERT_EQ(testsupport::RunCommand(env + "hmount '" + image + "' >/dev/null 2>&1"), 0);
  ASSERT_EQ(testsupport::RunCommand(env + "hmkdir 'Quarterly report for t~FOC.txt' >/dev/null"), 0);
  ASSERT_EQ(testsupport::RunCommand(
                env + "hcopy -r '" + (dir / "data") +
                "' ':Quarterly report for t~FOC.txt:An exactly thirty-two char~TBM' >/dev/null"),
            0);
  testsupport::RunCommand(env + "humount >/dev/null 2>&1");

  VolumeRecord* v = Mount(image, win9x::DriveKind::kFloppy);
  ASSERT_NE(v, nullptr);
  const std::u16string folder = u"Quarterly report for the sales team1.txt";
  const std::u16string file = u"An exactly thirty-two char name!";
  Resolved r = Resolve(v, {folder, file}, kAllAttributes, kIsLfn, kPathModeLong);
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(r.entry.nFileSizeLow, 5u);
  EXPECT_EQ(S(r.entry.cFileName), u"An exactly thirty-two char~TBM");  // nothing remembered
  EXPECT_EQ(r.outputElements, (std::vector<std::u16string>{u"Quarterly report for t~FOC.txt",
                                                           u"An exactly thirty-two char~TBM"}));
  // The full name of the file only matches the right cut name.
  EXPECT_EQ(Resolve(v, {folder, u"An exactly thirty-two char name?"}).result, kErrNotFound);
  EXPECT_EQ(Resolve(v, {folder, u"An exactly thirty-two char nam!"}).result, kErrNotFound);

  // Once the driver has made the cut name itself, listings show the full one.
  {
    win9x::CpuHold cpu;
    g_extMap.options = kOptionTruncateLongNames;
    CatalogName mac{};
    uint8_t creator[4], type[4];
    ASSERT_EQ(
        WindowsNameToMacName(reinterpret_cast<const uint16_t*>(file.c_str()), v, false, &mac, creator, type),
        kOk);
  }
  r = Resolve(v, {folder, file}, kAllAttributes, kIsLfn, kPathModeLong);
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(S(r.entry.cFileName), file);
  EXPECT_EQ(r.outputElements.back(), file);
}

}  // namespace
