// Any bytes as a downloaded packed file, expanded over an existing target:
// either the target holds the expansion (no longer than the announced
// length) or it is exactly as before, and no temporary is left beside it.
#include "engine/install/PackedFile.h"

#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

using namespace updater;

namespace {

const char kOldContent[] = "the old target";

std::string Directory() {
  static const std::string directory = [] {
    char name[] = "/tmp/PackedFileFuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return directory;
}

void Write(const std::string& path, const void* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) std::abort();
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int EntryCount(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) std::abort();
  int count = 0;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(listing);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string directory = Directory();
  const std::string packed = directory + "/download.dcw";
  const std::string target = directory + "/target";
  Write(packed, data, size);
  Write(target, kOldContent, sizeof kOldContent - 1);

  PackError error;
  // Half the inputs are checked against the digest of the old content, which
  // an expansion matches only by producing exactly that.
  const bool check = size > 0 && (data[0] & 1) != 0;
  bool mismatch = false;
  const bool unpacked = UnpackFile(packed, target, &error, check ? "ba138f093aab4e58449f7456028a5e34" : "", &mismatch);
  const std::string after = Read(target);
  if (unpacked) {
    const std::uint64_t announced = size >= 4 ? (std::uint64_t{data[0]} | std::uint64_t{data[1]} << 8 |
                                                 std::uint64_t{data[2]} << 16 | std::uint64_t{data[3]} << 24)
                                              : 0;
    if (after.size() > announced || !error.reason.empty()) std::abort();
  } else {
    if (after != kOldContent || error.reason.empty()) std::abort();
    if (mismatch && !check) std::abort();
  }
  if (EntryCount(directory) != 2) std::abort();
  std::remove(packed.c_str());
  return 0;
}
