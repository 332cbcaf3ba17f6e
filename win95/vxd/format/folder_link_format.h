// How HFS Plus keeps links to folders. Each folder with links lives in a
// hidden folder of the root under the name "dir_<n>", n being its own ID;
// every name of it is a small file record of type 'fdrp' and creator 'MACS'
// whose BSD special field (permissions[3], as for file links) holds n.
#pragma once
#include <cstdint>

constexpr char kFolderLinkType[] = "fdrp";
constexpr char kFolderLinkCreator[] = "MACS";
// The BSD special field of a link record: the number of what it links to.
constexpr int kLinkNumberWord = 3;
// The root folder's hidden store of linked folders; its name ends in a CR.
constexpr char kFolderLinkStoreName[] = ".HFS+ Private Directory Data\r";
// A linked folder's name in the store: this and its ID in decimal.
constexpr char kLinkedFolderPrefix[] = "dir_";
// Folder record flag of every folder but the root that holds a folder link
// somewhere inside it.
constexpr uint16_t kFolderHasChildLink = 0x0040;
