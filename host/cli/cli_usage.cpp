#include "cli/cli_usage.h"

#include <cstdint>
#include <cstdio>

#ifndef QUILLFER_VERSION
#define QUILLFER_VERSION "unknown"
#endif

namespace cli {
namespace {

constexpr size_t kAny = SIZE_MAX;

const CommandSpec kCommands[] = {
    {"info", "", 1, 1, false, false, "info IMAGE",
     "Shows the volume's format, name, where it starts in the image, allocation block\n"
     "size, total and free space, file and folder counts, dates and write protection.\n"},
    {"ls", "laR", 1, 2, true, true, "ls [-l] [-a] [-R] IMAGE [PATH]",
     "Lists a folder, one entry per line by its Windows long name.\n"
     "  -l   attributes, size, modification date, 8.3 name, type and creator\n"
     "  -a   hidden entries too\n"
     "  -R   the folders below as well\n"
     "PATH may end in a wildcard (\"/Documents/S*\", \"*.txt\"): every matching\n"
     "entry is listed itself, as with -d in ls; with -R matching folders are then\n"
     "listed with everything below them. A PATH that is a file lists that file.\n"},
    {"cat", "", 2, kAny, true, true, "cat IMAGE PATH...",
     "Writes the data forks of the files to standard output, one after another.\n"
     "A PATH ending in a wildcard writes every matching file in listing order\n"
     "(folders among the matches are skipped); a pattern nothing matches is an error.\n"},
    {"get", "r", 3, kAny, true, true, "get [-r] IMAGE PATH... DEST",
     "Copies files (with -r folders and everything in them) out of the image,\n"
     "keeping modification times. With one PATH, DEST is the new file's name or an\n"
     "existing folder to copy into; with several, or with a wildcard, DEST must be\n"
     "an existing folder. DEST \"-\" writes the files' data to standard output, as\n"
     "hcopy does. A file whose read fails is removed and named in an error line.\n"},
    {"format", "", 1, 1, false, false,
     "format [--hfs | --hfsplus | --hfsx] [--journaled] [--size SIZE] [--name NAME]\n"
     "       [--block-size N] [--partition-map] IMAGE",
     "Makes a new, empty volume in IMAGE, replacing everything in it. HFS Plus with\n"
     "4 KB allocation blocks unless told otherwise; 800K and 1440K images get HFS.\n"
     "  --hfs, --hfsplus, --hfsx  classic HFS, HFS Plus, case-sensitive HFS Plus\n"
     "  --journaled        an empty journal (HFS Plus and HFSX)\n"
     "  --size SIZE        image size, such as 800K, 1440K, 20M, 2T (K/M/G/T suffixes);\n"
     "                     without it, IMAGE must exist and keeps its size. The image\n"
     "                     is sparse: only the volume's structures are written\n"
     "  --name NAME        volume name (printable ASCII; 27 bytes on HFS), \"Untitled\"\n"
     "  --block-size N     allocation block size: a power of two from 512 (HFS Plus),\n"
     "                     a multiple of 512 (HFS; chosen so the blocks number at\n"
     "                     most 65535 when not given)\n"
     "  --partition-map    an Apple partition map around the volume, as on Mac hard disks\n"},
};

}  // namespace

const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

void PrintUsage(bool toStderr) {
  std::FILE* out = toStderr ? stderr : stdout;
  std::fputs(
      "usage: quillfer COMMAND [OPTIONS] IMAGE [ARGS]\n"
      "       quillfer help [COMMAND]\n"
      "       quillfer --version\n"
      "\n"
      "Commands:\n"
      "  info IMAGE                  format, name, location, sizes, counts and dates\n"
      "  ls [-l] [-a] [-R] IMAGE [PATH]\n"
      "                              list a folder (-l details, -a hidden entries,\n"
      "                              -R subfolders too); PATH may be a wildcard\n"
      "  cat IMAGE PATH...           write files' data forks to standard output\n"
      "  get [-r] IMAGE PATH... DEST copy files (with -r folders) out of the image;\n"
      "                              DEST - is standard output\n"
      "  format [--hfs|--hfsplus|--hfsx] [--journaled] [--size SIZE] [--name NAME]\n"
      "         [--block-size N] [--partition-map] IMAGE\n"
      "                              make a new, empty volume in IMAGE\n"
      "\n"
      "Options for every command but format:\n"
      "  --floppy                    attach the image as floppy drive A:\n"
      "  --cdrom                     attach it as a CD-ROM drive (2048-byte sectors)\n"
      "  --sector-size N             hard disk with N-byte sectors (512 or 2048)\n"
      "  --read-only                 accepted; these commands never write to the image\n"
      "Options for ls, cat and get:\n"
      "  --resource-forks            show the \"Resource fork directory\" in every folder\n"
      "  --truncate-long-names       reach long names shortened with a hash tail\n"
      "\n"
      "Paths inside the image are written /Folder/File.txt (a backslash works too)\n"
      "with the Windows long names the driver shows. The extension map and options\n"
      "come from MAC_EMAP.CFG in $QUILLFER_WINDIR, else $XDG_CONFIG_HOME/quillfer,\n"
      "else ~/.config/quillfer.\n"
      "\n"
      "Exit status: 0 success, 1 failure (each one reported on standard error),\n"
      "2 usage error. See quillfer help COMMAND and quillfer(1).\n",
      out);
}

bool PrintCommandHelp(const std::string& name) {
  const CommandSpec* command = FindCommand(name);
  if (command == nullptr) return false;
  std::printf("usage: quillfer %s\n\n%s", command->synopsis, command->help);
  if (name == "format") return true;
  std::printf("\nOptions: --floppy, --cdrom, --sector-size 512|2048, --read-only%s\n",
              command->takesResourceForks ? ", --resource-forks, --truncate-long-names" : "");
  return true;
}

void PrintVersion() {
  std::printf("quillfer %s\n", QUILLFER_VERSION);
}

}  // namespace cli
