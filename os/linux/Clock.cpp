/*
 * Converts a time to local calendar time with the reentrant localtime_r.
 */
#include <time.h>

#include <ctime>

namespace updater {

bool SystemLocalTime(std::time_t when, std::tm* local) { return localtime_r(&when, local) != nullptr; }

}  // namespace updater
