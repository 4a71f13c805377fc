#include "engine/text/TextCatalogue.h"

#include <cstddef>
#include <string>
#include <vector>

namespace updater {

namespace {

#include "TextTables.inc"

static_assert(kCatalogueCount == kLanguageCount, "one catalogue a Language value, in the same order");

constexpr const char* kTextNames[] = {
#include "TextNames.inc"
};
static_assert(sizeof kTextNames / sizeof kTextNames[0] == kTextIdCount);

const char* Entry(Language language, TextId id) {
  const auto row = static_cast<std::size_t>(language);
  const auto column = static_cast<std::size_t>(id);
  if (row >= kCatalogueCount || column >= kTextIdCount) return nullptr;
  return kCatalogues[row][column];
}

}  // namespace

std::string_view CatalogueText(Language language, TextId id) {
  if (const char* text = Entry(language, id)) return text;
  if (const char* text = Entry(kDefaultLanguage, id)) return text;
  return {};
}

bool CatalogueHas(Language language, TextId id) { return Entry(language, id) != nullptr; }

std::string_view TextName(TextId id) {
  const auto column = static_cast<std::size_t>(id);
  return column < kTextIdCount ? kTextNames[column] : std::string_view();
}

template <typename Values>
std::string FillPlaceholdersFrom(std::string_view pattern, const Values& values) {
  std::string text;
  text.reserve(pattern.size());
  std::size_t at = 0;
  while (at < pattern.size()) {
    const std::size_t open = pattern.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('}', open);
    if (close == std::string_view::npos) break;
    const std::string_view inside = pattern.substr(open + 1, close - open - 1);
    std::size_t number = 0;
    bool digits = !inside.empty() && inside.size() <= 2;
    for (const char c : inside) {
      if (c < '0' || c > '9') digits = false;
      number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    text.append(pattern.substr(at, open - at));
    if (digits && number >= 1 && number <= values.size()) {
      text.append(values.begin()[number - 1]);
      at = close + 1;
    } else {
      text += '{';
      at = open + 1;
    }
  }
  text.append(pattern.substr(at));
  return text;
}

template std::string FillPlaceholdersFrom(std::string_view, const std::vector<std::string>&);
template std::string FillPlaceholdersFrom(std::string_view, const std::initializer_list<std::string_view>&);

std::string FillPlaceholders(std::string_view pattern, std::initializer_list<std::string_view> values) {
  return FillPlaceholdersFrom(pattern, values);
}

std::string Text(Language language, TextId id, std::initializer_list<std::string_view> values) {
  return FillPlaceholders(CatalogueText(language, id), values);
}

}  // namespace updater
