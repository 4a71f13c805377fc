// Makes the packed form of a file, as served for manifest entries marked
// unzip="YES": a 4-byte little-endian length, then one zlib stream.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/install/PackedFile.h"
#include "os/ProgramArguments.h"

using namespace updater;

int main(int argc, char** argv) {
  // UTF-8 on every system (Windows' argv is in the ANSI code page).
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  if (arguments.size() != 3) {
    std::fprintf(stderr, "usage: updater-pack <source> <packed>\n");
    return 1;
  }
  PackError error;
  if (!PackFile(arguments[1], arguments[2], &error)) {
    std::fprintf(stderr, "updater-pack: %s\n", error.reason.c_str());
    return 1;
  }
  return 0;
}
