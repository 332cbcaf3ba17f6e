// Writes DEFAULT.CFG from the factory table at build time: make_defaults OUTPUT.
#include <cstdio>

#include "map/factory_defaults.h"
#include "map/map_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_defaults OUTPUT\n");
    return 2;
  }
  ExtMapFile map;
  if (!editor::BuildFactoryMap(&map)) {
    std::fprintf(stderr, "make_defaults: a factory link replaces another\n");
    return 1;
  }
  if (editor::SaveMapFile(argv[1], map) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
