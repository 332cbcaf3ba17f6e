// What the writing commands leave, read by the Linux kernel's own hfs and
// hfsplus drivers (in qemu): one volume per kind, built by format, put (data
// and, through the pseudo folder, resource forks), mkdir, mv, rm, rmdir,
// attrib, settype, touch and label; the kernel must list exactly the entries
// we made, with their names, sizes, contents, times, types and volume name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_test_support.h"
#include "support/fsck.h"
#include "support/test_support.h"

namespace {

using clitest::Quote;
using clitest::RunQuillfer;
using testsupport::HaveProgram;
using testsupport::RunCommand;
using testsupport::TempDir;

enum class Kind { kHfs, kHfsPlus, kHfsx };

struct KernelCase {
  const char* name;
  const char* formatOptions;
  Kind kind;
};

// One entry as the kernel's walk shows it.
struct Walked {
  char kind = 0;
  uint64_t size = 0;
  int64_t mtime = 0;
  std::string sha256;
  std::string rsrcSize;  // "-" when the kernel shows no resource fork
  std::string rsrcSha256;
  unsigned mode = 0;
  std::string fsflags;
  std::string xattrs;  // name=value pairs, both hex
};

// What we wrote: a file (size and hashes checked) or a folder.
struct Expected {
  char kind = 'd';
  std::string sha256;
  uint64_t size = 0;
  int64_t mtime = 0;  // 0: not checked (folders change as they fill)
  std::string type;   // with creator: "" not checked
  std::string creator;
  std::string rsrcSha256;  // "" none written
  uint64_t rsrcSize = 0;
};

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::map<std::string, Walked> ParseWalk(const std::string& output) {
  std::map<std::string, Walked> entries;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("E\t", 0) != 0) continue;
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() < 13 || f[2] == "-") continue;  // the root
    Walked w;
    w.kind = f[1][0];
    w.mode = static_cast<unsigned>(std::stoul(f[4], nullptr, 8));
    w.size = std::stoull(f[6]);
    w.mtime = std::stoll(f[7]);
    w.sha256 = f[8];
    w.rsrcSize = f[9];
    w.rsrcSha256 = f[10];
    w.fsflags = f[11];
    w.xattrs = f[12];
    entries[Unhex(f[2])] = w;
  }
  return entries;
}

// Deterministic bytes that do not compress into runs.
std::string Bytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out[i] = static_cast<char>(seed >> 24);
  }
  return out;
}

class KernelReadBack : public ::testing::TestWithParam<KernelCase> {
 protected:
  void SetUp() override { clitest::WriteMapFile(windir_.path(), {{".TXT", "ttxt", "TEXT", 2}}, 0); }

  void Ok(const std::string& args) {
    const clitest::RunResult r = RunQuillfer(args, windir_.path());
    EXPECT_EQ(r.status, 0) << args << "\n" << r.err;
    EXPECT_EQ(r.err, "") << args;
  }

