// Any launch text: parsing never crashes, addresses are never empty, and a
// text without spaces parses the same once spaces are put back in.
#include "app/LaunchOptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LaunchOptions options;
  ParseLaunchParameters(text, &options);
  for (const std::string& url : options.urls) {
    if (url.empty() || url.find(' ') != std::string::npos || url.find('|') != std::string::npos) std::abort();
  }
  if (options.execute.find(' ') != std::string::npos) std::abort();

  // Spaces are removed before anything is read: a space after every byte
  // gives the same options.
  std::string spaced;
  for (char c : text) {
    spaced += c;
    spaced += ' ';
  }
  LaunchOptions again;
  ParseLaunchParameters(spaced, &again);
  if (again.urls != options.urls || again.execute != options.execute || again.error != options.error ||
      again.kindid != options.kindid || again.serverid != options.serverid || again.title != options.title ||
      again.className != options.className) {
    std::abort();
  }
  ExtractParam(text, "url=", "&");
  ExtractParam(text, "", "");
  return 0;
}
