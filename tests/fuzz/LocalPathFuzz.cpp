// The manifest's `path` and `name` texts placed under the client's directory:
// the input is "<path>\n<name>". Whatever they hold, an accepted local path
// stays inside the client's directory, is the same text when built twice, and
// never names a partial download file or a temporary of the updater.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/files/OwnFiles.h"
#include "engine/manifest/ManifestReader.h"

using namespace updater;

namespace {

const std::string kClientDirectory = "/client";

bool HasPart(std::string_view path, std::string_view wanted) {
  for (;;) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == wanted) return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view path = input.substr(0, newline);
  const std::string_view name = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const LocalPath local = BuildLocalPath(kClientDirectory, path, name);
  if (local.refusal != LocalPath::Refusal::None) {
    if (!local.path.empty()) std::abort();
    return 0;
  }
  if (local.path.compare(0, kClientDirectory.size() + 1, kClientDirectory + "/") != 0) std::abort();
  const std::string_view inside = std::string_view(local.path).substr(kClientDirectory.size() + 1);
  if (inside.empty() || HasPart(inside, "..") || HasPart(inside, ".") || HasPart(inside, "") ||
      inside.find('\\') != std::string_view::npos) {
    std::abort();
  }
  if (BuildLocalPath(kClientDirectory, path, name).path != local.path) std::abort();
  const std::string_view fileName = inside.substr(inside.rfind('/') + 1);
  if (IsUpdaterOwnFile(inside) || fileName.ends_with(".dcw") ||
      IsLeftoverTemporary(fileName, inside.find('/') == std::string_view::npos)) {
    std::abort();
  }
  return 0;
}
