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
     "size, total and free space, file and folder counts, dates and write protection.\n",
     nullptr},
    {"ls", "laR", 1, 2, true, true, "ls [-l] [-a] [-R] IMAGE [PATH]",
     "Lists a folder, one entry per line by its Windows long name.\n"
     "  -l   attributes, size, modification date, 8.3 name, type and creator\n"
     "  -a   hidden entries too\n"
     "  -R   the folders below as well\n"
     "PATH may end in a wildcard (\"/Documents/S*\", \"*.txt\"): every matching\n"
     "entry is listed itself, as with -d in ls; with -R matching folders are then\n"
     "listed with everything below them. A PATH that is a file lists that file.\n",
     nullptr},
    {"cat", "", 2, kAny, true, true, "cat IMAGE PATH...",
     "Writes the data forks of the files to standard output, one after another.\n"
     "A PATH ending in a wildcard writes every matching file in listing order\n"
     "(folders among the matches are skipped); a pattern nothing matches is an error.\n",
     nullptr},
    {"get", "r", 3, kAny, true, true, "get [-r] IMAGE PATH... DEST",
     "Copies files (with -r folders and everything in them) out of the image,\n"
     "keeping modification times. With one PATH, DEST is the new file's name or an\n"
     "existing folder to copy into; with several, or with a wildcard, DEST must be\n"
     "an existing folder. DEST \"-\" writes the files' data to standard output, as\n"
     "hcopy does. A file whose read fails is removed and named in an error line.\n",
     nullptr},
    {"put", "r", 3, kAny, true, true, "put [-r] IMAGE SRC... PATH",
     "Copies files (with -r folders and everything in them) into the image,\n"
     "keeping modification times. A PATH that is an existing folder receives each\n"
     "SRC under its own name; otherwise a single SRC is stored as PATH, replacing a\n"
     "file of that name. New files get the type and creator the extension map links\n"
     "to their extension. A file whose copy fails is removed and named in an error\n"
     "line. With --resource-forks, a PATH in a \"Resource fork directory\" writes the\n"
     "resource fork of the file of that name.\n",
     nullptr},
    {"mkdir", "p", 2, kAny, false, true, "mkdir [-p] IMAGE PATH...",
     "Makes folders. -p makes the missing folders on the way too and accepts\n"
     "folders that exist already.\n",
     nullptr},
    {"rm", "r", 2, kAny, false, true, "rm [-r] IMAGE PATH...",
     "Deletes files (with -r also folders and everything in them). Locked and open\n"
     "files are refused. A PATH ending in a wildcard deletes every match.\n",
     nullptr},
    {"rmdir", "", 2, kAny, false, true, "rmdir IMAGE PATH...",
     "Removes empty folders. The root and folders that are not empty are refused.\n", nullptr},
    {"label", "", 2, 2, false, false, "label IMAGE NAME",
     "Renames the volume. On HFS the name is cut to 27 bytes and one dot is dropped\n"
     "(MY.DISK becomes MYDISK), as Windows names a volume.\n",
     nullptr},
    {"touch", "dt", 2, kAny, false, true, "touch [-d DATE | -t STAMP] IMAGE PATH...",
     "Sets the modification time of files to now, or to DATE (YYYY-MM-DD[ HH:MM[:SS]]\n"
     "or @SECONDS) or STAMP ([[CC]YY]MMDDhhmm[.ss], as touch -t). A missing file is\n"
     "created empty. Times are kept in DOS form, to 2 seconds.\n",
     "dt"},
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
      "  put [-r] IMAGE SRC... PATH  copy files (with -r folders) into the image\n"
      "  mkdir [-p] IMAGE PATH...    make folders (-p with the missing ones above)\n"
      "  rm [-r] IMAGE PATH...       delete files (with -r folders and their contents)\n"
      "  rmdir IMAGE PATH...         remove empty folders\n"
      "  label IMAGE NAME            rename the volume\n"
      "  touch [-d DATE|-t STAMP] IMAGE PATH...\n"
      "                              set modification times; create missing files\n"
      "\n"
      "Options for every command:\n"
      "  --floppy                    attach the image as floppy drive A:\n"
      "  --cdrom                     attach it as a CD-ROM drive (2048-byte sectors)\n"
      "  --sector-size N             hard disk with N-byte sectors (512 or 2048)\n"
      "  --read-only                 attach read-only: info, ls, cat and get always do;\n"
      "                              the writing commands then answer access denied\n"
      "  --resource-forks            (ls, cat, get, put) show the \"Resource fork\n"
      "                              directory\" in every folder\n"
      "  --truncate-long-names       (ls, cat, get and the writing commands but label)\n"
      "                              reach long names shortened with a hash tail; give\n"
      "                              new names too long for HFS such a tail\n"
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
  std::printf("\nOptions: --floppy, --cdrom, --sector-size 512|2048, --read-only%s%s\n",
              command->takesResourceForks ? ", --resource-forks" : "",
              command->takesTruncateLongNames ? ", --truncate-long-names" : "");
  return true;
}

void PrintVersion() {
  std::printf("quillfer %s\n", QUILLFER_VERSION);
}

}  // namespace cli
