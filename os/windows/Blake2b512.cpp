#include "os/Blake2b512.h"

namespace updater {

// CNG (bcrypt) has no BLAKE2b: the caller uses libsodium's.
bool SystemBlake2b512(const void*, std::size_t, Blake2b512Digest&) { return false; }

}  // namespace updater
