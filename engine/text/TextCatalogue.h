// The player's texts: one catalogue a language, made from res/lang/*.po at
// build time (cmake/TextCatalogue.cmake), so nothing is read from disk at run
// time. The texts are named by TextId, the catalogues' msgids; a value the
// program puts in is written {1}, {2}, ... in the text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "TextIds.h"
#include "engine/text/Language.h"

namespace updater {

// The text of `id` in `language`, its placeholders unfilled; the default
// language's when that catalogue lacks it. Pure; any thread; the texts are
// static.
std::string_view CatalogueText(Language language, TextId id);

// True when the catalogue of `language` itself has a text for `id` (the
// catalogue test looks; the program never needs to).
bool CatalogueHas(Language language, TextId id);

// The msgid of `id` ("StartingClient").
std::string_view TextName(TextId id);

// `pattern` with each {n} (n from 1) replaced by values[n - 1]; a {n} with no
// value, and every other brace, stays as written. Pure.
std::string FillPlaceholders(std::string_view pattern, std::initializer_list<std::string_view> values);
template <typename Values>
std::string FillPlaceholdersFrom(std::string_view pattern, const Values& values);

// CatalogueText filled with `values`.
std::string Text(Language language, TextId id, std::initializer_list<std::string_view> values = {});

}  // namespace updater
