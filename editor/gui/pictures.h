// The editor's pictures, drawn by the program: the three direction pictures of the
// list and the legend, the banner and the program icon.
#pragma once
#include <QPixmap>

#include "shared/emap_file.h"

namespace editorgui {

constexpr int kDirectionPictureWidth = 19;
constexpr int kDirectionPictureHeight = 11;

// Transparent where the picture's mask is; any value past Both draws Both.
QPixmap DirectionPicture(uint16_t direction);
QPixmap BannerPicture(int width, int height);
QPixmap ProgramIcon(int size);

}  // namespace editorgui
