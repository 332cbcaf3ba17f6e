// FUSE file handles and the driver's open files behind them. The driver keeps
// a length and position view per open handle, so two handles of one file would
// each commit their own length and undo the other's writes; every FUSE open of
// a path therefore shares one driver handle (opened for reading and writing
// whenever the file and volume allow it). The table also remembers the path a
// file was opened by, so a date or length set by path goes through the open
// handle, renames keep the paths current, and whatever is still open at
// unmount is closed before the flush.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "win9x/ifs_volume.h"

namespace qfuse {

struct OpenFile {
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  // The driver handle is closed when nothing holds it any more, so a request
  // still using it is never left with a closed handle.
  ~OpenFile() { (void)win9x::IfsClose(file); }

  win9x::IfsFile file;
  win9x::VolumePath path;
  bool writable = false;  // the driver handle was opened for writing
  int users = 0;          // FUSE handles sharing it (under the table's lock)
};

class HandleTable {
 public:
  // Opens path for a FUSE handle: shares the driver handle already open for
  // the path when it allows what is asked (writing or not), else calls open
  // (which fills an OpenFile and returns an IFS result) and keeps the new one as
  // the path's handle. 0 and *fh, or the IFS result of the failed open; 80
  // (exists) when mustBeNew and the path is open already.
  int32_t Open(const win9x::VolumePath& path, bool forWriting, bool mustBeNew, uint64_t* fh,
               const std::function<int32_t(OpenFile*)>& open);
  // The open file of a number, or nullptr. Stays valid until Release of that
  // number (the kernel never uses a handle after releasing it).
  OpenFile* Get(uint64_t fh);
  // Whether the FUSE handle was opened for writing.
  bool ForWriting(uint64_t fh);
  // Ends a FUSE handle; false for an unknown number.
  bool Release(uint64_t fh);
  // The open file of a path that can be written through, or nullptr.
  std::shared_ptr<OpenFile> WritableAt(const win9x::VolumePath& path);
  // After a rename: paths at from or below it now start with to.
  void Renamed(const win9x::VolumePath& from, const win9x::VolumePath& to);
  // Everything still open (at unmount), each once.
  std::vector<std::shared_ptr<OpenFile>> TakeAll();

 private:
  std::mutex mutex_;
  uint64_t next_ = 1;
  struct Handle {
    std::shared_ptr<OpenFile> open;
    bool forWriting = false;
  };
  std::map<uint64_t, Handle> handles_;
  std::map<win9x::VolumePath, std::shared_ptr<OpenFile>> byPath_;
};

}  // namespace qfuse
