/*
 * Turns a local error or a transfer's result into a cause, which WithCause appends to the line
 * that tells of the failure. An empty Message stands for "no cause" throughout, so callers can
 * chain the two without a check. Statuses go through CauseOfStatus, which keeps a 407 worded alike
 * wherever it came from.
 */
#include "engine/text/FailureCause.h"

#include <string>

namespace updater {

namespace {

TextId OperationText(FileOperation operation) {
  switch (operation) {
    case FileOperation::Open:
      return TextId::OperationOpen;
    case FileOperation::Read:
      return TextId::OperationRead;
    case FileOperation::Write:
      return TextId::OperationWrite;
    case FileOperation::Sync:
      return TextId::OperationSync;
    case FileOperation::Rename:
      return TextId::OperationRename;
    case FileOperation::Remove:
      return TextId::OperationRemove;
    case FileOperation::MakeDirectory:
      return TextId::OperationMakeDirectory;
    case FileOperation::ChangeMode:
      return TextId::OperationChangeMode;
    case FileOperation::Lock:
      return TextId::OperationLock;
    case FileOperation::Truncate:
      return TextId::OperationTruncate;
    case FileOperation::Start:
      return TextId::OperationStart;
    case FileOperation::Load:
      return TextId::OperationLoad;
    // LookAt shares the return after the switch, which also answers a value outside the enum.
    // Without a default label, a compiler can warn when a new operation has no case.
    case FileOperation::LookAt:
      break;
  }
  return TextId::OperationLookAt;
}

}  // namespace

Message CauseOf(const SystemError& error) {
  // The operation is a nested Message, so it is translated along with the line; the reason is
  // plain text and stays as given.
  return Message(TextId::LocalFileFailed,
                 {Message::LocalPath(error.path()), Message(OperationText(error.operation())), error.reason()});
}

Message CauseOf(const HttpResult& result) {
  const std::string seconds = std::to_string(result.timeoutSeconds);
  switch (result.failure) {
    case TransferFailure::None:
      break;
    case TransferFailure::Stalled:
      return Message(TextId::NothingReceived, {seconds});
    case TransferFailure::ConnectTimedOut:
      return Message(TextId::NoConnection, {seconds});
    case TransferFailure::Connect:
      return Message(TextId::CouldNotConnect, {result.reason});
    case TransferFailure::TooManyRedirects:
      return Message(TextId::TooManyRedirects);
    case TransferFailure::ProxyRefused:
      // A tunnel refused with 407 asks for a login; one refused with 502 names that status as the
      // proxy's.
      return result.status == 407 ? CauseOfStatus(result.status)
                                  : Message(TextId::ProxyAnswered, {std::to_string(result.status)});
    case TransferFailure::TooSlow:
    case TransferFailure::CertificateRefused:
    case TransferFailure::DowngradeRefused:
    case TransferFailure::ShortBody:
    case TransferFailure::Network:
    case TransferFailure::Local:
      return Message(TextId::NetworkFailed, {result.reason});
  }
  // A status counts only when no failure returned above: a completed 404 gets a cause, a completed
  // 200 gets the empty Message.
  if (result.outcome == HttpOutcome::Completed && result.status >= 400) return CauseOfStatus(result.status);
  return Message();
}

Message CauseOfStatus(long status) {
  if (status == 407) return Message(TextId::ProxyLoginRequired);
  return Message(TextId::ServerAnswered, {std::to_string(status)});
}

Message WithCause(Message line, const Message& cause) {
  // Emptiness is tested on the rendered default text, so a cause whose parts render to nothing
  // also leaves the line unchanged.
  if (cause.In(kDefaultLanguage).empty()) return line;
  line.Then(Message(TextId::Cause, {cause}));
  return line;
}

}  // namespace updater
