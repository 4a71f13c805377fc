/*
 * Gives the Linux values; program names and whole commands pass through unchanged.
 */
#include "tests/support/SystemExpectations.h"

namespace updater {

std::string ProgramFileName(const std::string& stem) { return stem; }

std::string UnstartableClientReason() { return "没有执行权限"; }

// sh expands nothing inside single quotes: a $b becomes 'a $b', one word.
std::string ShellQuoted(const std::string& argument) { return "'" + argument + "'"; }

std::string ShellCommandLine(const std::string& command) { return command; }

}  // namespace updater
