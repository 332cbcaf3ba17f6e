// The writers of each kind of volume and of the partition map, given the
// layout chosen for it.
#pragma once
#include <string>

#include "mkvol/format_volume.h"
#include "mkvol/image_file.h"
#include "mkvol/volume_layout.h"

namespace mkvol {

bool WriteHfsVolume(const FormatRequest& request, const VolumeLayout& layout, ImageFile* image,
                    std::string* error);
bool WriteHfsPlusVolume(const FormatRequest& request, const VolumeLayout& layout, ImageFile* image,
                        std::string* error);
bool WritePartitionMap(const VolumeLayout& layout, uint64_t imageBytes, ImageFile* image, std::string* error);

}  // namespace mkvol
