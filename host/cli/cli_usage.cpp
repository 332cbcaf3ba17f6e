/*
 * Holds the table of commands and prints the command's help and version texts. A row of kCommands
 * carries what is known about one command, and FindCommand hands out a pointer to it by name.
 * PrintCommandHelp looks a command up that way and builds its page from the row, while PrintUsage
 * prints one fixed text that does not read the table. A new command therefore needs a row, its own
 * lines in PrintUsage, and perhaps a place in the name tests of PrintCommandHelp. The table is
 * constant, so the functions may be called in any order.
 */
#include "cli/cli_usage.h"

#include <cstdint>
#include <cstdio>

#ifndef QUILLFER_VERSION
// The build can define QUILLFER_VERSION itself; this value is used when it does not. Whatever is
// defined must be a quoted string, because PrintVersion passes it to %s: a bare 1.2 would arrive
// there as a floating-point number.
#define QUILLFER_VERSION "unknown"
#endif

namespace cli {
namespace {

// The upper limit for commands that take a list of operands. No count can exceed the largest
// size_t value, so a plain comparison with the maximum works for these commands too. With cat's
// limits of 2 and kAny, IMAGE alone is one too few, while IMAGE and two hundred paths fit.
constexpr size_t kAny = SIZE_MAX;

// Values go by position: name, flag letters, fewest and most operands, whether --resource-forks
// and --truncate-long-names apply, synopsis, help, and the flags that take a value. Swapping the
// two booleans or the two limits would still compile. IMAGE counts as an operand, so get needs 3:
// IMAGE, one PATH and DEST. A flag with a value stands in both strings, as "o" does for mount,
// whose flags are "fo"; nullptr means that no flag takes one. Help ends in a newline and the
// synopsis does not, which PrintCommandHelp relies on.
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
    {"check", "", 1, 1, false, false, "check [--repair] IMAGE",
     "Checks the volume's consistency without changing it: header fields, the\n"
     "catalog and extents B-trees (structure, key order, node maps, unerased free\n"
     "nodes), thread records, valences and counts, fork extents, blocks used twice\n"
     "and the allocation bitmap. One line per problem, then a summary line.\n"
     "Exit status 0 clean, 1 damaged, 2 no volume found or unreadable.\n"
     "  --repair  mend counts, valences, folder counts, orphaned and missing\n"
     "            threads, the allocation bitmap,\n"
     "            B-tree headers and node maps, unerased free nodes, the alternate\n"
     "            header and the clean mark, one \"repaired\" line each. Other damage\n"
     "            is listed as \"not repairable\" and the image is left as it was.\n"
     "            Status 0 when clean afterwards, 1 when damage remains or the\n"
     "            image is in use.\n",
     nullptr},
    {"mv", "", 3, kAny, false, true, "mv IMAGE SRC... DEST",
     "Renames or moves entries inside the image, as mv does. When DEST is an existing\n"
     "folder, every SRC moves into it under its own name; otherwise the one SRC is\n"
     "renamed (or moved and renamed) to DEST. An existing entry at the destination\n"
     "is never replaced: the move is refused with an error and nothing changes.\n"
     "A file whose extension changes is re-typed through the extension map. SRC\n"
     "may end in a wildcard; then DEST must be an existing folder. A new name the\n"
     "volume cannot store as given is refused, as for put.\n",
     nullptr},
    {"attrib", "rh", 2, kAny, false, false, "attrib [+r|-r] [+h|-h] IMAGE PATH...",
     "Shows the attributes of each PATH (d folder, r read-only, h hidden), or sets\n"
     "(+) or clears (-) them. Read-only is a file's locked flag (folders cannot be\n"
     "locked); hidden is the Finder's invisible flag. PATH may end in a wildcard,\n"
     "which matches hidden entries too.\n",
     nullptr},
    {"settype", "", 4, kAny, false, false, "settype IMAGE TYPE CREATOR PATH...",
     "Gives files a Mac type and creator: four characters each (quote them; \"0x\"\n"
     "and eight hex digits for other bytes). The name stays; the extension a file\n"
     "is shown with follows the extension map. ls -l shows the codes. PATH may end\n"
     "in a wildcard (folders among the matches are skipped).\n",
     nullptr},
    {"put", "r", 3, kAny, true, true, "put [-r] IMAGE SRC... PATH",
     "Copies files (with -r folders and everything in them) into the image,\n"
     "keeping modification times. A PATH that is an existing folder receives each\n"
     "SRC under its own name; otherwise a single SRC is stored as PATH, replacing a\n"
     "file of that name. New files get the type and creator the extension map links\n"
     "to their extension. A name the volume cannot store as given (a control\n"
     "character, one of \" * / < > ? \\ |, a trailing dot or space; on HFS a : or a\n"
     "character Mac Roman lacks) is refused, naming the character. With -r, two\n"
     "sources whose names the volume takes for one (Index.html, index.html) are\n"
     "reported and the second is not copied. A copy the free space cannot hold, or\n"
     "a file of 4 GB or more, is refused before anything is written. A file whose\n"
     "copy fails is removed and named in an error line. With --resource-forks, a\n"
     "PATH in a \"Resource fork directory\" writes the resource fork of the file of\n"
     "that name.\n",
     nullptr},
    {"mkdir", "p", 2, kAny, false, true, "mkdir [-p] IMAGE PATH...",
     "Makes folders. -p makes the missing folders on the way too and accepts\n"
     "folders that exist already. A name the volume cannot store as given is\n"
     "refused, as for put.\n",
     nullptr},
    {"rm", "r", 2, kAny, false, true, "rm [-r] IMAGE PATH...",
     "Deletes files (with -r also folders and everything in them). Locked and open\n"
     "files are refused. A PATH ending in a wildcard deletes every match.\n",
     nullptr},
    {"rmdir", "", 2, kAny, false, true, "rmdir IMAGE PATH...",
     "Removes empty folders. The root and folders that are not empty are refused.\n", nullptr},
    {"label", "", 2, 2, false, false, "label IMAGE NAME",
     "Renames the volume. On HFS the name is cut to 27 bytes, stored in Mac Roman (a\n"
     "character it lacks is refused), and one dot is dropped (MY.DISK becomes\n"
     "MYDISK), as Windows names a volume.\n",
     nullptr},
    {"touch", "dt", 2, kAny, false, true, "touch [-d DATE | -t STAMP] IMAGE PATH...",
     "Sets the modification time of files to now, or to DATE (YYYY-MM-DD[ HH:MM[:SS]]\n"
     "or @SECONDS) or STAMP ([[CC]YY]MMDDhhmm[.ss], as touch -t). A missing file is\n"
     "created empty (a name the volume cannot store as given is refused, as for\n"
     "put). Times are kept in DOS form, to 2 seconds.\n",
     "dt"},
    {"mount", "fo", 2, 2, true, true, "mount [-o ro] [-f] IMAGE MOUNTPOINT",
     "Shows the volume as a folder (FUSE) until quillfer unmount or fusermount3 -u,\n"
     "which flush it and mark it clean. Goes to the background once the mount\n"
     "stands (errors before that are reported and give exit status 1).\n"
     "  -o ro    read only (also rw, allow_other, allow_root, auto_unmount, debug)\n"
     "  -f       stay in the foreground\n"
     "Files are 0644 (0444 locked: chmod u-w locks), folders 0755; entries the\n"
     "Finder hides have no \"other\" read bit (chmod o-r hides). Type and creator\n"
     "are the extended attributes user.mac.type and user.mac.creator; on HFS Plus,\n"
     "files of type slnk and creator rhap are symbolic links. A rename over an\n"
     "existing file deletes it first: not atomic. The image stays locked: no\n"
     "command writes it while mounted (-o ro lets readers in). A volume not cleanly\n"
     "unmounted is mounted read-only unless --force. SIGINT and SIGTERM unmount\n"
     "cleanly, as unmount does. fsync on a file or folder returns once the changes\n"
     "are on the disk (EIO when the disk refuses); a close alone does not wait.\n",
     "o"},
    {"unmount", "", 1, 1, false, false, "unmount MOUNTPOINT",
     "Ends a quillfer mount and waits until the volume is written and clean.\n", nullptr},
    {"format", "", 1, 1, false, false,
     "format [--hfs | --hfsplus | --hfsx] [--no-journal] [--size SIZE] [--name NAME]\n"
     "       [--block-size N] [--partition-map] [--force] [--wait] IMAGE",
     "Makes a new, empty volume in IMAGE, replacing everything in it (a volume or\n"
     "partition map already there only with --force). Journaled HFS Plus with\n"
     "4 KB allocation blocks unless told otherwise; 800K and 1440K images get HFS.\n"
     "  --hfs, --hfsplus, --hfsx  classic HFS, HFS Plus, case-sensitive HFS Plus\n"
     "  --no-journal       leave out the journal HFS Plus and HFSX get otherwise (an\n"
     "                     empty one, sized as Mac OS sizes it)\n"
     "  --size SIZE        image size, such as 800K, 1440K, 20M, 2T (K/M/G/T suffixes);\n"
     "                     without it, IMAGE must exist and keeps its size. The image\n"
     "                     is sparse: only the volume's structures are written\n"
     "  --name NAME        volume name (printable ASCII; 27 bytes on HFS), \"Untitled\"\n"
     "  --block-size N     allocation block size: a power of two from 512 (HFS Plus),\n"
     "                     a multiple of 512 (HFS; chosen so the blocks number at\n"
     "                     most 65535 when not given)\n"
     "  --partition-map    an Apple partition map around the volume, as on Mac hard disks\n"
     "  --force            replace a volume or partition map IMAGE holds (refused without)\n"
     "  --wait             wait while another command or mount has the image\n",
     nullptr},
    {"map", "", 0, 0, false, false,
     "map list\n"
     "       map add [--direction both|mac-to-pc|pc-to-mac] [--app NAME] [--no-replace] EXT TYPE CREATOR\n"
     "       map remove [--direction DIRECTION] EXT\n"
     "       map reset\n"
     "       map options [--resource-forks on|off] [--truncate-long-names on|off]",
     "Shows or changes the extension map and the two driver options in MAC_EMAP.CFG\n"
     "(in $QUILLFER_WINDIR, else $XDG_CONFIG_HOME/quillfer, else ~/.config/quillfer),\n"
     "the file the extension map editor keeps. After a change the file is saved and\n"
     "pushed to a running driver (a quillfer mount) through its control device, and\n"
     "takes effect for its next request; with none running, the next mount loads it.\n"
     "  list               one link per line: extension, type, creator, direction,\n"
     "                     application\n"
     "  add EXT TYPE CREATOR\n"
     "                     links the extension (with or without its dot; letter case\n"
     "                     counts, up to 3 characters) to a Mac type and creator (1 to\n"
     "                     4 characters, padded with spaces). Links it would make\n"
     "                     ambiguous are replaced and listed, as the editor does\n"
     "    --direction D    both (default), mac-to-pc (names Mac files only) or\n"
     "                     pc-to-mac (types files written from the PC only)\n"
     "    --app NAME       the application's name to show (up to 32 characters)\n"
     "    --no-replace     refuse the link instead of replacing others\n"
     "  remove EXT         removes the extension's links (--direction: only that one)\n"
     "  reset              restores the factory map (DEFAULT.CFG) and both options off\n"
     "  options            shows the options, or sets them:\n"
     "    --resource-forks on|off       show each folder's \"Resource fork directory\"\n"
     "    --truncate-long-names on|off  shorten names longer than 31 characters\n"
     "An unreadable MAC_EMAP.CFG is kept as MAC_EMAP.CFG.bad and replaced by the\n"
     "factory map. The control device is $QUILLFER_DEVICE, else\n"
     "$XDG_RUNTIME_DIR/quillfer/QUILLFER, else /tmp/quillfer-UID/QUILLFER.\n",
     nullptr},
};

}  // namespace

