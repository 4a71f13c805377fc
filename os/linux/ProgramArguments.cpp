#include "os/ProgramArguments.h"

namespace updater {

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

}  // namespace updater
