/*
 * Runs the quillfer binary for the command tests and works out, independently of it, what it
 * should print. LoadManifest reads a fixture's JSON, turns each stored name into code units,
 * passes them through ExpectedLongName and joins the results into full paths, parents before
 * children. Text is handled as UTF-16 code units held in 32-bit values and becomes UTF-8 again
 * only at the end. WriteMapFile builds the binary extension map that gives the program the same
 * links the expectations use.
 */
#include "cli_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "names/unicode_normalize.h"
#include "support/test_support.h"

namespace clitest {
namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// UTF-8 text to code points; the manifests are valid UTF-8.
std::vector<uint32_t> CodePoints(const std::string& text) {
  // The lead byte gives the length and the top bits, and each further byte adds six bits. For C3
  // A9, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 is U+00E9.
  std::vector<uint32_t> out;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 0x07, n = 4;
    } else if (c >= 0xE0) {
      cp = c & 0x0F, n = 3;
    } else if (c >= 0xC0) {
      cp = c & 0x1F, n = 2;
    }
    for (size_t k = 1; k < n && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Code points from 0x10000 up become a surrogate pair: U+1F600 leaves 0xF600 after the
// subtraction, giving D83D and DE00.
std::vector<uint32_t> Utf16Units(const std::string& text) {
  std::vector<uint32_t> units;
  for (uint32_t cp : CodePoints(text)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(0xD800 | (cp >> 10));
      units.push_back(0xDC00 | (cp & 0x3FF));
    } else {
      units.push_back(cp);
    }
  }
  return units;
}

void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Joins surrogate pairs before encoding. An unpaired surrogate is encoded as it stands, in three
// bytes.
std::string UnitsToUtf8(const std::vector<uint32_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(u, &out);
  }
  return out;
}

// Only a to z are folded, so names differing in the case of an accented letter count as different.
bool UnitsEqualIgnoringAsciiCase(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto up = [](uint32_t u) { return (u >= 'a' && u <= 'z') ? u - 32 : u; };
    if (up(a[i]) != up(b[i])) return false;
  }
  return true;
}

// Reads the first six numbers as UTC and ignores whatever follows them. Missing or malformed text
// gives 0.
int64_t ParseIsoTime(const std::string& text) {
  std::tm tm{};
  if (sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
             &tm.tm_sec) != 6)
    return 0;
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<int64_t>(timegm(&tm));
}

std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string LastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Empty for a path without a slash, which LoadManifest takes as lying directly in the root.
std::string ParentPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

RunResult RunQuillfer(const std::string& args, const std::string& windir, int timeoutSeconds,
                      const std::string& tz) {
  // Standard error gets a file of its own, so that it stays apart from the output RunCommand
  // captures. mkstemp creates the file and fills in the name; the descriptor is closed because the
  // shell opens the file by name.
  char errPath[] = "/tmp/quillfer-stderr-XXXXXX";
  const int fd = mkstemp(errPath);
  if (fd >= 0) close(fd);
  // args goes in unquoted, so callers must quote their paths themselves. When the time runs out,
  // timeout(1) exits with 124.
  const std::string cmd = "env TZ=" + Quote(tz) + " QUILLFER_WINDIR=" + Quote(windir) + " timeout " +
                          std::to_string(timeoutSeconds) + " " +
                          Quote(std::string(QUILLFER_BIN_DIR) + "/quillfer") + " " + args + " 2>" + errPath;
  RunResult result;
  result.status = testsupport::RunCommand(cmd, &result.out);
  result.err = ReadText(errPath);
  unlink(errPath);
  return result;
}

// The composed form a listing shows for an HFS+ name; the composition itself has
// its own table tests.
std::vector<uint32_t> Composed(const std::vector<uint32_t>& units) {
  // The units must already be UTF-16, since this narrows them to 16 bits. The extra element keeps
  // the output buffer from being empty for an empty name.
  const std::vector<uint16_t> in(units.begin(), units.end());
  std::vector<uint16_t> out(in.size() * kMaxDecompositionGrowth + 1);
  out.resize(ComposedName(in.data(), static_cast<uint32_t>(in.size()), out.data(),
                          static_cast<uint32_t>(out.size())));
  return std::vector<uint32_t>(out.begin(), out.end());
}

