#include "engine/install/Installer.h"

#include <cerrno>
#include <utility>

#include "engine/files/PartialDownload.h"
#include "engine/install/PackedFile.h"
#include "engine/task/TaskProgress.h"
#include "engine/text/DiskFullNote.h"
#include "engine/text/FailureCause.h"
#include "engine/text/MessageFormat.h"
#include "os/FileSystem.h"
#include "os/Process.h"
#include "os/SharedLibrary.h"
#include "os/TemporaryFile.h"

namespace updater {

namespace {

// The line for an expansion that failed otherwise than by its digest. The
// unpacking's temporary is gone by now, so the free space may look ample
// again: the failure's error number tells a full disk (`diskFull`).
Message UnpackFailureLine(const std::string& downloadPath, const std::string& target, const PackError& failure,
                          bool diskFull) {
  Message line(TextId::UnpackFailed, {Message::LocalPath(downloadPath)});
  if (failure.reason.rfind(kPackedLengthRefused, 0) == 0) line.Then(" (" + failure.reason + ")");
  return WithCause(WithDiskFullNote(std::move(line), target, diskFull),
                   failure.cause ? CauseOf(*failure.cause) : Message());
}

}  // namespace

Installer::Installer(InstallRequest file, TaskProgress& progress) : file_(std::move(file)), progress_(progress) {}

void Installer::SetState(DownloadState state) { progress_.SetState(state); }

void Installer::Log(Message text) { progress_.Log(std::move(text)); }

InstallOutcome Installer::Install(const std::string& downloadPath, const std::string& address, bool digestChecked) {
  return InstallAs(downloadPath, address, digestChecked, file_.unzip);
}

InstallOutcome Installer::InstallAs(const std::string& downloadPath, const std::string& address, bool digestChecked,
                                    bool packed) {
  const InstallOutcome replaced =
      packed ? ReplacePacked(downloadPath, address, digestChecked) : ReplacePlain(downloadPath);
  if (replaced != InstallOutcome::Installed) return replaced;
  RemoveUsedPartial();
  if (digestChecked) {
    RegisterAndStart();
  } else {
    Log(Message(TextId::Md5Invalid, {Message::LocalPath(file_.localPath)}));
  }
  return InstallOutcome::Installed;
}

InstallOutcome Installer::ReplacePacked(const std::string& downloadPath, const std::string& address,
                                        bool digestChecked) {
  const std::string& target = file_.localPath;
  // Where a target in use is set aside, a packed one is replaced like any
  // other; elsewhere one that another process holds is left alone.
  if (!FileSystem::SetsAsideFilesInUse() && FileSystem::IsFileInUse(target)) {
    SetState(DownloadState::Error);
    Log(Message(TextId::UnpackInUse, {Message::LocalPath(downloadPath)}));
    return InstallOutcome::Failed;
  }
  SetState(DownloadState::Unpacking);
  bool digestMismatch = false;
  PackError failure;
  if (UnpackFile(downloadPath, target, &failure, digestChecked ? file_.md5 : std::string(), &digestMismatch,
                 file_.sha256, file_.mode)) {
    SetState(DownloadState::Unpacked);
    // The packed body is used up (a partial download, or a copy of one).
    LogFailedRemoval(FileSystem::RemoveFile(downloadPath));
    return InstallOutcome::Installed;
  }
  if (failure.cause && ReplacedButNotDurable(*failure.cause, target)) {
    LogFailedRemoval(FileSystem::RemoveFile(downloadPath));
    RemoveUsedPartial();
    return NotDurable(*failure.cause);
  }
  SetState(DownloadState::Error);
  const int number = failure.cause ? failure.cause->number() : 0;
  const bool diskFull = !digestMismatch && number == ENOSPC;
  // A target the game holds that could not even be set aside stays as it
  // was; the download is sound and is kept for the next run.
  if (!digestMismatch && number == EBUSY) {
    Log(WithCause(Message(TextId::FileInUse, {Message::LocalPath(target)}), CauseOf(*failure.cause)));
    return InstallOutcome::Failed;
  }
  Log(digestMismatch ? Message(TextId::VerifyFailed, {address})
                     : UnpackFailureLine(downloadPath, target, failure, diskFull));
  if (diskFull) return InstallOutcome::Failed;
  // The download is not the file the manifest lists: the next attempt
  // starts afresh, from another address when there is one.
  FileSystem::RemoveFile(downloadPath);
  return InstallOutcome::Rejected;
}

InstallOutcome Installer::ReplacePlain(const std::string& downloadPath) {
  const std::string& target = file_.localPath;
  const Status installed = FileSystem::InstallFile(downloadPath, target, file_.mode);
  if (installed) return InstallOutcome::Installed;
  if (ReplacedButNotDurable(installed.error(), target)) return NotDurable(installed.error());
  SetState(DownloadState::Error);
  // A target the game holds that could not even be set aside (os/FileSystem.h
  // RenameFile) stays as it was until the game is closed.
  const Message cause = CauseOf(installed.error());
  if (installed.error().number() == EBUSY) {
    Log(WithCause(Message(TextId::FileInUse, {Message::LocalPath(target)}), cause));
  } else {
    Log(WithCause(WithDiskFullNote(Message(TextId::RenameFailed, {Message::LocalPath(downloadPath)}), target), cause));
  }
  FileSystem::RemoveFile(downloadPath);
  return InstallOutcome::Failed;
}

InstallOutcome Installer::NotDurable(const SystemError& failure) {
  SetState(DownloadState::Error);
  Log(WithCause(Message(TextId::InstallNotDurable, {Message::LocalPath(file_.localPath)}), CauseOf(failure)));
  return InstallOutcome::Failed;
}

void Installer::RemoveUsedPartial() { LogFailedRemoval(RemoveDownloadsOf(file_.localPath)); }

void Installer::LogFailedRemoval(const Status& removed) {
  if (!removed)
    Log(WithCause(Message(TextId::RemoveFailed, {Message::LocalPath(removed.error().path())}),
                  CauseOf(removed.error())));
}

void Installer::RegisterAndStart() {
  const std::string& target = file_.localPath;
  if (file_.registerServer) {
    SetState(DownloadState::Registering);
    RegisterComLibrary(target);
    SetState(DownloadState::Registered);
  }
  if (file_.execute) {
    SetState(DownloadState::Installing);
    if (FileSystem::HasExecuteBit(target)) {
      std::vector<std::string> arguments;
      if (!file_.runParameters.empty()) arguments.push_back(file_.runParameters);
      (void)Process::StartDetached(target, arguments, "");
    } else {
      // A document (or a program the release did not mark as one) goes to
      // the desktop's default application, as the original's shell "open"
      // did; it never gets execute bits here.
      (void)Process::OpenWithDesktop(target);
    }
    SetState(DownloadState::Installed);
  }
}

bool Installer::RegisterComLibrary(const std::string& path) {
  if (!FileSystem::PathExists(path) || FileSystem::IsDirectory(path)) {
    Log(Message(TextId::RegisterMissing, {Message::LocalPath(path)}));
    return false;
  }
  SharedLibrary library;
  if (!library.Open(path)) return false;
  void* entry = library.Symbol("DllRegisterServer");
  if (entry == nullptr) return false;
  using RegisterFunction = std::int32_t (*)();
  const std::int32_t result = reinterpret_cast<RegisterFunction>(entry)();
  if (result < 0) {
    Log(Message(TextId::RegisterFailedCode,
                {Message::LocalPath(path), FormatMessage("%08x", static_cast<unsigned>(result))}));
    return false;
  }
  return true;
}

}  // namespace updater
