// The program's command-line arguments as the program reads text: UTF-8.
#pragma once

#include <string>
#include <vector>

namespace updater {

// The arguments of `main` (argv[0], the program, included), in UTF-8.
// Linux: argv as given. Windows: read again from the wide command line
// (GetCommandLineW, split as the C runtime splits it), since `argv` holds them
// in the ANSI code page, which cannot spell every name. Call from main; any
// thread.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace updater
