// libFuzzer harness for the minisign parsers: the input is read as a public
// key file, as a signature file, and split in two at its first NUL byte as a
// key file and a signature to check a fixed message with.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/manifest/ManifestSignature.h"
#include "engine/manifest/MinisignKey.h"

using namespace updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<MinisignKey> keys;
  std::string error;
  ReadKeyFile(input, &keys, &error);
  ManifestSignature::Parse(input, &error);

  const std::size_t split = input.find('\0');
  if (split != std::string_view::npos) {
    ReadKeyFile(input.substr(0, split), &keys, &error);
    ManifestSignature::Check("<manifest/>\n", input.substr(split + 1), keys);
  }
  return 0;
}
