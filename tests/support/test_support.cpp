/*
 * Gives test programs a private environment, scratch folders, whole-file reading and writing,
 * shell commands and a SHA-256 of their own. The private home is set up by a static object during
 * start-up, so commands run later through RunCommand inherit it. The file helpers throw on
 * failure, while the command helpers report it by their return value. Text placed in a command
 * line goes through Quote first when it may hold spaces or quotes.
 */
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

namespace {

// hfsutils keep their mounted-volume list in $HOME/.hcwd, shared by every run on the machine;
// it only grows, and once it passes 4 KB hformat aborts with a double free. Each test process
// gets a HOME of its own, so outside tools start from no state and parallel tests never share it.
struct PrivateHome {
  // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards. If
  // it fails, dir stays empty, the environment is left as it was and the destructor removes
  // nothing.
  PrivateHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillfer-home-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return;
    dir = tmpl;
    // The same for the configuration folder and the control device's default
    // place: a user's own map or running mount never reaches a test.
    setenv("HOME", tmpl.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", tmpl.c_str(), 1);
    // With this variable unset, programs that follow the XDG convention fall back to .config under
    // HOME, which is now the private folder.
    unsetenv("XDG_CONFIG_HOME");
  }
  ~PrivateHome() {
    // The error_code form keeps remove_all from throwing on a file system error, which inside a
    // destructor would end the process.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};

// Nothing reads this object; it exists for its constructor, which sets the environment at
// start-up, and its destructor, which removes the folder at normal exit.
const PrivateHome privateHome;

}  // namespace

std::string Fixture(const std::string& name) {
  return std::string(QUILLFER_TEST_DATA) + "/" + name;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillfer-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // istreambuf_iterator takes every byte as it is, white space included, and the empty braces make
  // the end-of-stream iterator.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string CopyFixture(const std::string& name, const TempDir& dir) {
  std::string dest = dir / name;
  std::filesystem::copy_file(Fixture(name), dest, std::filesystem::copy_options::overwrite_existing);
  return dest;
}

// Returns -1 when the command could not be started or was ended by a signal, otherwise the shell's
// exit status, which is 127 for a command it cannot find. When popen fails, *out is not touched.
int RunCommand(const std::string& cmd, std::string* out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  // The output is read to its end before pclose waits for the command; waiting first could hang on
  // a command blocked by a full pipe.
  int status = pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
  return RunCommand("command -v " + name + " >/dev/null 2>&1") == 0;
}

std::string SharedTool(const std::string& name) {
  return std::string(QUILLFER_SOURCE_DIR) + "/../shared/tools/" + name;
}

bool HaveSharedTool(const std::string& name) {
  // A file that is there but not executable counts as absent.
  return access(SharedTool(name).c_str(), X_OK) == 0;
}

std::string FsckCommand(const std::string& image, bool repair) {
  return Quote(SharedTool("fsck_hfs")) + (repair ? " -fy " : " -fn ") + Quote(image) + " 2>&1";
}

std::string Quote(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes in sh, so each quote closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'. Empty text becomes '', which is
  // still one argument.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {

constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t Rotr(uint32_t x, int n) {
  // n must be from 1 to 31, because shifting a 32-bit value by 32 is undefined.
  return (x >> n) | (x << (32 - n));
}

void Sha256Block(uint32_t h[8], const uint8_t* p) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Words are read big-endian. The widening to uint32_t comes before the shift, since a byte of
    // 0x80 or more shifted by 24 as an int would reach the sign bit.
    w[i] = (uint32_t{p[4 * i]} << 24) | (uint32_t{p[4 * i + 1]} << 16) | (uint32_t{p[4 * i + 2]} << 8) |
           p[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The eighth working variable is called k because h is already the state array. All sums here
  // rely on unsigned arithmetic wrapping at 32 bits.
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        k + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kSha256K[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
}

}  // namespace

std::string Sha256Hex(const uint8_t* data, size_t size) {
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  size_t i = 0;
  for (; i + 64 <= size; i += 64) Sha256Block(h, data + i);
  uint8_t tail[128] = {};
  const size_t rest = size - i;
  // For empty input nothing is copied, so data may then be null.
  if (rest > 0) std::memcpy(tail, data + i, rest);
  tail[rest] = 0x80;
  // The padding needs nine bytes, one for 0x80 and eight for the length. A rest of 55 just fits in
  // one block (64), while 56 needs 65 bytes and so takes two.
  const size_t tailLength = rest + 9 <= 64 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  // The length in bits fills the last eight bytes, most significant first: for 3 bytes of input it
  // is 24, so the final byte is 0x18 and the seven before it are 0.
  for (int b = 0; b < 8; ++b) tail[tailLength - 1 - b] = static_cast<uint8_t>(bits >> (8 * b));
  for (size_t j = 0; j < tailLength; j += 64) Sha256Block(h, tail + j);
  uint8_t digest[32];
  for (int j = 0; j < 8; ++j) {
    for (int b = 0; b < 4; ++b) digest[4 * j + b] = static_cast<uint8_t>(h[j] >> (24 - 8 * b));
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t byte : digest) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  return Sha256Hex(bytes.data(), bytes.size());
}

}  // namespace testsupport
