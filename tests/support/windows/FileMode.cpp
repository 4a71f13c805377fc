/*
 * Reports every mode as 0 and touches no file, so set and read modes agree.
 */
#include "tests/support/FileMode.h"

namespace updater {

unsigned ModeOf(const std::filesystem::path&) { return 0; }

unsigned SetMode(const std::filesystem::path&, unsigned mode) { return ModeAsKept(mode); }

unsigned ModeAsKept(unsigned) { return 0; }

}  // namespace updater
