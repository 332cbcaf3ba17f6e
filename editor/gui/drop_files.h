// Files dropped on a window: the local paths of the drop, asked through the
// drop query.
#pragma once
#include "map/type_query_client.h"

class QMimeData;

namespace editorgui {

// False (nothing to do) unless exactly one local file answered.
bool QueryDrop(const QMimeData* data, editor::DroppedCodes* codes);

}  // namespace editorgui
