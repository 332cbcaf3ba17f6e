// MAC_EMAP.CFG and DEFAULT.CFG as the editor keeps them: where they are, loading
// (with the reset that follows a bad file) and saving. The image in memory is an
// ExtMapFile in host order; the links in it are changed with the list operations
// of shared/ext_map_links.h (LinkOrder, InsertLink, FindReplacedLink, RemoveLink).
#pragma once
#include <string>

#include "shared/emap_file.h"
#include "shared/ext_map_links.h"

namespace editor {

// The configuration folder, as the driver finds it: $QUILLFER_WINDIR, else
// $XDG_CONFIG_HOME/quillfer, else ~/.config/quillfer; with a trailing slash.
std::string ConfigFolder();
// ConfigFolder() + "MAC_EMAP.CFG".
std::string MapFilePath();
// DEFAULT.CFG beside the running program, else in ../share/quillfer from it (where
// `cmake --install` puts it). The first path when neither exists.
std::string DefaultsFilePath();

// Reads a whole file of the map. 0 when it had all 14,042 bytes, its checksum
// matched and its version was 100. Otherwise -1, *map is the empty map, and that
// empty map is saved in the file's place; the unusable file is first kept as
// PATH.bad, so a damaged or newer-version file is not lost.
int LoadMapFile(const std::string& path, ExtMapFile* map);

// Writes the image with version 100 and its checksum: 0, or -1 when the file could
// not be written whole. The file is replaced in one step (a new file renamed over
// the old), so a failed save leaves the old one.
int SaveMapFile(const std::string& path, const ExtMapFile& map);

// The factory defaults from `path` (DefaultsFilePath() when empty): 0, or -1 with
// the empty map. The installed defaults file is never rewritten.
int LoadFactoryDefaults(ExtMapFile* map, const std::string& path = "");

// The file's bytes for a map, sealed as a save writes them.
void MapFileImage(const ExtMapFile& map, uint8_t image[kExtMapFileSize]);

}  // namespace editor
