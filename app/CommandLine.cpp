#include "app/CommandLine.h"

#include "BuildCommit.h"
#include "BuildSettings.h"
#include "app/LaunchOptions.h"

namespace updater {

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool anyLaunchText = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.rfind("--", 0) != 0) {
      if (anyLaunchText) line.launchText += ' ';
      line.launchText += argument;
      anyLaunchText = true;
    } else if (argument == "--console") {
      line.console = true;
    } else if (argument == "--help") {
      line.help = true;
    } else if (argument == "--version") {
      line.version = true;
    } else if (argument == "--verify") {
      line.verify = true;
    } else if (argument == "--settings") {
      if (i + 1 < arguments.size()) {
        line.settingsFile = arguments[++i];
      } else if (line.optionWithoutValue.empty()) {
        line.optionWithoutValue = argument;
      }
    } else if (line.unknownOption.empty()) {
      line.unknownOption = argument;
    }
  }
  if (line.launchText.empty()) line.launchText = DefaultLaunchText();
  return line;
}

std::string UsageText() {
  return "Usage: updater [--console] [--verify] [--settings FILE] [LAUNCH-TEXT]\n"
         "\n"
         "Brings the game client in the current directory up to date, then starts it\n"
         "with \"update=finish\".\n"
         "\n"
         "LAUNCH-TEXT  pairs key=value joined by '&' (spaces are removed):\n"
         "             url=ADDRESS|ADDRESS...  candidate addresses of update.xml, in order\n"
         "             execute=PROGRAM         the client program, relative to the current directory\n"
         "             error=ADDRESS           shown when the client program is missing\n"
         "             kindid=N&serverid=N&class=NAME  a running client to notify (window only)\n"
         "             title=TEXT              the window's caption\n"
         "             p2p=0|1                 share the update with other players (default 1)\n"
         "             p2p-upload=KIB          upload cap in KiB/s, 0 uploads nothing (default 256)\n"
         "             p2p-share=SECONDS       sharing after the client starts (default 60)\n"
         "             Without launch text a built-in default is used.\n"
         "             The p2p keys may also be set, one key=value a line, in\n"
         "             updater.settings beside the program; the launch text wins.\n"
         "\n"
         "Options:\n"
         "  --console  run in the terminal: one line per file, errors on stderr\n"
         "  --verify   check the integrity of the installation: digest every file,\n"
         "             whatever the check cache (update.checkcache) remembers\n"
         "  --settings FILE  read the p2p keys from FILE instead of updater.settings\n"
         "  --help     print this text\n"
         "  --version  print the version\n"
         "\n"
         "Exit status: 0 every file current and the client started, 1 a file failed\n"
         "or the run was interrupted, 2 bad usage, 3 the client program is missing.\n";
}

std::string VersionText() {
  std::string text = std::string("updater ") + UPDATER_VERSION;
  // An empty commit string leaves out the whole parenthesis.
  if (UPDATER_COMMIT[0] != '\0') text += std::string(" (commit ") + UPDATER_COMMIT + ")";
  return text + "\n";
}

}  // namespace updater
