// A region drawn as text, for tests that compare shapes row by row.
#pragma once

#include <string>
#include <vector>

#include "ui/Region.h"

namespace updater {

// The region as rows of '#' (inside) and '.' (outside) over width x height.
inline std::vector<std::string> Picture(const Region& region, int width, int height) {
  std::vector<std::string> rows;
  for (int y = 0; y < height; ++y) {
    std::string line;
    for (int x = 0; x < width; ++x) line += region.Contains({x, y}) ? '#' : '.';
    rows.push_back(line);
  }
  return rows;
}

}  // namespace updater
