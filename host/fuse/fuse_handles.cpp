/*
 * Maps FUSE handle numbers to driver files, so that several handles on one path can share one open
 * file. byPath_ holds the file that a new open of a path may share, while handles_ may also keep
 * an older one that cannot write. Open adds to both, and Release forgets a file with its last
 * handle. One mutex guards both maps, and Renamed keeps the keys and each file's own path in step
 * after a move.
 */
#include "fuse/fuse_handles.h"

#include <algorithm>
#include <set>

namespace qfuse {
namespace {

// Compares whole elements: {a, b} is below {a}, {ab} is not. A path counts as below itself, and
// everything is below an empty folder path.
bool Below(const win9x::VolumePath& path, const win9x::VolumePath& folder) {
  return path.size() >= folder.size() && std::equal(folder.begin(), folder.end(), path.begin());
}

}  // namespace

int32_t HandleTable::Open(const win9x::VolumePath& path, bool forWriting, bool mustBeNew, uint64_t* fh,
                          const std::function<int32_t(OpenFile*)>& open) {
  // Held while the open callback runs, so the callback must not call back into this table.
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<OpenFile> shared;
  const auto it = byPath_.find(path);
  if (it != byPath_.end() && mustBeNew) return 80;
  if (it != byPath_.end() && (it->second->writable || !forWriting)) {
    shared = it->second;
  } else {
    shared = std::make_shared<OpenFile>();
    shared->path = path;
    const int32_t result = open(shared.get());
    // Nothing has been entered yet, so a failed open leaves the table as it was.
    if (result != 0) return result;
    // A handle that cannot write stays with the FUSE handles that have it; the
    // path's handle is the new one from now on.
    byPath_[path] = shared;
  }
  ++shared->users;
  *fh = next_++;
  handles_[*fh] = Handle{shared, forWriting};
  return 0;
}

OpenFile* HandleTable::Get(uint64_t fh) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = handles_.find(fh);
  return it == handles_.end() ? nullptr : it->second.open.get();
}

// Tells what this handle asked for, not what the file can do: a reader that shares a writable file
// still gets false.
bool HandleTable::ForWriting(uint64_t fh) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = handles_.find(fh);
  return it != handles_.end() && it->second.forWriting;
}

bool HandleTable::Release(uint64_t fh) {
  std::shared_ptr<OpenFile> last;  // closed after the lock is given up
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = handles_.find(fh);
  if (it == handles_.end()) return false;
  std::shared_ptr<OpenFile> shared = std::move(it->second.open);
  handles_.erase(it);
  // Counts FUSE handles only; a pointer given out by WritableAt can keep the file alive beyond the
  // last of them.
  if (--shared->users > 0) return true;
  const auto at = byPath_.find(shared->path);
  // The path may by now lead to a newer, writable file, whose entry must stay.
  if (at != byPath_.end() && at->second == shared) byPath_.erase(at);
  last = std::move(shared);
  return true;
}

std::shared_ptr<OpenFile> HandleTable::WritableAt(const win9x::VolumePath& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byPath_.find(path);
  if (it == byPath_.end() || !it->second->writable) return nullptr;
  return it->second;
}

void HandleTable::Renamed(const win9x::VolumePath& from, const win9x::VolumePath& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Map keys cannot be changed in place, so the entries are taken out first and put back under
  // their new paths.
  std::map<win9x::VolumePath, std::shared_ptr<OpenFile>> renamed;
  for (auto it = byPath_.begin(); it != byPath_.end();) {
    if (Below(it->first, from)) {
      renamed.insert(std::move(*it));
      it = byPath_.erase(it);
    } else {
      ++it;
    }
  }
  std::set<OpenFile*> moved;
  const auto move = [&](OpenFile* open) {
    // Several handles and a byPath_ entry can lead to the same file; the set lets its path be
    // rewritten once only.
    if (!Below(open->path, from) || !moved.insert(open).second) return;
    win9x::VolumePath path = to;
    // With from {a} and to {b, c}, the path {a, x} becomes {b, c, x}.
    path.insert(path.end(), open->path.begin() + static_cast<std::ptrdiff_t>(from.size()), open->path.end());
    open->path = std::move(path);
  };
  for (auto& [fh, handle] : handles_) move(handle.open.get());
  for (auto& [path, open] : renamed) {
    move(open.get());
    byPath_[open->path] = open;
  }
}

std::vector<std::shared_ptr<OpenFile>> HandleTable::TakeAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Gathers each file once, however many handles share it, and keeps it alive while the maps are
  // cleared.
  std::set<std::shared_ptr<OpenFile>> all;
  for (auto& [fh, handle] : handles_) all.insert(handle.open);
  for (auto& [path, open] : byPath_) all.insert(open);
  handles_.clear();
  byPath_.clear();
  return {all.begin(), all.end()};
}

}  // namespace qfuse
