// The program's command line: options, and the launch text around them.
#pragma once

#include <string>
#include <vector>

namespace updater {

struct CommandLine {
  bool console = false;  // --console: run in the terminal instead of the window
  bool help = false;     // --help
  bool version = false;  // --version
  bool verify = false;   // --verify: digest every listed file, whatever the check cache holds
  // --settings FILE: the swarm's settings file instead of updater.settings
  // beside the program (for tests); empty when not given.
  std::string settingsFile;
  // The arguments that do not begin with "--", joined with spaces; when there
  // are none, the default launch text.
  std::string launchText;
  // The first argument beginning with "--" that is not an option; empty when
  // every option was understood.
  std::string unknownOption;
  // An option that takes a value given last, without one ("--settings").
  std::string optionWithoutValue;
};

// Reads argv[1..] (`arguments` without the program name). Never fails; an
// unknown option is reported in the result.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text printed for --help, ending with a line end.
std::string UsageText();

// The text printed for --version, ending with a line end: "updater <version>",
// the project's version, followed by " (commit <short hash>)" when the
// program was built from a git checkout.
std::string VersionText();

}  // namespace updater
