// quillfer map: the extension map and the two options in MAC_EMAP.CFG, changed
// with the editor's own list code and pushed to a running driver through the
// control device, as the editor does after every change.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "cli/cli_usage.h"
#include "map/driver_channel.h"
#include "map/link_fields.h"
#include "map/map_file.h"
#include "map/map_messages.h"
#include "map/map_session.h"

namespace cli {
namespace {

using editor::LinkField;
using editor::LinkFields;

// Parses the arguments into MapArgs, checks them against the verb's rule before any file is
// touched, loads the map and hands it to the code for that verb. The verbs edit the map in memory,
// and a change ends in Publish, which saves the file before it tries the driver, so a failed push
// still leaves the change on disk. LoadMap may publish too, when it falls back to the defaults,
// and then sets the status that RunMap returns if this fails.
struct MapArgs {
  std::string verb;
  std::vector<std::string> operands;
  std::string direction;  // as typed, empty when not given
  bool haveDirection = false;
  std::string app;
  bool haveApp = false;
  bool noReplace = false;
  std::string resourceForks;  // "on", "off" or empty
  std::string truncateNames;
};

// The number comes from a stored entry, so a value above 2 is possible and is shown as "?" rather
// than refused.
const char* DirectionWord(uint16_t d) {
  switch (d) {
    case 0:
      return "mac-to-pc";
    case 1:
      return "pc-to-mac";
    case 2:
      return "both";
  }
  return "?";
}

bool ParseDirection(const std::string& word, MapDirection* d) {
  if (word == "both")
    *d = MapDirection::Both;
  else if (word == "mac-to-pc")
    *d = MapDirection::MacToPc;
  else if (word == "pc-to-mac")
    *d = MapDirection::PcToMac;
  else
    return false;
  return true;
}

std::string Field(const char* f, uint32_t size) {
  return std::string(f, ExtMapFieldLength(f, size));
}

// "--name value" or "--name=value".
bool TakeValue(int argc, char** argv, int* i, const char* name, std::string* value, bool* given) {
  // Only a match moves *i, and only in the two-word form, where it is left on the value so that
  // the caller's ++i steps past it. In the one-word form just the first "=" divides: --app=A=B
  // gives "A=B".
  const std::string arg = argv[*i];
  const std::string flag = std::string("--") + name;
  if (arg == flag) {
    // The following word is taken whatever it looks like, even with a leading dash. At the end of
    // the arguments there is none, and the option is refused.
    if (*i + 1 >= argc) return false;
    *value = argv[++*i];
  } else if (arg.rfind(flag + "=", 0) == 0) {
    *value = arg.substr(flag.size() + 1);
  } else {
    return false;
  }
  if (given) *given = true;
  return true;
}

bool ParseMapArgs(int argc, char** argv, MapArgs* a, bool* help, std::string* error) {
  bool operandsOnly = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // After "--" every word is an operand, which lets a TYPE or CREATOR begin with a dash. A
    // single "-" is an operand even without it.
    if (!operandsOnly && arg == "--") {
      operandsOnly = true;
    } else if (!operandsOnly && (arg == "--help" || arg == "-h")) {
      *help = true;
    } else if (!operandsOnly && arg.size() > 1 && arg[0] == '-') {
      // The on/off options need no "given" flag, because an empty text already stands for not
      // given.
      bool dummy = false;
      if (TakeValue(argc, argv, &i, "direction", &a->direction, &a->haveDirection) ||
          TakeValue(argc, argv, &i, "app", &a->app, &a->haveApp) ||
          TakeValue(argc, argv, &i, "resource-forks", &a->resourceForks, &dummy) ||
          TakeValue(argc, argv, &i, "truncate-long-names", &a->truncateNames, &dummy)) {
        continue;
      }
      if (arg == "--no-replace") {
        a->noReplace = true;
        continue;
      }
      *error = "unknown option " + arg + " (see quillfer help map)";
      return false;
    } else if (a->verb.empty()) {
      // The first word that is not an option is the verb, so options may stand before or after it.
      a->verb = arg;
    } else {
      a->operands.push_back(arg);
    }
  }
  return true;
}

// Refuses options the verb has no use for, and wrong operand counts.
bool CheckVerbArgs(const MapArgs& a, std::string* error) {
  struct VerbRule {
    const char* verb;
    size_t operands;
    bool direction, app, noReplace, options;
    const char* synopsis;
  };
  // After the operand count, the four switches say whether the verb takes --direction, --app,
  // --no-replace and the pair of on/off options, in that order.
  static const VerbRule kRules[] = {
      {"list", 0, false, false, false, false, "map list"},
      {"add", 3, true, true, true, false,
       "map add [--direction both|mac-to-pc|pc-to-mac] [--app NAME] [--no-replace] EXT TYPE CREATOR"},
      {"remove", 1, true, false, false, false, "map remove [--direction DIRECTION] EXT"},
      {"reset", 0, false, false, false, false, "map reset"},
      {"options", 0, false, false, false, true,
       "map options [--resource-forks on|off] [--truncate-long-names on|off]"},
  };
  for (const VerbRule& r : kRules) {
    if (a.verb != r.verb) continue;
    if ((a.haveDirection && !r.direction) || (a.haveApp && !r.app) || (a.noReplace && !r.noReplace) ||
        ((!a.resourceForks.empty() || !a.truncateNames.empty()) && !r.options) ||
        a.operands.size() != r.operands) {
      *error = std::string("usage: quillfer ") + r.synopsis;
      return false;
    }
    return true;
  }
  *error = a.verb.empty() ? "usage: quillfer map list|add|remove|reset|options (see quillfer help map)"
                          : "unknown map command " + a.verb + " (see quillfer help map)";
  return false;
}

// Saves, then pushes to a running driver; one line on `out` says which happened.
int Publish(const ExtMapFile& map, std::FILE* out = stdout) {
  const std::string path = editor::MapFilePath();
  editor::MakeConfigFolder();
  if (editor::SaveMapFile(path, map) != 0) {
    ReportError(path, editor::MessageText(editor::kMsgWriteError));
    return kExitFailure;
  }
  editor::DriverChannel channel;
  // A driver that cannot be reached is no failure: the map is saved by now, so the command
  // succeeds and says when it takes effect.
  if (!channel.OpenDriver()) {
    std::fprintf(out, "saved %s; driver not running: the next mount loads it\n", path.c_str());
    return kExitOk;
  }
  const editor::DriverState state = channel.CheckDriver();
  if (state != editor::DriverState::Running) {
    std::fprintf(out, "saved %s; the driver did not answer as running: the next mount loads it\n",
                 path.c_str());
    return kExitOk;
  }
  std::string error;
  // A running driver that does not take the map is a failure, though the file stays saved, because
  // the mounted volume still works with the old map.
  if (!channel.SendMap(map, &error)) {
    ReportError("map", "saved " + path + ", but the push to the running driver failed: " + error);
    return kExitFailure;
  }
  std::fprintf(out, "saved %s and pushed it to the running driver\n", path.c_str());
  return kExitOk;
}

// The map as the editor starts with it: MAC_EMAP.CFG, else the factory defaults,
// saved and pushed. A missing file is a first run; anything else is reported.
bool LoadMap(ExtMapFile* map, int* status) {
  const std::string path = editor::MapFilePath();
  struct stat st;
  // Asked before the load, because an unreadable file is kept under another name and a later stat
  // could mistake that case for a first run.
  const bool existed = stat(path.c_str(), &st) == 0;
  editor::MakeConfigFolder();
  if (editor::LoadMapFile(path, map) == 0) return true;
  editor::LoadFactoryDefaults(map);
  if (existed)
    ReportError(path,
                editor::MessageText(editor::kMsgReadError) + " (the old file is kept as " + path + ".bad)");
  // Standard output stays the command's own (a list stays a list).
  *status = Publish(*map, stderr);
  return *status == kExitOk;
}

std::string LinkLine(const ExtMapFileEntry& e) {
  char line[128];
  std::snprintf(line, sizeof line, "%-5s %-4s %-4s %-9s %s", Field(e.extension, 6).c_str(),
                Field(e.type, 6).c_str(), Field(e.creator, 6).c_str(), DirectionWord(e.direction),
                Field(e.appName, 36).c_str());
  // An entry without an application name would end in the padding of the direction column, so
  // trailing spaces are dropped.
  std::string s = line;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void PrintOptions(const ExtMapFile& map) {
  std::printf("resource-forks: %s\n", (map.options & kOptionShowResourceForks) ? "on" : "off");
  std::printf("truncate-long-names: %s\n", (map.options & kOptionTruncateLongNames) ? "on" : "off");
}

int List(const ExtMapFile& map) {
  std::printf("%-5s %-4s %-4s %-9s %s\n", "EXT", "TYPE", "CRTR", "DIRECTION", "APPLICATION");
  for (uint32_t i = 0; i < map.count; ++i) std::printf("%s\n", LinkLine(map.entries[i]).c_str());
  return kExitOk;
}

int Add(ExtMapFile* map, const MapArgs& a) {
  LinkFields f;
  f.extension = a.operands[0];
  // One leading dot is dropped, so .txt and txt are the same request and both get the default name
  // "txt document".
  if (!f.extension.empty() && f.extension[0] == '.') f.extension.erase(0, 1);
  f.type = a.operands[1];
  f.creator = a.operands[2];
  f.appName = a.haveApp ? a.app : f.extension + " document";
  if (a.haveDirection && !ParseDirection(a.direction, &f.direction)) {
    ReportError(a.direction, "DIRECTION must be both, mac-to-pc or pc-to-mac");
    return kExitUsage;
  }
  // The text members are references into f, so the checks see its strings as they are now and f
  // must outlive the table.
  const struct {
    LinkField field;
    const std::string& text;
    const char* name;
    size_t limit;
  } checks[] = {{LinkField::AppName, f.appName, "the application name", 32},
                {LinkField::Extension, f.extension, "EXT", 3},
                {LinkField::Type, f.type, "TYPE", 4},
                {LinkField::Creator, f.creator, "CREATOR", 4}};
  for (const auto& c : checks) {
    const std::string problem = editor::LinkFieldProblem(c.field, c.text);
    if (!problem.empty()) {
      ReportError(c.text, std::string(c.name) + ": " + problem);
      return kExitUsage;
    }
    // The size is in bytes, so a letter that takes two bytes in UTF-8 uses up two of the limit.
    if (c.text.size() > c.limit) {
      ReportError(c.text, std::string(c.name) + " has at most " + std::to_string(c.limit) + " characters");
      return kExitUsage;
    }
  }
  // This call gets f by pointer and may change it, so the entry is built from f only afterwards.
  const editor::LinkCheck check = editor::CheckLinkFields(&f);
  if (check.textId != 0) {
    ReportError("map add", editor::MessageText(check.textId));
    return kExitUsage;
  }
  const ExtMapFileEntry link = editor::MakeLinkEntry(f);
  // Copies are taken before InsertLink changes the list, since both the --no-replace refusal and
  // the later report need the old links.
  std::vector<ExtMapFileEntry> replaced;
  for (uint32_t i = 0; i < map->count; ++i)
    if (LinkReplaces(link, map->entries[i])) replaced.push_back(map->entries[i]);
  if (!replaced.empty() && a.noReplace) {
    ReportError("map add", "the link would replace " + std::to_string(replaced.size()) +
                               " existing link(s) (--no-replace): " + LinkLine(replaced[0]));
    return kExitFailure;
  }
  if (InsertLink(map, link) < 0) {
    ReportError("map add", editor::MessageText(editor::kMsgListFull));
    return kExitFailure;
  }
  // Printed only once the insert has worked, so a full list never reports links as replaced.
  for (const ExtMapFileEntry& e : replaced) std::printf("replaced: %s\n", LinkLine(e).c_str());
  std::printf("added: %s\n", LinkLine(link).c_str());
  return Publish(*map);
}

int Remove(ExtMapFile* map, const MapArgs& a) {
  std::string ext = a.operands[0];
  // Extensions are compared here with their dot, the opposite of Add's input: txt becomes .txt,
  // and .txt stays as it is.
  if (ext.empty() || ext[0] != '.') ext = "." + ext;
  MapDirection d = MapDirection::Both;
  if (a.haveDirection && !ParseDirection(a.direction, &d)) {
    ReportError(a.direction, "DIRECTION must be both, mac-to-pc or pc-to-mac");
    return kExitUsage;
  }
  int removed = 0;
  // The index moves on only when nothing was removed, since the next link takes the freed place.
  // With matches at 2 and 3, both are removed at index 2.
  for (uint32_t i = 0; i < map->count;) {
    const ExtMapFileEntry& e = map->entries[i];
    // Without --direction the links of every direction go. With "both", only links stored as both
    // match, not the one-way ones.
    if (Field(e.extension, 6) == ext && (!a.haveDirection || e.direction == static_cast<uint16_t>(d))) {
      // Printed before the removal, because e refers to the slot in the list and would then show
      // another link.
      std::printf("removed: %s\n", LinkLine(e).c_str());
      RemoveLink(map, i);
      ++removed;
    } else {
      ++i;
    }
  }
  if (removed == 0) {
    ReportError(ext, "no such link (extensions are matched with their letter case)");
    return kExitFailure;
  }
  return Publish(*map);
}

bool ParseSwitch(const std::string& text, const char* name, ExtMapOptions bit, ExtMapOptions* options) {
  // An option not given leaves its bit as loaded, so one can be changed without naming the other.
  if (text.empty()) return true;
  if (text == "on")
    *options |= bit;
  else if (text == "off")
    *options &= ~bit;
  else {
    ReportError(text, std::string("--") + name + " takes on or off");
    return false;
  }
  return true;
}

int Options(ExtMapFile* map, const MapArgs& a) {
  if (a.resourceForks.empty() && a.truncateNames.empty()) {
    PrintOptions(*map);
    return kExitOk;
  }
  // The first switch may already have changed the map when the second is refused, but returning
  // before Publish keeps that change out of the file and the driver.
  if (!ParseSwitch(a.resourceForks, "resource-forks", kOptionShowResourceForks, &map->options) ||
      !ParseSwitch(a.truncateNames, "truncate-long-names", kOptionTruncateLongNames, &map->options))
    return kExitUsage;
  PrintOptions(*map);
  return Publish(*map);
}

}  // namespace

int RunMap(int argc, char** argv) {
  MapArgs a;
  bool help = false;
  std::string error;
  if (!ParseMapArgs(argc, argv, &a, &help, &error)) {
    ReportError("map", error);
    return kExitUsage;
  }
  // Help is answered before the verb is checked, so it works without a verb or with the wrong
  // operands.
  if (help) {
    PrintCommandHelp("map");
    return kExitOk;
  }
  if (!CheckVerbArgs(a, &error)) {
    ReportError("map", error);
    return kExitUsage;
  }
  ExtMapFile map;
  int status = kExitOk;
  if (!LoadMap(&map, &status)) return status;
  if (a.verb == "list") return List(map);
  if (a.verb == "add") return Add(&map, a);
  if (a.verb == "remove") return Remove(&map, a);
  // CheckVerbArgs let only five verbs through, so reset is what remains below.
  if (a.verb == "options") return Options(&map, a);
  // reset
  if (editor::LoadFactoryDefaults(&map) != 0)
    ReportError(editor::DefaultsFilePath(), "factory defaults missing or damaged; the map is now empty");
  std::printf("restored the factory map: %u links\n", static_cast<unsigned>(map.count));
  return Publish(map);
}

}  // namespace cli
