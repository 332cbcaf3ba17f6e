// quillfer: Macintosh HFS and HFS+ disk images through the Quillfer driver.
#include <cstdio>
#include <string>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"

namespace cli {

void PrintUsage(bool toStderr) {
  std::FILE* out = toStderr ? stderr : stdout;
  std::fputs(
      "usage: quillfer COMMAND [OPTIONS] IMAGE [ARGS]\n"
      "\n"
      "Commands:\n"
      "  info IMAGE                  format, name, location, sizes, counts and dates\n"
      "  ls [-l] [-a] [-R] IMAGE [PATH]\n"
      "                              list a folder (-l details, -a hidden entries,\n"
      "                              -R subfolders too)\n"
      "  cat IMAGE PATH              write a file's data fork to standard output\n"
      "  get [-r] IMAGE PATH DEST    copy a file (or with -r a folder) out of the image\n"
      "\n"
      "Options for every command:\n"
      "  --floppy                    attach the image as floppy drive A:\n"
      "  --cdrom                     attach it as a CD-ROM drive (2048-byte sectors)\n"
      "  --sector-size N             hard disk with N-byte sectors (512, 1024, 2048, 4096)\n"
      "  --read-only                 attach it write-protected\n"
      "  --resource-forks            show the \"Resource fork directory\" in every folder\n"
      "  --truncate-long-names       shorten names too long for HFS instead of refusing\n"
      "\n"
      "Paths inside the image are written /Folder/File.txt (a backslash works too)\n"
      "with the Windows long names the driver shows. The extension map and options\n"
      "come from MAC_EMAP.CFG in $QUILLFER_WINDIR, else $XDG_CONFIG_HOME/quillfer,\n"
      "else ~/.config/quillfer.\n",
      out);
}

}  // namespace cli

int main(int argc, char** argv) {
  using namespace cli;
  CommandLine cmd;
  std::string error;
  if (!ParseCommandLine(argc, argv, &cmd, &error)) {
    ReportError("usage", error);
    return kExitUsage;
  }
  if (cmd.flags.count('h') != 0 || cmd.command.empty() || cmd.command == "help") {
    PrintUsage(false);
    return cmd.command.empty() && cmd.flags.count('h') == 0 && argc > 1 ? kExitUsage : kExitOk;
  }
  if (cmd.command == "info") return RunInfo(cmd);
  if (cmd.command == "ls") return RunLs(cmd);
  if (cmd.command == "cat") return RunCat(cmd);
  if (cmd.command == "get") return RunGet(cmd);
  ReportError(cmd.command, "unknown command (see quillfer --help)");
  return kExitUsage;
}
