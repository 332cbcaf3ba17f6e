// quillfer ls: a folder's entries by their long names, one per line.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_paths.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {
namespace {

// Resolves the operand to entries, then either prints those entries themselves (a pattern or a
// file) or lists the one folder it names. A folder's entries are gathered first, printed next, and
// its subfolders visited last, so each folder's lines stay in one block. One firstHeader flag is
// shared through the whole recursion to put a blank line between blocks. A failure in one folder
// is remembered in the result while its siblings are still listed.
size_t CharacterCount(const std::string& utf8) {
  size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so only the first byte of each character is
  // counted: C3 A9 counts as 1.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Deeper than any real volume; a catalog whose folders loop stops here.
constexpr int kMaxDepth = 256;

struct LsOptions {
  bool details = false;
  bool hidden = false;
  bool recursive = false;
  bool terminal = false;
};

// Control characters would reach a terminal as commands; show them as "?"
// there, as ls does, and pass them unchanged to files and pipes.
std::string ShowName(const std::u16string& name, bool terminal) {
  std::string text = win9x::Utf16ToUtf8(name);
  if (terminal) {
    for (char& c : text) {
      // The cast matters where char is signed: bytes from 0x80 up would be negative, fall below
      // 0x20 and turn every non-ASCII letter into question marks.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
  }
  return text;
}

// Each attribute has its own fixed column, so the text is four characters wide for any mix: a
// hidden, read-only folder gives "drh-".
std::string AttributeText(uint32_t attributes) {
  std::string text = "----";
  if (attributes & win9x::kAttrDirectory) text[0] = 'd';
  if (attributes & win9x::kAttrReadOnly) text[1] = 'r';
  if (attributes & win9x::kAttrHidden) text[2] = 'h';
  if (attributes & win9x::kAttrSystem) text[3] = 's';
  return text;
}

void PrintEntry(win9x::IfsVolume& volume, const win9x::VolumePath& path, const win9x::FindEntry& entry,
                const LsOptions& options) {
  const std::string name = ShowName(entry.longName, options.terminal);
  if (!options.details) {
    std::printf("%s\n", name.c_str());
    return;
  }
  std::string type;
  std::string creator;
  if (!entry.isDirectory()) {
    // The dashes stay when the file cannot be opened or its codes cannot be read, so one bad file
    // does not stop the listing. Folders keep both columns blank.
    type = creator = "-";
    win9x::IfsFile file;
    if (win9x::IfsOpen(volume, path, win9x::kActionOpenExisting, win9x::kAccessRead, &file) == 0) {
      uint8_t t[4];
      uint8_t c[4];
      if (win9x::IfsTypeCreator(file, t, c) == 0) {
        type = FormatTypeCode(t);
        creator = FormatTypeCode(c);
      }
      win9x::IfsClose(file);
    }
  }
  // Short names may hold non-ASCII letters: pad by characters, not UTF-8 bytes.
  std::string shortName = ShowName(entry.shortName, options.terminal);
  // Twelve is the length of a full 8.3 name, dot included. README.TXT has 10 characters and gets
  // two spaces; a longer name is not cut.
  for (size_t n = CharacterCount(shortName); n < 12; ++n) shortName += ' ';
  std::printf("%s %10llu %-16s %s %-10s %-10s %s\n", AttributeText(entry.attributes).c_str(),
              static_cast<unsigned long long>(entry.size),
              FormatLocalTime(win9x::Win32TimeToUnix(entry.lastWriteTime)).c_str(), shortName.c_str(),
              type.c_str(), creator.c_str(), name.c_str());
}

win9x::VolumePath Child(const win9x::VolumePath& folder, const std::u16string& name) {
  win9x::VolumePath path = folder;
  path.push_back(name);
  return path;
}

// Lists one folder and, with -R, the folders below it. False after an error
// (already reported).
bool ListFolder(win9x::IfsVolume& volume, const win9x::VolumePath& folder, const LsOptions& options,
                int depth, bool* firstHeader) {
  // The starting folder has depth 0, so folders 256 levels below it are still listed and the next
  // level is refused.
  if (depth > kMaxDepth) {
    ReportError(DisplayPath(folder), "folders nested too deep (damaged volume?)");
    return false;
  }
  std::vector<win9x::FindEntry> entries;
  const int32_t result =
      win9x::IfsListFolder(volume, folder, MatchAttributes(options.hidden), [&](const win9x::FindEntry& e) {
        entries.push_back(e);
        return true;
      });
  if (result != 0) {
    ReportError(DisplayPath(folder), ErrorText(result));
    return false;
  }
  if (options.recursive) {
    if (!*firstHeader) std::printf("\n");
    *firstHeader = false;
    std::printf("%s:\n", ShowName(win9x::Utf8ToUtf16(DisplayPath(folder)), options.terminal).c_str());
  }
  for (const auto& entry : entries) PrintEntry(volume, Child(folder, entry.longName), entry, options);
  bool ok = true;
  if (options.recursive) {
    for (const auto& entry : entries) {
      if (entry.isDirectory() && !entry.longName.empty()) {
        // The call stands before "&& ok", since the other order would skip the remaining folders
        // after the first failure.
        ok = ListFolder(volume, Child(folder, entry.longName), options, depth + 1, firstHeader) && ok;
      }
    }
  }
  return ok;
}

}  // namespace

int RunLs(const CommandLine& cmd) {
  LsOptions options;
  options.details = cmd.flags.count('l') != 0;
  options.hidden = cmd.flags.count('a') != 0;
  options.recursive = cmd.flags.count('R') != 0;
  options.terminal = isatty(STDOUT_FILENO) != 0;

  Session session;
  if (!session.Open(cmd.positional[0], cmd.options)) return kExitFailure;
  std::vector<Operand> operands;
  bool pattern = false;
  if (!ResolveOperand(session.volume(), cmd.positional.size() > 1 ? cmd.positional[1] : "/",
                      MatchAttributes(options.hidden), &operands, &pattern)) {
    return kExitFailure;
  }
  bool ok = true;
  bool firstHeader = true;
  // The pattern test comes first, so operands[0] is looked at only for a plain path.
  if (pattern || !operands[0].entry.isDirectory()) {
    // Matches are listed themselves, folders too, as ls -d would.
    for (const Operand& o : operands) PrintEntry(session.volume(), o.path, o.entry, options);
    // The entries above are already on the output, so even the first folder header needs a blank
    // line before it.
    firstHeader = false;
    if (options.recursive) {
      for (const Operand& o : operands) {
        if (o.entry.isDirectory()) ok = ListFolder(session.volume(), o.path, options, 0, &firstHeader) && ok;
      }
    }
  } else {
    ok = ListFolder(session.volume(), operands[0].path, options, 0, &firstHeader);
  }
  std::fflush(stdout);
  return ok ? kExitOk : kExitFailure;
}

}  // namespace cli
