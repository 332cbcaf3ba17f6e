/*
 * Makes an empty volume of a requested kind along one of two routes. The journaled kind is made by
 * running newfs_hfs in a shell and needs that tool to be present; the others go through mkvol in
 * this process. Both report failure through *why, and only the missing tool sets *skip.
 */
#include "support/volume_kinds.h"

#include "mkvol/format_volume.h"
#include "support/test_support.h"

namespace testsupport {

const char* VolumeKindName(VolumeKind kind) {
  switch (kind) {
    case VolumeKind::kHfs:
      return "Hfs";
    case VolumeKind::kHfsPlus:
      return "HfsPlus";
    case VolumeKind::kHfsx:
      return "Hfsx";
    case VolumeKind::kJournaledHfsPlus:
      return "JournaledHfsPlus";
  }
  return "?";
}

bool MakeEmptyVolume(VolumeKind kind, const std::string& path, uint64_t bytes, const std::string& name,
                     std::string* why, bool* skip) {
  *skip = false;
  if (kind == VolumeKind::kJournaledHfsPlus) {
    if (!HaveSharedTool("newfs_hfs")) {
      *skip = true;
      *why = "../shared/tools/newfs_hfs not present: no journaled HFS Plus volume to test";
      return false;
    }
    std::string said;
    // truncate creates the file at its full size first, and newfs_hfs runs only if that succeeded.
    const int status =
        RunCommand("truncate -s " + std::to_string(bytes) + " " + Quote(path) + " && " +
                       Quote(SharedTool("newfs_hfs")) + " -J -v " + Quote(name) + " " + Quote(path) + " 2>&1",
                   &said);
    if (status != 0) *why = "newfs_hfs -J failed (" + std::to_string(status) + "): " + said;
    return status == 0;
  }
  mkvol::FormatRequest request;
  // The journaled kind has already returned above, so the last branch stands for plain HFS Plus
  // alone.
  request.kind = kind == VolumeKind::kHfs    ? mkvol::VolumeKind::kHfs
                 : kind == VolumeKind::kHfsx ? mkvol::VolumeKind::kHfsx
                                             : mkvol::VolumeKind::kHfsPlus;
  request.imageBytes = bytes;
  request.name = name;
  // FormatImage runs only if CheckRequest accepts the request, so *why comes from the step that
  // refused.
  return mkvol::CheckRequest(&request, why) && mkvol::FormatImage(path, request, why);
}

}  // namespace testsupport
