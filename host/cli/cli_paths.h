// PATH operands of the quillfer commands: a path names one entry, or, with
// "*" or "?" in its last element, every entry of that folder matching it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "win9x/ifs_volume.h"

namespace cli {

struct Operand {
  win9x::VolumePath path;
  win9x::FindEntry entry;
};

// Search attributes for matches: long names, files and folders, and hidden
// entries only when asked for (as a shell's "*" leaves out dot files).
uint32_t MatchAttributes(bool hidden);

// The entries `text` names, in listing order, into *out (*pattern says whether
// it was a wildcard). False after reporting the error line: a missing path, or
// a pattern nothing matches.
bool ResolveOperand(win9x::IfsVolume& volume, const std::string& text, uint32_t attributes,
                    std::vector<Operand>* out, bool* pattern);

}  // namespace cli
