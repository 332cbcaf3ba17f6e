// quillfer cat: files' data forks to standard output, in large reads.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "cli/cli_commands.h"
#include "cli/cli_paths.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

// Big enough that the driver's per-request cost vanishes, small enough to stay
// in cache and not fault in pages for a short file.
constexpr uint32_t kChunk = 256u << 10;

}  // namespace

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// One file's data fork to standard output; false after reporting a failure.
bool CatFile(win9x::IfsVolume& volume, const win9x::VolumePath& path, uint8_t* buffer) {
  const std::string shown = DisplayPath(path);
  win9x::IfsFile file;
  int32_t result = win9x::IfsOpen(volume, path, win9x::kActionOpenExisting, win9x::kAccessRead, &file);
  if (result != 0) {
    ReportError(shown, ErrorText(result));
    return false;
  }
  bool ok = true;
  uint32_t position = 0;
  while (position < file.size) {
    uint32_t got = 0;
    const uint32_t want = std::min<uint32_t>(kChunk, file.size - position);
    result = win9x::IfsRead(file, position, buffer, want, &got);
    if (result != 0) {
      ReportError(shown, ErrorText(result));
      ok = false;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(STDOUT_FILENO, buffer, got)) {
      ReportError("standard output", std::strerror(errno));
      ok = false;
      break;
    }
    position += got;
  }
  win9x::IfsClose(file);
  return ok;
}

}  // namespace

int RunCat(const CommandLine& cmd) {
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options)) return kExitFailure;
  // Not zeroed: every byte written out has been read into it first.
  std::unique_ptr<uint8_t[]> buffer;
  int status = kExitOk;
  for (size_t i = 1; i < cmd.positional.size(); ++i) {
    std::vector<Operand> operands;
    bool pattern = false;
    if (!ResolveOperand(session.volume(), cmd.positional[i], MatchAttributes(false), &operands, &pattern)) {
      status = kExitFailure;
      continue;
    }
    for (const Operand& o : operands) {
      if (o.entry.isDirectory()) {
        // A pattern's folders are passed over, as mtype does.
        if (!pattern) {
          ReportError(DisplayPath(o.path), "is a folder");
          status = kExitFailure;
        }
        continue;
      }
      if (!buffer) buffer.reset(new uint8_t[kChunk]);
      if (!CatFile(session.volume(), o.path, buffer.get())) status = kExitFailure;
    }
  }
  return status;
}

}  // namespace cli
