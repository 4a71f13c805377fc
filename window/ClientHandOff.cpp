#include "window/ClientHandOff.h"

#include <utility>

#include "engine/text/ClientStartText.h"
#include "os/ClientWindowNotifier.h"
#include "os/FileSystem.h"
#include "os/Process.h"
#include "os/ProgramLocation.h"
#include "ui/Desktop.h"

namespace updater {

std::uint32_t HandOffSecondParameter(std::uint16_t serverId, std::uint16_t kindId) {
  // Server 3 and kind 5 give 3 * 65536 + 5 = 196613. Both are 16-bit, so the halves never overlap
  // and the largest pair just fits 32 bits.
  return static_cast<std::uint32_t>(serverId) * 65536u + kindId;
}

DesktopHandOffActions::DesktopHandOffActions(const Window* owner, Desktop& desktop)
    : owner_(owner), desktop_(desktop) {}

bool DesktopHandOffActions::ShowMessage(const std::string& title, const std::string& text) {
  return desktop_.ShowMessage(title, text, owner_);
}

bool DesktopHandOffActions::OpenAddress(const std::string& address) { return desktop_.OpenUrl(address); }

bool DesktopHandOffActions::NotifyRunningClient(const std::string& windowClass, std::uint32_t message,
                                                std::uint32_t firstParameter, std::uint32_t secondParameter) {
  return ClientWindowNotifier::NotifyRunningClient(windowClass, {message, firstParameter, secondParameter});
}

Status DesktopHandOffActions::StartClient(const std::string& program, const std::string& workingDirectory,
                                          StartFailure* failure) {
  return Process::StartDetached(program, {"update=finish"}, workingDirectory, failure);
}

ClientHandOff::ClientHandOff(const ClientSettings& client, HandOffActions& actions)
    : client_(client), actions_(actions) {}

ClientHandOff::Outcome ClientHandOff::Run() {
  if (done_) return Outcome::AlreadyDone;
  done_ = true;

  std::string directory = clientDirectory_;
  if (directory.empty()) {
    directory = ProgramLocation::WorkingDirectory();
    if (directory.empty()) return Outcome::NoDirectory;
  }
  const std::string program = directory + "/" + client_.execute;

  const Result<FileSystem::PathKind> kind = FileSystem::KindOf(program);
  if (client_.execute.empty() || (kind && *kind != FileSystem::PathKind::Other)) {
    if (actions_.ShowMessage(applicationName_, ClientMissingText(client_.execute).In(client_.language))) {
      actions_.OpenAddress(client_.error);
    }
    return Outcome::ClientMissing;
  }

  if (client_.kindid != 0 && !client_.className.empty() &&
      actions_.NotifyRunningClient(client_.className, kHandOffMessage, kHandOffFirstParameter,
                                   HandOffSecondParameter(client_.serverid, client_.kindid))) {
    return Outcome::ClientNotified;
  }

  StartFailure failure = StartFailure::Other;
  // A program that cannot even be looked at fails as a start does.
  const Status started = kind ? actions_.StartClient(program, directory, &failure) : kind.status();
  if (started) return Outcome::ClientStarted;
  const std::string error = ClientStartDetail(started.error());
  const Message message = ClientStartFailureText(client_.execute, failure, error);
  if (log_) log_(message.In(kDefaultLanguage) + " (" + error + ")");
  if (actions_.ShowMessage(applicationName_, message.In(client_.language))) actions_.OpenAddress(client_.error);
  return Outcome::StartFailed;
}

}  // namespace updater
