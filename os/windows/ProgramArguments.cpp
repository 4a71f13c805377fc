/*
 * Builds the argument list as UTF-8 from the process's UTF-16 command line, falling back to argv
 * when parsing fails.
 */
#include "os/ProgramArguments.h"

#include <windows.h>
#include <shellapi.h>

#include "os/windows/WideText.h"

namespace updater {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(windows::Narrow(wide[i]));
  // One block holds the pointers and strings, so one call frees both.
  LocalFree(wide);
  return arguments;
}

}  // namespace updater