// The pointer leads into a constant static array, so it stays good until the program ends and must
// not be freed. A name without a row gives nullptr. That includes "help", which PrintUsage shows
// as a command but the table lacks, so a caller has to handle that word apart from unknown
// commands.
const CommandSpec* FindCommand(const std::string& name) {
  for (const CommandSpec& command : kCommands) {
    // Compares the characters, not the pointers, and the match is whole and case-sensitive: "LS"
    // and "form" find nothing, and "rm" is not taken for "rmdir". The names are unique, so the
    // order of the rows does not matter; of two rows with one name, the lower could never be
    // reached.
    if (name == command.name) return &command;
  }
  return nullptr;
}

// The text is a literal, so a change to a command's flags or operands has to be made in the row's
// synopsis, in its help and here, and nothing checks that the three agree. The function does not
// end the program: the exit status, which the text gives as 2 for a usage error, is left to the
// caller.
void PrintUsage(bool toStderr) {
  // Help that was asked for can go to standard output and be piped to a pager; after a usage
  // error, standard error keeps it out of output that a script captures.
  std::FILE* out = toStderr ? stderr : stdout;
  // fputs adds no newline and gives percent signs no meaning, so the text must bring each line
  // break itself. Adjacent literals are joined with nothing between them: a line without its \n
  // would run into the next. Command descriptions start after 30 columns; the synopsis of get just
  // fits, with one space left, and longer ones put the description on the next line.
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
      "  check [--repair] IMAGE      check the volume's consistency (read only);\n"
      "                              --repair mends counts, bitmap and tree maps\n"
      "  mv IMAGE SRC... DEST        rename or move entries (never replaces one)\n"
      "  attrib [+r|-r] [+h|-h] IMAGE PATH...\n"
      "                              show or change read-only and hidden\n"
      "  settype IMAGE TYPE CREATOR PATH...\n"
      "                              set files' Mac type and creator\n"
      "  put [-r] IMAGE SRC... PATH  copy files (with -r folders) into the image\n"
      "  mkdir [-p] IMAGE PATH...    make folders (-p with the missing ones above)\n"
      "  rm [-r] IMAGE PATH...       delete files (with -r folders and their contents)\n"
      "  rmdir IMAGE PATH...         remove empty folders\n"
      "  label IMAGE NAME            rename the volume\n"
      "  touch [-d DATE|-t STAMP] IMAGE PATH...\n"
      "                              set modification times; create missing files\n"
      "  mount [-o ro] [-f] IMAGE MOUNTPOINT\n"
      "                              show the volume as a folder (FUSE)\n"
      "  unmount MOUNTPOINT          end a mount; the volume is flushed and clean\n"
      "  format [--hfs|--hfsplus|--hfsx] [--no-journal] [--size SIZE] [--name NAME]\n"
      "         [--block-size N] [--partition-map] [--force] [--wait] IMAGE\n"
      "                              make a new, empty volume in IMAGE (--force over\n"
      "                              an existing one)\n"
      "  map list|add|remove|reset|options\n"
      "                              show or change the extension map (no IMAGE)\n"
      "\n"
      "Options for every command but format and map:\n"
      "  --floppy                    attach the image as floppy drive A:\n"
      "  --cdrom                     attach it as a CD-ROM drive (2048-byte sectors)\n"
      "  --sector-size N             hard disk with N-byte sectors (512 or 2048)\n"
      "  --read-only                 attach read-only: info, ls, cat and get always do;\n"
      "                              the writing commands then answer access denied\n"
      "  --resource-forks            (ls, cat, get, put) show the \"Resource fork\n"
      "                              directory\" in every folder\n"
      "  --truncate-long-names       (ls, cat, get, mv and the writing commands but label)\n"
      "                              reach long names shortened with a hash tail; give\n"
      "                              new names too long for HFS such a tail\n"
      "  --wait                      wait while another command or mount has the image\n"
      "                              (also format) instead of failing with \"in use\"\n"
      "  --force                     (writing commands, mount, format) write a volume not\n"
      "                              cleanly unmounted; format over an existing volume\n"
      "\n"
      "Paths inside the image are written /Folder/File.txt (a backslash works too)\n"
      "with the Windows long names the driver shows. The extension map and options\n"
      "come from MAC_EMAP.CFG in $QUILLFER_WINDIR, else $XDG_CONFIG_HOME/quillfer,\n"
      "else ~/.config/quillfer.\n"
      "\n"
      "One command or mount writes an image at a time (a lock, shared by readers).\n"
      "A volume not cleanly unmounted is not written (mount serves it read-only)\n"
      "unless --force; quillfer check --repair puts it right. A writing command\n"
      "exits only once its changes are on the disk (status 1 if the disk refuses).\n"
      "\n"
      "Exit status: 0 success, 1 failure (each one reported on standard error),\n"
      "2 usage error. See quillfer help COMMAND and quillfer(1).\n",
      out);
}

