// What the quillfer command accepts: its commands, each one's flags and
// operands, and the usage and help texts made from them.
#pragma once
#include <cstddef>
#include <string>

namespace cli {

struct CommandSpec {
  const char* name;
  const char* flags;            // single-letter flags it takes
  size_t minOperands;           // IMAGE included
  size_t maxOperands;           // SIZE_MAX: any number
  bool takesResourceForks;      // --resource-forks changes what it shows
  bool takesTruncateLongNames;  // --truncate-long-names changes which names it reaches
  const char* synopsis;
  const char* help;        // the rest of `quillfer help COMMAND`
  const char* valueFlags;  // those of flags that take a value (null: none)
};

// The command of that name, or nullptr.
const CommandSpec* FindCommand(const std::string& name);

// The usage text on standard output (help asked for) or standard error.
void PrintUsage(bool toStderr);
// `quillfer help COMMAND`; false for an unknown command.
bool PrintCommandHelp(const std::string& name);
void PrintVersion();

}  // namespace cli
