/*
 * Stores a line as a list of parts, each a literal or a text id with nested Messages, and turns it
 * into words only in In.
 */
#include "engine/text/Message.h"

#include <utility>

#include "os/ShownPath.h"

namespace updater {

Message::Message(std::string literal) { parts_.push_back(Part{std::nullopt, std::move(literal), {}}); }

Message::Message(const char* literal) : Message(std::string(literal)) {}

Message::Message(TextId id, std::vector<Message> values) { parts_.push_back(Part{id, {}, std::move(values)}); }

Message Message::LocalPath(std::string_view path) { return Message(ShownPath(path)); }

// `next` is this call's own copy, so its parts can be moved out. They are joined with no
// separator.
Message& Message::Then(Message next) {
  for (Part& part : next.parts_) parts_.push_back(std::move(part));
  return *this;
}

std::string Message::In(Language language) const {
  std::string line;
  for (const Part& part : parts_) {
    if (!part.id) {
      line += part.literal;
      continue;
    }
    std::vector<std::string> values;
    values.reserve(part.values.size());
    // Values are rendered first and in the same language, so a text nested at any depth follows
    // the line's language.
    for (const Message& value : part.values) values.push_back(value.In(language));
    line += FillPlaceholdersFrom(CatalogueText(language, *part.id), values);
  }
  return line;
}

}  // namespace updater
