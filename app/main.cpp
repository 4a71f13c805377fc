#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/DirectoryLock.h"
#include "app/LaunchOptions.h"
#include "app/SwarmOptions.h"
#include "app/UpdateApp.h"
#include "console/ConsoleRun.h"
#include "engine/swarm/SwarmSharing.h"
#include "engine/text/TextCatalogue.h"
#include "os/ProgramArguments.h"
#include "os/SystemLanguage.h"
#include "os/Terminal.h"
#include "ui/Desktop.h"

using namespace updater;

namespace {

// The window front end: the update window, run by the application object.
int RunWindow(const RunSettings& settings, const ClientSettings& client, const std::string& programPath) {
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole path.
  // A path ending in a separator gives an empty name, hence the fallback below.
  std::string name = programPath.substr(programPath.find_last_of("/\\") + 1);
  UpdateApp app(name.empty() ? "updater" : name);
  return app.Run(settings, client);
}

// After the hand-off (the window is gone, the client started): the run's
// swarm shares on for its p2p-share seconds with the directory unlocked, so
// the game can start an updater again at once; that run's lock ends the
// sharing (engine/swarm/SwarmSharing.h).
void ShareAfterRun(FileLock& lock, bool console, const RunSettings& settings, const ClientSettings& client) {
  if (!SharingKept()) return;
  lock.Release();
  if (console) {
    const std::string note =
        Message(TextId::SwarmSharing, {std::to_string(settings.swarm.shareSeconds)}).In(client.language);
    std::fprintf(stdout, "%s\n", note.c_str());
    std::fflush(stdout);
  }
  ShareAfterHandOff([] {
    FileLock probe;
    return probe.Acquire("update.lock", std::chrono::milliseconds(0)) != FileLock::Result::Acquired;
  });
}

}  // namespace

int main(int argc, char** argv) {
  Terminal::UseParentConsoleIfNoOutput();
  const std::vector<std::string> arguments = ProgramArguments(argc, argv);
  const CommandLine line =
      ParseCommandLine(arguments.empty() ? std::vector<std::string>()
                                         : std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  if (!line.unknownOption.empty()) {
    std::fprintf(stderr, "updater: unknown option %s\n\n%s", line.unknownOption.c_str(), UsageText().c_str());
    return static_cast<int>(ExitStatus::BadUsage);
  }
  if (!line.optionWithoutValue.empty()) {
    std::fprintf(stderr, "updater: %s needs a value\n\n%s", line.optionWithoutValue.c_str(), UsageText().c_str());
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

  // The launch text is parsed here only; the front ends get its settings.
  LaunchOptions options;
  ParseLaunchParameters(line.launchText, &options);
  // The swarm's settings: the file's, then the launch text's over them.
  std::vector<std::string> problems;
  const std::string settingsPath = line.settingsFile.empty() ? DefaultSettingsPath() : line.settingsFile;
  SwarmSettings swarm = settingsPath.empty()
                            ? SwarmSettings{}
                            : ReadSwarmSettingsFile(settingsPath, !line.settingsFile.empty(), &problems);
  ApplyLaunchSwarmKeys(options, &swarm, &problems);
  for (const std::string& problem : problems) std::fprintf(stderr, "updater: %s\n", problem.c_str());
  const RunSettings settings = RunSettingsFrom(options, line.verify, swarm);
  const ClientSettings client = ClientSettingsFrom(options, SystemLanguage::Tag());
  Desktop::System().SetButtonText(Text(client.language, TextId::ButtonOk));

  // A launch text without addresses does nothing and needs no lock.
  FileLock lock;
  Message why("");
  if (!settings.manifestUrls.empty() && !LockClientDirectory(lock, &why)) {
    const std::string text = why.In(client.language);
    std::fprintf(stderr, "updater: %s\n", text.c_str());
    if (!line.console) {
      Desktop::System().ShowMessage(client.title.empty() ? Text(client.language, TextId::WindowTitle) : client.title,
                                    text, nullptr);
    }
    return static_cast<int>(ExitStatus::Failure);
  }
  const int status = line.console ? static_cast<int>(RunConsole(settings, client))
                                  : RunWindow(settings, client, arguments.empty() ? std::string() : arguments[0]);
  ShareAfterRun(lock, line.console, settings, client);
  return status;
}
