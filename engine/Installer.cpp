/*
 * Puts a finished download in place by unpacking it or renaming it onto the task's local path,
 * then registers and starts it if the task asks for that and its md5 was usable. Install returns 1
 * once the file is in place and 0 otherwise. States and log lines go straight to the task's sink,
 * if there is one.
 */
#include "engine/Installer.h"

#include <utility>

#include "engine/DownloadTask.h"
#include "engine/MessageFormat.h"
#include "engine/PackedFile.h"
#include "os/FileSystem.h"
#include "os/Process.h"
#include "os/SharedLibrary.h"

Installer::Installer(DownloadTask& task) : task_(task) {}

void Installer::SetState(DownloadState state) {
  task_.state = state;
  if (task_.sink) task_.sink->TaskChanged(&task_);
}

void Installer::Log(std::string text) {
  if (task_.sink) task_.sink->Log(std::move(text));
}

std::int32_t Installer::Install(const std::string& downloadPath, bool digestChecked) {
  return Install(downloadPath, digestChecked, task_.unzip);
}

std::int32_t Installer::Install(const std::string& downloadPath, bool digestChecked, bool packed) {
  const std::string& target = task_.localPath;
  const bool mayRun = digestChecked;

  if (packed) {
    // Tested before unpacking starts; on this failure the download stays on disk.
    if (FileSystem::IsFileInUse(target)) {
      SetState(DownloadState::Error);
      Log(FormatMessage("解压%s 文件失败,进程被占用！", downloadPath.c_str()));
      return 0;
    }
    SetState(DownloadState::Unpacking);
    bool digestMismatch = false;
    // For a packed file digestChecked means only that the md5 is usable. The digest names the
    // expanded file, so it is handed on here to be compared during unpacking.
    if (!UnpackFile(downloadPath, target, nullptr, digestChecked ? task_.md5 : std::string(), &digestMismatch)) {
      SetState(DownloadState::Error);
      if (digestMismatch) {
        // The download is not the file the manifest lists: fetch it afresh next time.
        Log(FormatMessage("校验文件%s 失败！", downloadPath.c_str()));
        FileSystem::RemoveFile(downloadPath);
      } else {
        Log(FormatMessage("解压%s 文件失败！", downloadPath.c_str()));
      }
      return 0;
    }
    SetState(DownloadState::Unpacked);
    FileSystem::RemoveFile(downloadPath);
  } else if (!FileSystem::ReplaceFile(downloadPath, target, task_.execute && mayRun)) {
    SetState(DownloadState::Error);
    Log(FormatMessage("重命名文件失败 %s", downloadPath.c_str()));
    FileSystem::RemoveFile(downloadPath);
    return 0;
  }

  // The file is installed, so the result is still success, but the register and execute flags are
  // ignored.
  if (!mayRun) {
    Log(FormatMessage("文件%s 的MD5值无效，无法校验，已安装，但不注册也不运行！", target.c_str()));
    return 1;
  }

  if (task_.registerServer) {
    SetState(DownloadState::Registering);
    RegisterComLibrary(target);
    SetState(DownloadState::Registered);
  }

  if (task_.execute) {
    SetState(DownloadState::Installing);
    FileSystem::MakeExecutable(target);
    std::vector<std::string> arguments;
    // The parameters become a single argument and are not split at spaces.
    if (!task_.runParameters.empty()) arguments.push_back(task_.runParameters);
    Process::StartDetached(target, arguments, "");
    SetState(DownloadState::Installed);
  }
  return 1;
}

bool Installer::RegisterComLibrary(const std::string& path) {
  if (!FileSystem::PathExists(path) || FileSystem::IsDirectory(path)) {
    Log(FormatMessage("注册%s 文件的时候，发生错误，该文件不存在！", path.c_str()));
    return false;
  }
  SharedLibrary library;
  if (!library.Open(path)) return false;
  void* entry = library.Symbol("DllRegisterServer");
  if (entry == nullptr) return false;
  using RegisterFunction = std::int32_t (*)();
  const std::int32_t result = reinterpret_cast<RegisterFunction>(entry)();
  // Follows the HRESULT convention: negative is failure, while 0 and positive values such as 1 are
  // success. -2147467259 is logged as x80004005.
  if (result < 0) {
    Log(FormatMessage("注册%s 文件的时候，发生错误，但是无法获取错误信息，错误代码为：x%08x", path.c_str(),
               static_cast<unsigned>(result)));
    return false;
  }
  return true;
}
