// Shared pieces of the quillfer command tests: running the binary, reading the
// fixture manifests, the long names Windows should see for their entries, a
// MAC_EMAP.CFG writer and SHA-256.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace clitest {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the quillfer binary with arguments (already shell-quoted), with TZ=tz,
// QUILLFER_WINDIR=windir and a time limit, capturing both streams.
RunResult RunQuillfer(const std::string& args, const std::string& windir, int timeoutSeconds = 120,
                      const std::string& tz = "UTC");

using testsupport::Quote;

struct ManifestEntry {
  std::string path;  // as the manifest has it ("" for the root)
  std::string kind;  // dir, file, symlink, unreachable
  uint64_t cnid = 0;
  uint64_t size = 0;
  std::string sha256;
  uint64_t rsrcSize = 0;
  std::string rsrcSha256;
  std::string type;
  std::string creator;
  uint32_t finderFlags = 0;
  std::string storedName;     // HFS+: the name as stored, when it differs
  std::string macromanHex;    // HFS: the name's bytes
  int64_t mtime = 0;          // seconds since 1970
  bool sharedCnid = false;    // a hard link: two paths share the catalog node
  std::string expectedPath;   // "/"-joined long names as the driver shows them
  bool hiddenOnPath = false;  // it or a folder above it is invisible
  // For names the kernel could not convert (kind "unreachable", shown with "?"
  // for what it could not read): the expected path up to the first of them.
  std::string unreachablePrefix;
};

struct Manifest {
  std::string volumeName;
  std::string fs;  // hfs or hfsplus
  uint64_t blockSize = 0;
  uint64_t totalBlocks = 0;
  uint64_t partitionStart = 0;
  std::vector<ManifestEntry> entries;  // without the root
};

// One link of the extension map.
struct Link {
  std::string extension;  // with its dot
  std::string creator;
  std::string type;
  uint16_t direction;  // 0 Mac to PC, 1 PC to Mac, 2 both
};

// Reads tests/data/manifests/<name>.json and works out every entry's long name
// with the naming rules and the given links.
Manifest LoadManifest(const std::string& name, const std::vector<Link>& links);

// The long name for a Mac name (HFS bytes or HFS+ UTF-16 units, as code units),
// type and creator, with the links applied; UTF-8. HFS+ names are shown composed.
std::string ExpectedLongName(const std::vector<uint32_t>& macUnits, bool hfsPlus, const std::string& type,
                             const std::string& creator, bool isFile, const std::vector<Link>& links);

// Writes MAC_EMAP.CFG in dir.
void WriteMapFile(const std::string& dir, const std::vector<Link>& links, uint32_t options);

std::string Sha256OfFile(const std::string& path);
std::string Sha256OfBytes(const std::vector<uint8_t>& bytes);

// Lines of a "ls -R" listing as full paths ("/Folder/name"); headers consumed.
std::vector<std::string> RecursiveListingPaths(const std::string& output);

}  // namespace clitest
