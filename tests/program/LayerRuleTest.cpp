// The tree's dependency rule, checked on the sources: each folder includes only
// itself and the folders below it, and only the platform layers (os/, net/,
// ui/) include the system's own interfaces. A new include that breaks the rule
// fails here, with the file and the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace updater {

namespace {

// The engine's stages, from the top of a run to the bottom: a stage may use
// the stages after it.
const std::vector<std::string> kEngineStages = {"run",   "manifest", "check", "swarm", "fetch", "install",
                                                "files", "digest",   "task",  "log",   "text"};

// What each folder may include besides itself. An engine stage also includes
// the engine's lower stages (below).
const std::map<std::string, std::vector<std::string>> kMayUse = {
    {"os", {}},
    {"net", {"os"}},
    {"ui", {"os"}},
    {"res", {}},
    {"skin", {"ui", "res", "os"}},
    {"engine", {"net", "os"}},
    {"console", {"engine", "net", "os"}},
    {"window", {"skin", "ui", "res", "engine", "net", "os"}},
    {"app", {"console", "window", "skin", "ui", "res", "engine", "net", "os"}},
};

// Interfaces of the operating system and of the libraries that stand for it:
// only the platform layers include them.
const std::regex kSystemInterface(
    R"(^(unistd\.h|fcntl\.h|sys/.*|signal\.h|spawn\.h|dlfcn\.h|dirent\.h|malloc\.h|strings\.h|time\.h|)"
    R"(windows\.h|winsock2\.h|X11/.*|curl/.*|openssl/.*|fontconfig/.*|SDL.*)$)");
const std::vector<std::string> kPlatformLayers = {"os", "net", "ui"};
// Windows' own headers, whose macros (ReplaceFile, FormatMessage, DrawText...)
// would rename our functions: only in a .cpp of a windows/ folder.
const std::regex kWindowsHeader(R"(^(windows|winsock2|wincrypt|winhttp|shellapi|shlobj|knownfolders)\.h$)");

std::string TopFolder(const std::string& path) { return path.substr(0, path.find('/')); }

// "engine/fetch/DownloadTask.h" -> "fetch"; "" when not in a stage folder.
std::string EngineStage(const std::string& path) {
  if (TopFolder(path) != "engine") return "";
  const std::string rest = path.substr(path.find('/') + 1);
  const auto slash = rest.find('/');
  return slash == std::string::npos ? "" : rest.substr(0, slash);
}

std::ptrdiff_t StageRank(const std::string& stage) {
  const auto found = std::find(kEngineStages.begin(), kEngineStages.end(), stage);
  return found == kEngineStages.end() ? -1 : found - kEngineStages.begin();
}

// Why `includer` may not include `included` (a quoted include), or "".
std::string RuleBroken(const std::string& includer, const std::string& included) {
  if (included.find('/') == std::string::npos) return "";  // a generated header of the build
  const std::string from = TopFolder(includer), to = TopFolder(included);
  if (from == "engine" && to == "engine") {
    const std::ptrdiff_t fromRank = StageRank(EngineStage(includer)), toRank = StageRank(EngineStage(included));
    if (fromRank < 0 || toRank < 0) return "engine files live in a stage folder";
    return toRank < fromRank ? "an engine stage uses only itself and the stages below it" : "";
  }
  if (from == to) return "";
  const auto& allowed = kMayUse.at(from);
  return std::find(allowed.begin(), allowed.end(), to) == allowed.end() ? from + "/ may not use " + to + "/" : "";
}

TEST(LayerRuleTest, EveryIncludePointsDownAndOnlyThePlatformLayersReachTheSystem) {
  const std::filesystem::path root = UPDATER_SOURCE_DIR;
  const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<std::string> broken;
  std::size_t filesRead = 0;
  for (const auto& [folder, allowed] : kMayUse) {
    (void)allowed;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      const std::string path = std::filesystem::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string line;
      int number = 0;
      ++filesRead;
      while (std::getline(in, line)) {
        ++number;
        std::smatch match;
        if (!std::regex_search(line, match, include)) continue;
        const std::string included = match[2];
        std::string why;
        if (match[1] == "\"") {
          why = RuleBroken(path, included);
        } else if (std::regex_match(included, kSystemInterface) &&
                   std::find(kPlatformLayers.begin(), kPlatformLayers.end(), folder) == kPlatformLayers.end()) {
          why = "only os/, net/ and ui/ include the system's interfaces";
        }
        if (why.empty() && match[1] == "<" && std::regex_match(included, kWindowsHeader) &&
            (path.find("/windows/") == std::string::npos || extension != ".cpp")) {
          why = "Windows' headers only in a .cpp under a windows/ folder";
        }
        if (!why.empty()) broken.push_back(path + ":" + std::to_string(number) + ": " + included + " (" + why + ")");
      }
    }
  }
  EXPECT_GT(filesRead, 100u);
  EXPECT_TRUE(broken.empty()) << [&] {
    std::string all;
    for (const auto& line : broken) all += line + "\n";
    return all;
  }();
}

TEST(LayerRuleTest, TheRuleItselfTellsUpFromDown) {
  struct Case {
    const char* includer;
    const char* included;
    bool allowed;
  } cases[] = {
      {"engine/fetch/DownloadTask.cpp", "engine/install/Installer.h", true},
      {"engine/install/Installer.cpp", "engine/fetch/DownloadTask.h", false},
      {"engine/task/StatusText.cpp", "engine/text/TextCatalogue.h", true},
      {"engine/text/Message.cpp", "engine/task/DownloadState.h", false},
      {"engine/fetch/DownloadTask.cpp", "engine/check/SpaceCheck.h", false},
      {"engine/check/LocalCheck.cpp", "os/File.h", true},
      {"engine/check/LocalCheck.cpp", "window/UpdateDialog.h", false},
      {"console/ConsoleRun.cpp", "app/LaunchOptions.h", false},
      {"window/UpdateDialog.cpp", "engine/run/UpdateScheduler.h", true},
      {"os/File.cpp", "net/HttpHead.h", false},
      {"engine/manifest/TrustedKeys.cpp", "TrustedKeysBuiltIn.h", true},
      {"engine/manifest/ManifestTask.cpp", "engine/swarm/SwarmRun.h", true},
      {"engine/swarm/SwarmRun.cpp", "engine/fetch/FetchRequest.h", true},
      {"engine/swarm/SwarmRun.cpp", "net/PeerSwarm.h", true},
      {"engine/fetch/DownloadTask.cpp", "engine/swarm/SwarmRun.h", false},
      {"engine/swarm/SwarmRun.cpp", "engine/check/SpaceCheck.h", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RuleBroken(c.includer, c.included).empty(), c.allowed) << c.includer << " -> " << c.included;
  }
}

}  // namespace

}  // namespace updater