// Works in two steps: forbidden characters are replaced one by one, then a file gets the extension
// of the first link matching its type and creator.
std::string ExpectedLongName(const std::vector<uint32_t>& macUnits, bool hfsPlus, const std::string& type,
                             const std::string& creator, bool isFile, const std::vector<Link>& links) {
  const std::vector<uint32_t> mac = hfsPlus ? Composed(macUnits) : macUnits;
  std::vector<uint32_t> name;
  for (size_t i = 0; i < mac.size(); ++i) {
    const uint32_t u = mac[i];
    if (u == 0) break;  // the long name is NUL-terminated
    // Both stay true for the last character, so they mark a trailing run: "a b " becomes "a b_",
    // and "a.." becomes "a".
    bool restSpaces = true;
    bool restDots = true;
    for (size_t k = i + 1; k < mac.size(); ++k) {
      restSpaces = restSpaces && mac[k] == ' ';
      restDots = restDots && mac[k] == '.';
    }
    if (u >= 0x01 && u <= 0x1A) {
      name.push_back('_');
    } else if (std::strchr("\"*/:<>?\\|", static_cast<int>(u)) != nullptr && u < 0x80) {
      // strchr compares only the low byte, so without the 0x80 limit U+013A would be taken for ':'
      // (0x3A).
      name.push_back('_');
    } else if (u == ' ') {
      name.push_back(restSpaces ? '_' : ' ');
    } else if (u == '.') {
      if (restDots) break;
      name.push_back('.');
    } else if (!hfsPlus && u >= 0x80 && u <= 0xFF) {
      name.push_back('_');
    } else {
      name.push_back(u);
    }
  }
  if (isFile) {
    for (const Link& link : links) {
      // Links that work only from PC to Mac give no extension to a Mac file.
      if (link.direction == 1 || link.type != type || link.creator != creator) continue;
      std::vector<uint32_t> own;
      // Finds the name's own extension, from the last dot on, if at most three characters follow
      // it. With a link to ".TXT", "read.txt" stays as it is, while "read.text" has no extension
      // by this rule and becomes "read.text.TXT".
      for (size_t k = name.size(); k-- > 0;) {
        if (name[k] == '.') {
          if (name.size() - k - 1 <= 3) own.assign(name.begin() + static_cast<long>(k), name.end());
          break;
        }
      }
      const std::vector<uint32_t> mapped = Utf16Units(link.extension);
      if (!UnitsEqualIgnoringAsciiCase(own, mapped)) name.insert(name.end(), mapped.begin(), mapped.end());
      // The first matching link decides, even when it added nothing.
      break;
    }
  }
  return UnitsToUtf8(name);
}

// Needs two passes, because a shared catalog node shows only once all entries are counted.
// Required keys throw when absent; the optional ones read through value() get defaults.
Manifest LoadManifest(const std::string& name, const std::vector<Link>& links) {
  const std::string path = std::string(QUILLFER_SOURCE_DIR) + "/tests/data/manifests/" + name + ".json";
  const auto json = nlohmann::json::parse(ReadText(path));
  Manifest m;
  const auto& v = json.at("volume");
  m.volumeName = v.at("name").get<std::string>();
  m.fs = v.at("fs").get<std::string>();
  m.blockSize = v.at("block_size").get<uint64_t>();
  m.totalBlocks = v.at("total_blocks").get<uint64_t>();
  m.partitionStart = v.at("partition_start_sector").get<uint64_t>();
  const bool hfs = m.fs == "hfs";

  std::map<uint64_t, int> cnidUses;
  std::map<std::string, size_t> byPath;
  for (const auto& e : json.at("entries")) {
    ManifestEntry entry;
    entry.path = e.at("path").get<std::string>();
    if (entry.path.empty()) continue;
    entry.kind = e.at("kind").get<std::string>();
    entry.cnid = e.value("cnid", uint64_t{0});
    entry.size = e.value("size", uint64_t{0});
    entry.sha256 = e.value("sha256", std::string());
    entry.rsrcSize = e.value("rsrc_size", uint64_t{0});
    entry.rsrcSha256 = e.value("rsrc_sha256", std::string());
    entry.type = e.value("type", std::string());
    entry.creator = e.value("creator", std::string());
    entry.finderFlags =
        static_cast<uint32_t>(std::stoul(e.value("finder_flags", std::string("0x0")), nullptr, 16));
    entry.storedName = e.value("stored_name", std::string());
    entry.macromanHex = e.value("macroman_name_hex", std::string());
    entry.mtime = ParseIsoTime(e.value("mtime", std::string()));
    ++cnidUses[entry.cnid];
    m.entries.push_back(entry);
  }
  for (size_t i = 0; i < m.entries.size(); ++i) {
    ManifestEntry& entry = m.entries[i];
    entry.sharedCnid = cnidUses[entry.cnid] > 1;
    std::vector<uint32_t> units;
    if (hfs) {
      for (uint8_t b : HexBytes(entry.macromanHex)) units.push_back(b);
    } else {
      // A hard link's stored name in the manifest is the other path's; its own
      // is the path's last component.
      const bool ownName = entry.storedName.empty() || entry.sharedCnid;
      units = Utf16Units(ownName ? LastComponent(entry.path) : entry.storedName);
    }
    // Symlinks and unreachable entries are treated as files, so links can apply to them.
    const bool isFile = entry.kind != "dir";
    const std::string longName = ExpectedLongName(units, !hfs, entry.type, entry.creator, isFile, links);
    const std::string parent = ParentPath(entry.path);
    std::string parentExpected;
    bool parentHidden = false;
    if (!parent.empty()) {
      // Parents must come before their children in the manifest, or at() throws. The reference
      // stays valid because entries no longer grows in this pass.
      const ManifestEntry& p = m.entries.at(byPath.at(parent));
      parentExpected = p.expectedPath;
      parentHidden = p.hiddenOnPath;
    }
    entry.expectedPath = parentExpected + "/" + longName;
    if (entry.kind == "unreachable") {
      const std::string shown = LastComponent(entry.path);
      // For a path ending in "ab?c" this keeps the parent's expected path plus "/ab".
      entry.unreachablePrefix = parentExpected + "/" + shown.substr(0, shown.find('?'));
    }
    // A folder with this flag hides everything below it, as each child takes over its parent's
    // result.
    entry.hiddenOnPath = parentHidden || (entry.finderFlags & 0x4000) != 0;
    byPath[entry.path] = i;
  }
  return m;
}

