// The quillfer subcommands. Each returns the process's exit status and has
// reported its own errors (one line each). Flags and operand counts are checked
// before they run (cli_usage).
#pragma once
#include <cstddef>
#include <cstdint>

#include "cli/cli_session.h"

namespace cli {

int RunInfo(const CommandLine& cmd);
int RunLs(const CommandLine& cmd);
int RunCat(const CommandLine& cmd);
int RunGet(const CommandLine& cmd);
// Exit status 0 clean, 1 damaged, 2 unreadable or no volume.
// repair: check --repair.
int RunCheck(const CommandLine& cmd, bool repair);
int RunMv(const CommandLine& cmd);
int RunAttrib(const CommandLine& cmd);
int RunSettype(const CommandLine& cmd);
// The writing commands attach the image writable and unmount it cleanly.
int RunPut(const CommandLine& cmd);
int RunMkdir(const CommandLine& cmd);
int RunRm(const CommandLine& cmd);
int RunRmdir(const CommandLine& cmd);
int RunLabel(const CommandLine& cmd);
int RunTouch(const CommandLine& cmd);
// Serves the image at a mount point until it is unmounted (FUSE).
int RunMount(const CommandLine& cmd);
int RunUnmount(const CommandLine& cmd);
// Parses its own options: the words after "format".
int RunFormat(int argc, char** argv);
// The words after "map": the extension map in MAC_EMAP.CFG (no image).
int RunMap(int argc, char** argv);

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Writes all of data to fd, retrying short writes and interruptions (cat, get).
bool WriteAll(int fd, const uint8_t* data, size_t size);

}  // namespace cli