  // A host file; returns its path and records what the kernel must find at volumePath.
  std::string File(const std::string& hostName, const std::string& data, time_t mtime) {
    const std::string path = src_ / hostName;
    testsupport::WriteFileBytes(path, std::vector<uint8_t>(data.begin(), data.end()));
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  static Expected FileEntry(const std::string& data, int64_t mtime) {
    Expected e;
    e.kind = 'f';
    e.sha256 = testsupport::Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    e.size = data.size();
    e.mtime = mtime;
    return e;
  }

  TempDir windir_;
  TempDir dir_;
  TempDir src_;
};

constexpr time_t kMay2020 = 1588748890;  // 2020-05-06 07:08:10 UTC
constexpr time_t kJan2010 = 1262347200;  // 2010-01-01 12:00:00 UTC
constexpr time_t kFeb2001 = 981173106;   // 2001-02-03 04:05:06 UTC

TEST_P(KernelReadBack, KernelReadsWhatTheCommandsWrote) {
  const KernelCase& c = GetParam();
  if (!testsupport::HaveSharedTool("kernel-oracle/kernel-run"))
    GTEST_SKIP() << "../shared/tools/kernel-oracle not present";
  if (!HaveProgram("qemu-system-x86_64")) GTEST_SKIP() << "qemu-system-x86 not installed (kernel oracle)";
  const bool plus = c.kind != Kind::kHfs;
  const std::string image = dir_ / "vol.img";
  const std::string img = Quote(image);
  std::map<std::string, Expected> want;

  Ok(std::string("format ") + c.formatOptions + " --name Scratch " + img);
  Ok("mkdir -p " + img + " /Docs/Sub /Old/Inner /Gone");

  const std::string data = Bytes(300000, 1);
  Ok("put " + img + " " + Quote(File("data.bin", data, kMay2020)) + " /Docs");
  const std::string rsrc = Bytes(5000, 2);
  Ok("put --resource-forks " + img + " " + Quote(File("rsrc", rsrc, kMay2020)) +
     " '/Docs/Resource fork directory/data.bin'");
  want["Docs/data.bin"] = FileEntry(data, kMay2020);
  want["Docs/data.bin"].rsrcSha256 =
      testsupport::Sha256Hex(reinterpret_cast<const uint8_t*>(rsrc.data()), rsrc.size());
  want["Docs/data.bin"].rsrcSize = rsrc.size();
  Ok("settype " + img + " ABCD WXYZ /Docs/data.bin");
  want["Docs/data.bin"].type = "ABCD";
  want["Docs/data.bin"].creator = "WXYZ";
  Ok("attrib +r " + img + " /Docs/data.bin");

  // Typed through the map, then renamed and moved in one step: the type stays.
  Ok("put " + img + " " + Quote(File("Notes.txt", "notes\n", kJan2010)) + " /Docs/Notes.txt");
  Ok("mv " + img + " /Docs/Notes.txt /Docs/Sub/Moved.txt");
  Ok("touch -d '2001-02-03 04:05:06' " + img + " /Docs/Sub/Moved.txt /Empty.txt");
  want["Docs/Sub/Moved.txt"] = FileEntry("notes\n", kFeb2001);
  want["Docs/Sub/Moved.txt"].type = "TEXT";
  want["Docs/Sub/Moved.txt"].creator = "ttxt";
  want["Empty.txt"] = FileEntry("", kFeb2001);

  // Names the volume cannot store as given are refused; on HFS Plus a ':' is
  // stored as '/', as Mac OS stores it, and the kernel shows it as ':' again.
  const clitest::RunResult odd =
      RunQuillfer("put " + img + " " + Quote(File("a?b.doc", "odd", kJan2010)) + " /Docs", windir_.path());
  EXPECT_EQ(odd.status, 1);
  EXPECT_NE(odd.err.find("'?' (U+003F) is not allowed in names"), std::string::npos) << odd.err;
  if (plus) {
    Ok("put " + img + " " + Quote(File("a:b.doc", "colon", kJan2010)) + " /Docs");
    want["Docs/a:b.doc"] = FileEntry("colon", kJan2010);
    Ok("attrib +h " + img + " /Docs/a:b.doc");
  }

  // A folder moved with what it holds; things made and removed leave nothing.
  Ok("mv " + img + " /Old /Docs/Sub");
  Ok("put " + img + " " + Quote(File("temp", "temporary", kJan2010)) + " /Temp.txt");
  Ok("rm " + img + " /Temp.txt");
  Ok("rmdir " + img + " /Gone");
  for (const char* folder : {"Docs", "Docs/Sub", "Docs/Sub/Old", "Docs/Sub/Old/Inner"})
    want[folder] = Expected();

  if (plus) {
    // Stored decomposed, as Mac OS stores them; the kernel shows them as stored
    // (mounted with nodecompose).
    Ok("put " + img + " " + Quote(File("R\xC3\xA9sum\xC3\xA9.txt", "cv", kJan2010)) + " /");
    want["Re\xCC\x81sume\xCC\x81.txt"] = FileEntry("cv", kJan2010);
    Ok("put " + img + " " + Quote(File("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", "ja", kJan2010)) + " /");
    want["\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt"] = FileEntry("ja", kJan2010);
    Ok("mkdir " + img + " '/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCF\x82'");
    want["\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB1\xCC\x81\xCF\x82"] = Expected();
  }
  if (c.kind == Kind::kHfsx) {
    // Names are looked up as Windows does, ignoring case, so the second put
    // replaces the first file's data and keeps its name.
    Ok("put " + img + " " + Quote(File("lower", "lower", kJan2010)) + " /case.txt");
    Ok("put " + img + " " + Quote(File("upper", "UPPER", kJan2010)) + " /CASE.txt");
    want["case.txt"] = FileEntry("UPPER", kJan2010);
  }
  Ok("label " + img + " 'Kernel Read'");
  if (HasFailure()) return;

  const std::string script = dir_ / "walk.sh";
  testsupport::WriteFileBytes(script, [] {
    const std::string s =
        ". /lib/oracle.sh\n"
        "if [ \"$1\" = plus ]; then hfs_mount ro /mnt nodecompose; else hfs_mount ro /mnt; fi || exit 1\n"
        "hfsutil walk /mnt || exit 1\n"
        "umount /mnt\n";
    return std::vector<uint8_t>(s.begin(), s.end());
  }());
  std::string out;
  ASSERT_EQ(
      RunCommand("KR_RO=1 " + Quote(testsupport::SharedTool("kernel-oracle/kernel-run")) + " " + img + " " +
                     Quote(script) + " " + Quote(dir_ / "out") + (plus ? " plus" : " hfs") + " 2>&1",
                 &out),
      0)
      << out;
  const std::map<std::string, Walked> seen = ParseWalk(out);

  for (const auto& [path, w] : seen) {
    // The journal's files: Mac OS and the driver hide them, the kernel does not.
    if (path == ".journal" || path == ".journal_info_block") continue;
    EXPECT_TRUE(want.count(path)) << "the kernel lists " << path << "\n" << out;
  }
  for (const auto& [path, e] : want) {
    SCOPED_TRACE(path);
    const auto it = seen.find(path);
    if (it == seen.end()) {
      ADD_FAILURE() << "the kernel does not list " << path << "\n" << out;
      continue;
    }
    const Walked& w = it->second;
    EXPECT_EQ(w.kind, e.kind);
    if (e.kind != 'f') continue;
    EXPECT_EQ(w.size, e.size);
    EXPECT_EQ(w.sha256, e.sha256);
    EXPECT_EQ(w.mtime, e.mtime);
    if (!e.type.empty()) {
      EXPECT_NE(w.xattrs.find(Hex(e.type)), std::string::npos) << w.xattrs;
      EXPECT_NE(w.xattrs.find(Hex(e.creator)), std::string::npos) << w.xattrs;
    }
    // The kernel shows no resource forks on HFS Plus; 7-Zip reads them below.
    if (!e.rsrcSha256.empty() && w.rsrcSize != "-") {
      EXPECT_EQ(w.rsrcSize, std::to_string(e.rsrcSize));
      EXPECT_EQ(w.rsrcSha256, e.rsrcSha256);
    }
  }
  if (!plus && seen.count("Docs/data.bin")) {
    // The kernel's hfs shows a locked file without write permission.
    EXPECT_EQ(seen.at("Docs/data.bin").mode & 0222, 0u) << std::oct << seen.at("Docs/data.bin").mode;
  }
  // Invisible in the Finder flags on HFS Plus, where the kernel shows them.
  if (plus && seen.count("Docs/a:b.doc")) {
    const std::string finderInfo = Hex("osx.com.apple.FinderInfo") + "=";
    const std::string& x = seen.at("Docs/a:b.doc").xattrs;
    const size_t at = x.find(finderInfo);
    ASSERT_NE(at, std::string::npos) << x;
    const unsigned flags = std::stoul(x.substr(at + finderInfo.size() + 16, 4), nullptr, 16);
    EXPECT_NE(flags & 0x4000, 0u) << x;
  }

  if (HaveProgram("blkid")) {
    EXPECT_EQ(RunCommand("blkid -p -s LABEL -o value " + img, &out), 0);
    EXPECT_EQ(out, "Kernel Read\n");
  }
  if (plus && HaveProgram("7zz")) {
    EXPECT_EQ(RunCommand("7zz e -so " + img + " 'Kernel Read/Docs/data.bin:rsrc' 2>/dev/null", &out), 0);
    EXPECT_EQ(testsupport::Sha256Hex(reinterpret_cast<const uint8_t*>(out.data()), out.size()),
              want["Docs/data.bin"].rsrcSha256);
  }

  const clitest::RunResult check = RunQuillfer("check " + img, windir_.path());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  testsupport::ExpectFsckClean(image);
}

INSTANTIATE_TEST_SUITE_P(Kinds, KernelReadBack,
                         ::testing::Values(KernelCase{"Hfs", "--hfs --size 20M", Kind::kHfs},
                                           KernelCase{"HfsPlus", "--size 32M", Kind::kHfsPlus},
                                           KernelCase{"Hfsx", "--hfsx --size 32M", Kind::kHfsx}),
                         [](const ::testing::TestParamInfo<KernelCase>& info) { return info.param.name; });

}  // namespace
