/*
 * Turns an operand into the entries it names: a path without wildcards is looked up directly, one
 * with them in its last element is matched against its folder's listing. Either way each entry is
 * stored with its own full path, and a false result has already been reported.
 */
#include "cli/cli_paths.h"

#include "cli/cli_session.h"
#include "cli/cli_text.h"
#include "win9x/ifs_path.h"

namespace cli {

uint32_t MatchAttributes(bool hidden) {
  uint32_t attributes =
      win9x::kAttrReadOnly | win9x::kAttrSystem | win9x::kAttrDirectory | win9x::kAttrLongNameSearch;
  if (hidden) attributes |= win9x::kAttrHidden;
  return attributes;
}

bool ResolveOperand(win9x::IfsVolume& volume, const std::string& text, uint32_t attributes,
                    std::vector<Operand>* out, bool* pattern) {
  out->clear();
  const win9x::VolumePath path = win9x::SplitVolumePath(text);
  *pattern = !path.empty() && win9x::ElementHasWildcards(path.back());
  if (!*pattern) {
    Operand operand{path, {}};
    const int32_t result = win9x::IfsStat(volume, path, &operand.entry);
    if (result != 0) {
      ReportError(DisplayPath(path), ErrorText(result));
      return false;
    }
    out->push_back(std::move(operand));
    return true;
  }
  const win9x::VolumePath folder(path.begin(), path.end() - 1);
  const int32_t result = win9x::IfsListMatches(volume, path, attributes, [&](const win9x::FindEntry& e) {
    Operand operand{folder, e};
    // The listing gives only the entry's name, so the full path is the folder plus that name.
    operand.path.push_back(e.longName);
    out->push_back(std::move(operand));
    return true;
  });
  if (result != 0) {
    ReportError(DisplayPath(path), ErrorText(result));
    return false;
  }
  // A listing can succeed and still match nothing, which counts as a failure here.
  if (out->empty()) {
    ReportError(DisplayPath(path), "nothing matches");
    return false;
  }
  return true;
}

}  // namespace cli
