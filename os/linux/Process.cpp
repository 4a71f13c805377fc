#include "os/Process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

// The process's environment, for the spawned programs.
extern char** environ;

namespace updater {

namespace {

struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

StartFailure FailureOf(int code, const std::string& path) {
  switch (code) {
    case 0:
      return StartFailure::None;
    case EACCES:
    case EPERM:
      return StartFailure::NotExecutable;
    case ENOENT: {
      // The file is there, so what is missing is its interpreter or loader.
      struct stat status {};
      return stat(path.c_str(), &status) == 0 ? StartFailure::NotAProgram : StartFailure::Missing;
    }
    case ENOEXEC:
    case ELIBBAD:
    case EISDIR:
    case ELOOP:
      return StartFailure::NotAProgram;
    default:
      return StartFailure::Other;
  }
}

// Spawns `argv` (argv[0] is the program; a bare name is looked up in PATH
// when `searchPath`) as described for StartDetached and leaves a thread to
// reap it. Returns 0 or the error number of the setup or of the exec.
int SpawnDetached(const std::string& path, std::vector<std::string> words, const std::string& workingDirectory,
                  bool searchPath) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  SpawnSettings settings;
  int code = 0;
  if (!workingDirectory.empty())
    code = posix_spawn_file_actions_addchdir_np(&settings.actions, workingDirectory.c_str());
  if (code == 0) code = posix_spawn_file_actions_addclosefrom_np(&settings.actions, 3);
  sigset_t defaults;
  sigemptyset(&defaults);
  if (code == 0) code = posix_spawnattr_setsigmask(&settings.attributes, &defaults);
  sigset_t all;
  sigfillset(&all);
  if (code == 0) code = posix_spawnattr_setsigdefault(&settings.attributes, &all);
  if (code == 0)
    code = posix_spawnattr_setflags(&settings.attributes,
                                    POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (code != 0) return code;

  pid_t child = 0;
  code = searchPath ? posix_spawnp(&child, path.c_str(), &settings.actions, &settings.attributes, argv.data(), environ)
                    : posix_spawn(&child, path.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
  if (code != 0) return code;

  try {
    std::thread([child] {
      int status = 0;
      while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a reaper thread the child still runs; it is reaped when we end.
  }
  return 0;
}

}  // namespace

Status Process::StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                              const std::string& workingDirectory, StartFailure* failure) {
  if (failure) *failure = StartFailure::None;
  auto fail = [&](FileOperation operation, const std::string& path, int code, StartFailure kind) {
    if (failure) *failure = kind;
    return SystemError::FromErrno(operation, path, errno = code);
  };

  if (!workingDirectory.empty()) {
    struct stat directory {};
    const int found = stat(workingDirectory.c_str(), &directory) == 0 ? 0 : errno;
    if (found != 0 || !S_ISDIR(directory.st_mode))
      return fail(FileOperation::LookAt, workingDirectory, found != 0 ? found : ENOTDIR, StartFailure::Other);
  }

  std::string path = program;
  if (!workingDirectory.empty() && !path.empty() && path[0] != '/') {
    // The child changes directory before it starts the program.
    char current[PATH_MAX];
    if (getcwd(current, sizeof current) == nullptr) return fail(FileOperation::LookAt, ".", errno, StartFailure::Other);
    path = std::string(current) + "/" + path;
  }

  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  const int code = SpawnDetached(path, std::move(words), workingDirectory, /*searchPath=*/false);
  if (code != 0) return fail(FileOperation::Start, program, code, FailureOf(code, path));
  return {};
}

Status Process::OpenWithDesktop(const std::string& path) {
  const int code = SpawnDetached("xdg-open", {"xdg-open", path}, "", /*searchPath=*/true);
  if (code == 0) return {};
  return SystemError::FromErrno(FileOperation::Start, "xdg-open", errno = code);
}

}  // namespace updater
