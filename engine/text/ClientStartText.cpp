#include "engine/text/ClientStartText.h"

namespace updater {

Message ClientMissingText(const std::string& execute) { return Message(TextId::ClientMissing, {execute}); }

Message ClientStartFailureText(const std::string& execute, StartFailure failure, const std::string& detail) {
  switch (failure) {
    case StartFailure::Missing:
      return ClientMissingText(execute);
    case StartFailure::NotExecutable:
      return Message(TextId::ClientNotExecutable, {execute});
    case StartFailure::NotAProgram:
      return Message(TextId::ClientNotAProgram, {execute});
    case StartFailure::None:
    case StartFailure::Other:
      break;
  }
  return Message(TextId::ClientStartFailed, {execute, detail});
}

std::string ClientStartDetail(const SystemError& error) { return "cannot " + error.Describe(); }

}  // namespace updater
