// quillfer cat: a file's data fork to standard output, in large reads.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

constexpr uint32_t kChunk = 1u << 20;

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

int RunCat(const CommandLine& cmd) {
  if (!cmd.flags.empty()) {
    ReportError("cat", std::string("unknown flag -") + *cmd.flags.begin());
    return kExitUsage;
  }
  if (cmd.positional.size() != 2) {
    ReportError("cat", "expects IMAGE PATH");
    return kExitUsage;
  }
  Session session;
  if (!session.Open(cmd.positional[0], cmd.options)) return kExitFailure;
  const win9x::VolumePath path = win9x::SplitVolumePath(cmd.positional[1]);
  const std::string shown = DisplayPath(path);

  win9x::IfsFile file;
  int32_t result =
      win9x::IfsOpen(session.volume(), path, win9x::kActionOpenExisting, win9x::kAccessRead, &file);
  if (result != 0) {
    // Open answers "no such file" for a folder too; say which it is.
    win9x::FindEntry entry;
    if (result == 2 && win9x::IfsStat(session.volume(), path, &entry) == 0 && entry.isDirectory()) {
      ReportError(shown, "is a folder");
    } else {
      ReportError(shown, ErrorText(result));
    }
    return kExitFailure;
  }
  std::vector<uint8_t> buffer(kChunk);
  uint32_t position = 0;
  int status = kExitOk;
  while (position < file.size) {
    uint32_t got = 0;
    result = win9x::IfsRead(file, position, buffer.data(), kChunk, &got);
    if (result != 0) {
      ReportError(shown, ErrorText(result));
      status = kExitFailure;
      break;
    }
    if (got == 0) break;
    if (!WriteAll(STDOUT_FILENO, buffer.data(), got)) {
      ReportError("standard output", std::strerror(errno));
      status = kExitFailure;
      break;
    }
    position += got;
  }
  win9x::IfsClose(file);
  return status;
}

}  // namespace cli
