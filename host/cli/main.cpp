// quillfer: Macintosh HFS and HFS+ disk images through the Quillfer driver.
#include <string>

#include "cli/cli_commands.h"
#include "cli/cli_text.h"
#include "cli/cli_usage.h"

namespace {

using namespace cli;

// Flags, operand counts and options the command has no use for are refused
// here, once for every command.
bool CheckCommandLine(const CommandSpec& command, const CommandLine& cmd) {
  // Each character of flags is one permitted letter: with "ab", -a passes and -c is refused.
  const std::string allowed = command.flags;
  for (char flag : cmd.flags) {
    if (allowed.find(flag) == std::string::npos) {
      ReportError(command.name,
                  std::string("unknown option -") + flag + " (see quillfer help " + command.name + ")");
      return false;
    }
  }
  if (cmd.options.resourceForks && !command.takesResourceForks) {
    ReportError(command.name, "--resource-forks has no effect on this command");
    return false;
  }
  if (cmd.options.truncateLongNames && !command.takesTruncateLongNames) {
    ReportError(command.name, "--truncate-long-names has no effect on this command");
    return false;
  }
  // Only what changes a volume can be forced; unmount has no image to wait for.
  const std::string name = command.name;
  // A command not named here may be given --force, so a new command that only reads has to be
  // added to this list.
  const bool reads = name == "info" || name == "ls" || name == "cat" || name == "get" || name == "check";
  if (cmd.options.force && (reads || name == "unmount")) {
    ReportError(command.name, "--force has no effect on this command");
    return false;
  }
  if (cmd.options.wait && name == "unmount") {
    ReportError(command.name, "--wait has no effect on this command (unmount always waits)");
    return false;
  }
  // Both bounds are inclusive: with a minimum of 1 and a maximum of 2, zero or three operands
  // bring up the synopsis.
  if (cmd.positional.size() < command.minOperands || cmd.positional.size() > command.maxOperands) {
    ReportError(command.name, std::string("usage: quillfer ") + command.synopsis);
    return false;
  }
  return true;
}

// check's own long option, taken out of argv before the common parse.
bool TakeRepairOption(int* argc, char** argv) {
  // Works in place: kept starts at 1 to leave the program name alone and never passes i, so no
  // argument is overwritten before it has been looked at. With quillfer check --repair x, x moves
  // from slot 3 to slot 2 and argc drops from 4 to 3.
  bool found = false;
  int kept = 1;
  bool ended = false;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    // After "--" a word spelled --repair is an operand and stays. The "--" itself is kept too, for
    // the common parse to see.
    ended = ended || arg == "--";
    if (!ended && arg == "--repair") {
      found = true;
      continue;
    }
    argv[kept++] = argv[i];
  }
  *argc = kept;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  // format writes the image itself and takes options of its own.
  if (argc >= 2 && std::string(argv[1]) == "format") return RunFormat(argc - 2, argv + 2);
  // Like format, map is recognised only as the very first argument and gets what follows its name;
  // neither the common parse nor CheckCommandLine sees its options.
  if (argc >= 2 && std::string(argv[1]) == "map") return RunMap(argc - 2, argv + 2);
  // The option is taken out whatever the command is, since the command is not known yet; the
  // refusal for commands other than check comes after the parse.
  const bool repair = TakeRepairOption(&argc, argv);
  CommandLine cmd;
  std::string error;
  if (!ParseCommandLine(argc, argv, &cmd, &error)) {
    ReportError("usage", error);
    return kExitUsage;
  }
  if (cmd.version) {
    PrintVersion();
    return kExitOk;
  }
  if (cmd.command == "help") {
    if (cmd.positional.empty()) {
      PrintUsage(false);
      return kExitOk;
    }
    // An unknown name makes PrintCommandHelp return false and falls through to the error.
    if (cmd.positional.size() == 1 && PrintCommandHelp(cmd.positional[0])) return kExitOk;
    ReportError("help", "no such command: " + cmd.positional[0]);
    return kExitUsage;
  }
  if (cmd.command.empty()) {
    // Usage that was asked for is a success; a bare call without a command shows it too but exits
    // as a usage error.
    PrintUsage(!cmd.help);
    return cmd.help ? kExitOk : kExitUsage;
  }
  const CommandSpec* command = FindCommand(cmd.command);
  if (command == nullptr) {
    ReportError(cmd.command, "unknown command (see quillfer --help)");
    return kExitUsage;
  }
  // Answered before CheckCommandLine, so a command's help can be had without giving its operands.
  if (cmd.help) {
    PrintCommandHelp(command->name);
    return kExitOk;
  }
  if (!CheckCommandLine(*command, cmd)) return kExitUsage;
  if (repair && cmd.command != "check") {
    ReportError(cmd.command, "--repair has no effect on this command");
    return kExitUsage;
  }
  if (cmd.command == "info") return RunInfo(cmd);
  if (cmd.command == "ls") return RunLs(cmd);
  if (cmd.command == "cat") return RunCat(cmd);
  if (cmd.command == "check") return RunCheck(cmd, repair);
  if (cmd.command == "mv") return RunMv(cmd);
  if (cmd.command == "attrib") return RunAttrib(cmd);
  if (cmd.command == "settype") return RunSettype(cmd);
  if (cmd.command == "put") return RunPut(cmd);
  if (cmd.command == "mkdir") return RunMkdir(cmd);
  if (cmd.command == "rm") return RunRm(cmd);
  if (cmd.command == "rmdir") return RunRmdir(cmd);
  if (cmd.command == "label") return RunLabel(cmd);
  if (cmd.command == "touch") return RunTouch(cmd);
  if (cmd.command == "mount") return RunMount(cmd);
  if (cmd.command == "unmount") return RunUnmount(cmd);
  // Whatever was not matched above runs as get, so a command added to the table that FindCommand
  // searches also needs its own line here.
  return RunGet(cmd);
}
