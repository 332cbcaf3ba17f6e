// Where the checker's findings go: one line per problem, "area: what".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace volcheck {

class Report {
 public:
  void Problem(const std::string& area, const std::string& what);
  const std::vector<std::string>& lines() const { return lines_; }
  // Past this many lines a hostile image only gets a count, not a flood.
  static constexpr size_t kMaxLines = 1000;
  uint64_t count() const { return count_; }

 private:
  std::vector<std::string> lines_;
  uint64_t count_ = 0;
};

}  // namespace volcheck
