// The digest a manifest lists for a file's content, for tests that write
// manifests or check what was installed.
#pragma once

#include <string>

#include "engine/digest/Md5Digest.h"

namespace updater {

// MD5 of `content` as 32 lowercase hex digits (Md5Digest::FinalHex).
inline std::string DigestOf(const std::string& content) {
  Md5Digest digest;
  digest.Update(content.data(), content.size());
  return digest.FinalHex();
}

}  // namespace updater
