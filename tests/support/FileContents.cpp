#include "tests/support/FileContents.h"

#include <fstream>
#include <random>
#include <sstream>

namespace updater {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const fs::path& path, const std::string& content, bool executable) {
  // A bare name such as "a.txt" has no parent path, so this step is skipped for it.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  {
    // Leaving this block closes the stream, so the content is flushed before the mode changes
    // below.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  if (executable) {
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
}

std::string RandomBytes(std::size_t size, std::uint32_t start) {
  std::mt19937 random(start);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace updater