void WriteMapFile(const std::string& dir, const std::vector<Link>& links, uint32_t options) {
  // The size leaves room for (14042 - 42) / 56 = 250 links, and callers must not pass more.
  // Numbers are stored low byte first.
  std::vector<uint8_t> image(14042, 0);
  auto put16 = [&](size_t at, uint16_t v) {
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(2, 100);
  for (int k = 0; k < 4; ++k) image[4 + k] = static_cast<uint8_t>(options >> (8 * k));
  put16(40, static_cast<uint16_t>(links.size()));
  for (size_t i = 0; i < links.size(); ++i) {
    // Records are 56 bytes apart, so the second starts at 98. The texts are copied without a
    // terminator and rely on the zero fill, so an extension may have at most five characters.
    const size_t at = 42 + i * 56;
    const std::string app = "Test link";
    std::memcpy(&image[at], app.data(), app.size());
    std::memcpy(&image[at + 36], links[i].extension.data(), links[i].extension.size());
    std::memcpy(&image[at + 42], links[i].creator.data(), links[i].creator.size());
    std::memcpy(&image[at + 48], links[i].type.data(), links[i].type.size());
    put16(at + 54, links[i].direction);
  }
  // The checksum adds the bytes as signed values, so 0xFF counts as -1, and wraps at 16 bits. It
  // leaves out its own two bytes and has to come after all other writes.
  uint16_t sum = 0;
  for (size_t i = 2; i < image.size(); ++i) sum = static_cast<uint16_t>(sum + static_cast<int8_t>(image[i]));
  put16(0, sum);
  testsupport::WriteFileBytes(dir + "/MAC_EMAP.CFG", image);
}

std::string Sha256OfBytes(const std::vector<uint8_t>& input) {
  return testsupport::Sha256Hex(input);
}

std::string Sha256OfFile(const std::string& path) {
  return Sha256OfBytes(testsupport::ReadFileBytes(path));
}

std::vector<std::string> RecursiveListingPaths(const std::string& output) {
  std::vector<std::string> paths;
  std::istringstream in(output);
  std::string line;
  std::string folder;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // A folder header such as "/A:" sets the prefix for the lines after it, so "x" becomes "/A/x".
    // The root's prefix is emptied to avoid "//x".
    if (line[0] == '/' && line.back() == ':') {
      folder = line.substr(0, line.size() - 1);
      if (folder == "/") folder.clear();
      continue;
    }
    paths.push_back(folder + "/" + line);
  }
  return paths;
}

}  // namespace clitest
