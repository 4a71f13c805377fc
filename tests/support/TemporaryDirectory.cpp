/*
 * Creates a randomly named directory, hands out paths inside it as text, and deletes the tree on
 * destruction. Creating the directory is itself the test for a free name, so two processes cannot
 * both take the same one.
 */
#include "tests/support/TemporaryDirectory.h"

#include <random>
#include <system_error>

namespace updater {

TemporaryDirectory::TemporaryDirectory(const std::string& prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device source;
  // sizeof counts the closing NUL: 63 - 2 = 61 is the index of the last of the 62 characters.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(source)];
    // create_directory is false when the name is taken: try another.
    if (std::filesystem::create_directory(base / name)) {
      path_ = base / name;
      return;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), "no free temporary directory name");
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string TemporaryDirectory::File(const std::string& name) const {
  // Going through u8string makes the path read name as UTF-8, whatever the system's narrow
  // encoding.
  return PathText(path_ / std::u8string(name.begin(), name.end()));
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // The overload with an error code is used because a destructor must not throw.
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace updater