// The result tells whether the command exists, not whether the printing worked. False comes before
// any output, so a caller can still report the unknown name without half a page in the way.
bool PrintCommandHelp(const std::string& name) {
  const CommandSpec* command = FindCommand(name);
  if (command == nullptr) return false;
  // Synopsis and help are arguments, not the format, so a percent sign in either prints as it
  // stands. The synopsis starts with the command's name, so only the program's name is put before
  // it. Where it has several lines, as for format and map, the later ones bring seven spaces, the
  // width of "usage: ", and so start under "quillfer".
  std::printf("usage: quillfer %s\n\n%s", command->synopsis, command->help);
  // These pages end before the shared options: unmount takes a mount point instead of an image,
  // and format and map spell out their own options. The test goes by name and not by a field of
  // the row, so another command of this kind has to be added here, or its page will offer options
  // for attaching an image.
  if (name == "format" || name == "map" || name == "unmount") return true;
  // Serves only to leave --force out of the line below. This list too is kept by name: a new
  // reading command has to be added, while a new writing one gets --force without a change.
  const bool reads = name == "info" || name == "ls" || name == "cat" || name == "get" || name == "check";
  // Each optional part brings its own leading comma, so an empty one leaves no stray separator.
  // For info both switches are false and reads is true, and the line ends "--read-only, --wait".
  // For mkdir the switches are false and true and reads is false, which gives "--read-only,
  // --truncate-long-names, --wait, --force". The arguments must keep the order of the slots, since
  // all three are strings and a swap would go unnoticed by the compiler.
  std::printf("\nOptions: --floppy, --cdrom, --sector-size 512|2048, --read-only%s%s, --wait%s\n",
              command->takesResourceForks ? ", --resource-forks" : "",
              command->takesTruncateLongNames ? ", --truncate-long-names" : "", reads ? "" : ", --force");
  return true;
}

// Writes one line to standard output with the program's name first, so a script can take the
// version from what follows it. Without a version from the build the line is "quillfer unknown".
void PrintVersion() {
  std::printf("quillfer %s\n", QUILLFER_VERSION);
}

}  // namespace cli
