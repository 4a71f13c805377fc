/*
 * Chooses the player's line from the kind of start failure, and uses the system's detail only
 * where no kind has a text of its own.
 */
#include "engine/text/ClientStartText.h"

namespace updater {

Message ClientMissingText(const std::string& execute) {
  return Message(TextId::ClientMissing, {Message::LocalPath(execute)});
}

Message ClientStartFailureText(const std::string& execute, StartFailure failure, const std::string& detail) {
  switch (failure) {
    case StartFailure::Missing:
      return ClientMissingText(execute);
    case StartFailure::NotExecutable:
      return Message(TextId::ClientNotExecutable, {Message::LocalPath(execute)});
    case StartFailure::NotAProgram:
      return Message(TextId::ClientNotAProgram, {Message::LocalPath(execute)});
    case StartFailure::None:
    case StartFailure::Other:
      break;
  }
  return Message(TextId::ClientStartFailed, {Message::LocalPath(execute), detail});
}

// The leading word is a fixed string, not a catalogue text, so it stays English in every language.
std::string ClientStartDetail(const SystemError& error) { return "cannot " + error.Describe(); }

}  // namespace updater
