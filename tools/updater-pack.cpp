// Makes the packed form of a file, as served for manifest entries marked
// unzip="YES": a 4-byte little-endian length, then one zlib stream.
#include <cstdio>
#include <string>

#include "engine/install/PackedFile.h"

using namespace updater;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: updater-pack <source> <packed>\n");
    return 1;
  }
  std::string error;
  if (!PackFile(argv[1], argv[2], &error)) {
    std::fprintf(stderr, "updater-pack: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
