// FUSE file handles and the driver's open files behind them. The kernel gets a
// number per open; the table owns the IfsFile and remembers the path it was
// opened by, so a date set by path can go through the open handle too (the
// handle's close would otherwise date the file again), renames keep the paths
// current, and whatever is still open at unmount is closed before the flush.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "win9x/ifs_volume.h"

namespace qfuse {

struct OpenFile {
  win9x::IfsFile file;
  win9x::VolumePath path;
  bool writable = false;
};

class HandleTable {
 public:
  // Takes over an open IfsFile; returns the number for the kernel.
  uint64_t Add(std::unique_ptr<OpenFile> open);
  // The open file of a number, or nullptr. Stays valid until Remove of it (the
  // kernel never uses a handle after releasing it).
  OpenFile* Get(uint64_t fh);
  // Gives the open file back to the caller (to close it); nullptr when unknown.
  std::unique_ptr<OpenFile> Remove(uint64_t fh);
  // Every open file whose path is path, for dating them.
  std::vector<OpenFile*> OpenedAs(const win9x::VolumePath& path);
  // After a rename: paths at from or below it now start with to.
  void Renamed(const win9x::VolumePath& from, const win9x::VolumePath& to);
  // Everything still open (at unmount).
  std::vector<std::unique_ptr<OpenFile>> TakeAll();

 private:
  std::mutex mutex_;
  uint64_t next_ = 1;
  std::map<uint64_t, std::unique_ptr<OpenFile>> files_;
};

}  // namespace qfuse
