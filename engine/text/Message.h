// A line for the player and the update log, kept as the name of its text and
// its values until it is shown, so that each reader gets it in its language:
// the update log always in the default language, the console and the window
// in the player's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text/Language.h"
#include "engine/text/TextCatalogue.h"

namespace updater {

// A value type; copies are independent. Any thread.
class Message {
 public:
  // No words at all: In() gives "".
  Message() = default;
  // Text shown as it is in every language: a name, an address, a system's or
  // a library's reason.
  Message(std::string literal);  // NOLINT: a plain string is a message
  Message(const char* literal);  // NOLINT
  // The catalogue's text `id` with {1}, {2}, ... filled with `values`, each
  // shown in the language the whole line is shown in.
  explicit Message(TextId id, std::vector<Message> values = {});
  // A local path, shown as it is in every language, with the system's
  // separators (os/ShownPath.h). Every local path that becomes a value of a
  // line goes through here; addresses do not.
  static Message LocalPath(std::string_view path);

  // This message followed by `next` (a second sentence).
  Message& Then(Message next);

  // The line in `language`. Pure.
  std::string In(Language language) const;

 private:
  struct Part {
    std::optional<TextId> id;  // none: `literal` as it is
    std::string literal;
    std::vector<Message> values;
  };
  std::vector<Part> parts_;
};

}  // namespace updater
