// What a test expects that differs by system, one value per function, each
// with a Linux and a Windows definition (tests/support/<system>/), so that a
// portable test keeps one expectation and no branch.
#pragma once

#include <string>

namespace updater {

// The file name of the program called `stem`: `stem` on Linux, `stem`.exe on Windows.
std::string ProgramFileName(const std::string& stem);

// The reason the console gives for a client file that is there but cannot be
// started: on Linux it lacks an execute bit, on Windows a script is no program.
std::string UnstartableClientReason();

// `argument` quoted as one word of a std::system command: for sh, or for cmd.
std::string ShellQuoted(const std::string& argument);

// `command` as std::system runs it as written: as it is for sh; for cmd /c,
// which takes off the outer pair of quotes, within one more pair.
std::string ShellCommandLine(const std::string& command);

}  // namespace updater
