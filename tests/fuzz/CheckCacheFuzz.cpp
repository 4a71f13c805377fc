// The check cache's reader over arbitrary bytes: it must never crash, never
// read outside the input, and whatever it accepts must read back the same
// after being written out again.
#include "engine/files/CheckCache.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const CheckCache cache = CheckCache::Parse(bytes);
  if (cache.size() == 0) return 0;
  const std::string written = cache.Serialize();
  if (written != bytes) std::abort();  // one layout: what is accepted is what we write
  if (!(CheckCache::Parse(written) == cache)) std::abort();
  FileIdentity identity;
  (void)cache.Lookup("a.bin", identity);
  return 0;
}
