/*
 * Plans the layout, creates the image and writes the optional partition map and then the volume,
 * stopping at the first step that fails.
 */
#include "mkvol/format_volume.h"

#include "mkvol/volume_writers.h"

namespace mkvol {

bool FormatImage(const std::string& path, const FormatRequest& request, std::string* error) {
  VolumeLayout layout;
  if (!PlanVolume(request, &layout, error)) return false;
  // Checked before Create, so a refused request leaves an existing file uncut.
  if (request.partitionMap && layout.volumeBytes / 512 > 0xFFFFFFFFull) {
    *error = "the disk is too large for a partition map of 512-byte blocks";
    return false;
  }
  ImageFile image;
  if (!image.Create(path, request.imageBytes, error)) return false;
  if (request.partitionMap && !WritePartitionMap(layout, request.imageBytes, &image, error)) return false;
  const bool written = request.kind == VolumeKind::kHfs ? WriteHfsVolume(request, layout, &image, error)
                                                        : WriteHfsPlusVolume(request, layout, &image, error);
  if (!written) return false;
  // The result of Close counts too, since its sync can report a write that failed late.
  return image.Close(error);
}

}  // namespace mkvol
