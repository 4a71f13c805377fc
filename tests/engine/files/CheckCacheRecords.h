// Records for the check cache's portable tests (CheckCacheTest.cpp) and those
// only Linux can run (linux/CheckCacheOnLinuxTest.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "engine/files/CheckCache.h"

namespace updater {

inline constexpr std::int64_t kSecond = 1'000'000'000;
inline const std::string kDigest = "0123456789abcdef0123456789abcdef";

inline FileIdentity SomeIdentity() {
  FileIdentity identity;
  identity.device = 2049;
  identity.inode = 131;
  identity.size = 5000;
  identity.modifiedNs = 1'700'000'000 * kSecond + 123;
  identity.changedNs = 1'700'000'001 * kSecond + 456;
  return identity;
}

// Looked at well after the file was last written: trusted.
inline const std::int64_t kLookedAt = SomeIdentity().changedNs + 10 * kSecond;

inline CheckCache OneRecordCache(const std::string& key = "data/level1.pak") {
  CheckCache cache;
  cache.Record(key, SomeIdentity(), kLookedAt, kDigest);
  cache.Finish();
  return cache;
}

}  // namespace updater
