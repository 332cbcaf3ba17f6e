/*
 * Carries twelve header values between their decoded form and a tree's open state; a field missing
 * from either function would not survive the round trip.
 */
#include "btree/btree_control.h"

// Checks no value and leaves headerDirty, firstMapNode, the fork and the map-record fields as they
// were.
void SetTreeHeader(BTreeControl* tree, const BTreeHeaderInfo& header) {
  tree->treeDepth = header.treeDepth;
  tree->rootNode = header.rootNode;
  tree->leafRecords = header.leafRecords;
  tree->firstLeafNode = header.firstLeafNode;
  tree->lastLeafNode = header.lastLeafNode;
  tree->nodeSize = header.nodeSize;
  tree->maxKeyLength = header.maxKeyLength;
  tree->totalNodes = header.totalNodes;
  tree->freeNodes = header.freeNodes;
  tree->clumpSize = header.clumpSize;
  tree->btreeType = header.btreeType;
  tree->attributes = header.attributes;
}

// Leaves headerDirty set if it was; a header member not assigned here keeps its earlier value.
void GetTreeHeader(const BTreeControl& tree, BTreeHeaderInfo* header) {
  header->treeDepth = tree.treeDepth;
  header->rootNode = tree.rootNode;
  header->leafRecords = tree.leafRecords;
  header->firstLeafNode = tree.firstLeafNode;
  header->lastLeafNode = tree.lastLeafNode;
  header->nodeSize = tree.nodeSize;
  header->maxKeyLength = tree.maxKeyLength;
  header->totalNodes = tree.totalNodes;
  header->freeNodes = tree.freeNodes;
  header->clumpSize = tree.clumpSize;
  header->btreeType = tree.btreeType;
  header->attributes = tree.attributes;
}
