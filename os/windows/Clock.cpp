/*
 * Converts a time to local calendar fields; false reports failure.
 */
#include <ctime>

namespace updater {

bool SystemLocalTime(std::time_t when, std::tm* local) { return localtime_s(local, &when) == 0; }

}  // namespace updater
