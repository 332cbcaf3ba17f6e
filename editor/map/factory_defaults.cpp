/*
 * Turns a fixed table of links into a whole map. BuildFactoryMap empties the map, passes each row
 * through MakeLinkEntry to get a list record, and inserts it once it is known to displace nothing
 * already there. FactoryLinks hands out the same table unconverted. The rows skip CheckLinkFields
 * and LinkFieldProblem, so each row has to keep to the field limits itself: MakeLinkEntry would
 * silently cut a longer one.
 */
#include "map/factory_defaults.h"

#include "map/link_fields.h"
#include "shared/ext_map_links.h"

namespace editor {
namespace {

constexpr MapDirection kBoth = MapDirection::Both;
constexpr MapDirection kToPc = MapDirection::MacToPc;
constexpr MapDirection kToMac = MapDirection::PcToMac;

// One link per extension both ways, the app most Macs had for it; older versions
// of the same kind of file are named on the way to the PC only.
const FactoryLink kLinks[] = {
    // Text
    {"SimpleText", "TXT", "ttxt", "TEXT", kBoth},
    {"BBEdit", "TXT", "R*ch", "TEXT", kToPc},
    {"Netscape Navigator", "HTM", "MOSS", "TEXT", kBoth},
    {"Microsoft Excel", "CSV", "XCEL", "TEXT", kToMac},
    // Images
    {"JPEGView", "JPG", "JVWR", "JPEG", kBoth},
    {"PictureViewer", "GIF", "ogle", "GIFf", kBoth},
    {"PictureViewer", "TIF", "ogle", "TIFF", kBoth},
    {"PictureViewer", "PNG", "ogle", "PNGf", kBoth},
    {"PictureViewer", "BMP", "ogle", "BMPp", kBoth},
    {"SimpleText", "PCT", "ttxt", "PICT", kBoth},
    {"Adobe Photoshop", "PSD", "8BIM", "8BPS", kBoth},
    // PDF
    {"Acrobat Reader", "PDF", "CARO", "PDF ", kBoth},
    // Word processing
    {"Microsoft Word", "DOC", "MSWD", "W8BN", kBoth},
    {"Microsoft Word", "DOC", "MSWD", "WDBN", kToPc},
    {"Microsoft Word", "RTF", "MSWD", "RTF ", kBoth},
    {"ClarisWorks", "CWK", "BOBO", "CWWP", kBoth},
    // Spreadsheets
    {"Microsoft Excel", "XLS", "XCEL", "XLS8", kBoth},
    {"Microsoft Excel", "XLS", "XCEL", "XLS5", kToPc},
    // Presentations
    {"Microsoft PowerPoint", "PPT", "PPT3", "SLD8", kBoth},
    // Archives
    {"StuffIt Expander", "SIT", "SITx", "SIT!", kBoth},
    {"StuffIt Expander", "ZIP", "SITx", "ZIP ", kBoth},
    {"BinHex", "HQX", "BnHq", "TEXT", kBoth},
    {"MacBinary", "BIN", "SITx", "BINA", kBoth},
    // Sounds and movies
    {"SoundApp", "AIF", "SNDM", "AIFF", kBoth},
    {"SoundApp", "WAV", "SNDM", "WAVE", kBoth},
    {"QuickTime Player", "MID", "TVOD", "Midi", kBoth},
    {"QuickTime Player", "MP3", "TVOD", "MPG3", kBoth},
    {"QuickTime Player", "MOV", "TVOD", "MooV", kBoth},
};

}  // namespace

// The array has static storage, so the caller must not free it; the count follows the table when
// rows are added.
const FactoryLink* FactoryLinks(size_t* count) {
  *count = sizeof kLinks / sizeof kLinks[0];
  return kLinks;
}

bool BuildFactoryMap(ExtMapFile* map) {
  ResetExtMapFile(map);
  for (const FactoryLink& l : kLinks) {
    LinkFields f{l.appName, l.extension, l.creator, l.type, l.direction};
    const ExtMapFileEntry entry = MakeLinkEntry(f);
    // The test comes before the insert because InsertLink itself removes the links it replaces,
    // and a clash would then go unnoticed. On false the map keeps the rows inserted so far.
    if (FindReplacedLink(*map, entry) >= 0 || InsertLink(map, entry) < 0) return false;
  }
  return true;
}

}  // namespace editor
