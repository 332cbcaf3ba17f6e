#include "fuse/fuse_handles.h"

#include <algorithm>

namespace qfuse {

uint64_t HandleTable::Add(std::unique_ptr<OpenFile> open) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t fh = next_++;
  files_[fh] = std::move(open);
  return fh;
}

OpenFile* HandleTable::Get(uint64_t fh) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = files_.find(fh);
  return it == files_.end() ? nullptr : it->second.get();
}

std::unique_ptr<OpenFile> HandleTable::Remove(uint64_t fh) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = files_.find(fh);
  if (it == files_.end()) return nullptr;
  std::unique_ptr<OpenFile> open = std::move(it->second);
  files_.erase(it);
  return open;
}

std::vector<OpenFile*> HandleTable::OpenedAs(const win9x::VolumePath& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OpenFile*> found;
  for (auto& [fh, open] : files_) {
    if (open->path == path) found.push_back(open.get());
  }
  return found;
}

void HandleTable::Renamed(const win9x::VolumePath& from, const win9x::VolumePath& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [fh, open] : files_) {
    win9x::VolumePath& path = open->path;
    if (path.size() < from.size() || !std::equal(from.begin(), from.end(), path.begin())) continue;
    win9x::VolumePath moved = to;
    moved.insert(moved.end(), path.begin() + static_cast<std::ptrdiff_t>(from.size()), path.end());
    path = std::move(moved);
  }
}

std::vector<std::unique_ptr<OpenFile>> HandleTable::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::unique_ptr<OpenFile>> all;
  for (auto& [fh, open] : files_) all.push_back(std::move(open));
  files_.clear();
  return all;
}

}  // namespace qfuse
