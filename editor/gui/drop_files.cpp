#include "gui/drop_files.h"

#include <QMimeData>
#include <QUrl>

namespace editorgui {

bool QueryDrop(const QMimeData* data, editor::DroppedCodes* codes) {
  std::vector<std::string> paths;
  for (const QUrl& url : data->urls()) {
    // A remote URL counts as a file too, so two items are never taken as one.
    paths.push_back(url.isLocalFile() ? url.toLocalFile().toStdString() : std::string());
  }
  return editor::QueryDroppedFiles(paths, codes);
}

}  // namespace editorgui
