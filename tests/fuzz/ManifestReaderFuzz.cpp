// Any bytes as a manifest body: reading never crashes, and every entry it
// gives either is refused or lands inside the client's directory.
#include "engine/manifest/ManifestReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace updater;

namespace {

const std::string kClientDirectory = "/client";

// An accepted local path is the client's directory, "/", then parts that are
// neither empty, "." nor "..".
bool InsideClientDirectory(const std::string& path) {
  if (path.compare(0, kClientDirectory.size() + 1, kClientDirectory + "/") != 0) return false;
  std::string_view rest(path);
  rest.remove_prefix(kClientDirectory.size() + 1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  for (const FileEntry& entry : ReadManifest(body)) {
    const LocalPath local = BuildLocalPath(kClientDirectory, entry.path, entry.name);
    if (local.refusal == LocalPath::Refusal::None && !InsideClientDirectory(local.path)) std::abort();
    for (const std::string& url : entry.urls) {
      if (url.empty()) std::abort();
    }
  }
  ReadSize(body);
  return 0;
}
