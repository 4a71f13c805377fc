/*
 * Gives tests the Windows forms of program file names, an unstartable client's message, and
 * arguments and commands wrapped in double quotes.
 */
#include "tests/support/SystemExpectations.h"

namespace updater {

std::string ProgramFileName(const std::string& stem) { return stem + ".exe"; }

std::string UnstartableClientReason() { return "不是可以运行的程序"; }

std::string ShellQuoted(const std::string& argument) { return "\"" + argument + "\""; }

std::string ShellCommandLine(const std::string& command) { return "\"" + command + "\""; }

}  // namespace updater
