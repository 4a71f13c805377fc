#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/DirectoryLock.h"
#include "app/LaunchOptions.h"
#include "app/UpdateApp.h"
#include "console/ConsoleRun.h"
#include "ui/Desktop.h"

using namespace updater;

namespace {

// The window front end: the update window, run by the application object.
int RunWindow(const std::string& launchText, const char* programPath, bool fullCheck) {
  std::string name = programPath != nullptr ? programPath : "";
  name = name.substr(name.find_last_of('/') + 1);
  UpdateApp app(name.empty() ? "updater" : name);
  app.SetFullCheck(fullCheck);
  return app.Run(launchText);
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!line.unknownOption.empty()) {
    std::fprintf(stderr, "updater: unknown option %s\n\n%s", line.unknownOption.c_str(), UsageText().c_str());
    return static_cast<int>(ExitStatus::BadUsage);
  }
  if (line.help) {
    std::fputs(UsageText().c_str(), stdout);
    return static_cast<int>(ExitStatus::Success);
  }
  if (line.version) {
    std::fputs(VersionText().c_str(), stdout);
    return static_cast<int>(ExitStatus::Success);
  }

  LaunchOptions options;
  ParseLaunchParameters(line.launchText, &options);
  // A launch text without addresses does nothing and needs no lock.
  FileLock lock;
  std::string consoleMessage;
  std::string windowMessage;
  if (!options.urls.empty() && !LockClientDirectory(lock, &consoleMessage, &windowMessage)) {
    std::fprintf(stderr, "updater: %s\n", consoleMessage.c_str());
    if (!line.console) {
      Desktop::System().ShowMessage(options.title.empty() ? "自动更新" : options.title, windowMessage, nullptr);
    }
    return static_cast<int>(ExitStatus::Failure);
  }
  if (line.console) return static_cast<int>(RunConsole(options, line.verify));
  // The window's application object parses the launch text itself (again).
  return RunWindow(line.launchText, argv[0], line.verify);
}
