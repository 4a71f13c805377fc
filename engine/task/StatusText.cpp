/*
 * Looks up a state's words in a table indexed by the state's number, so the order of the entries
 * must follow the values of DownloadState.
 */
#include "engine/task/StatusText.h"

#include <array>
#include <cstddef>

#include "engine/text/TextCatalogue.h"

namespace updater {

std::string_view StatusText(DownloadState state, Language language) {
  static constexpr std::array<TextId, 16> kTexts = {
      TextId::StatusWaiting,        TextId::StatusPreparing,
      TextId::StatusSendingRequest, TextId::StatusStartingDownload,
      TextId::StatusDownloading,    TextId::StatusDownloadEnded,
      TextId::StatusCompleted,      TextId::StatusFailed,
      TextId::StatusCancelled,      TextId::StatusRegistering,
      TextId::StatusRegistered,     TextId::StatusUnpacking,
      TextId::StatusUnpacked,       TextId::StatusInstalling,
      TextId::StatusInstalled,      TextId::StatusError,
  };
  const auto index = static_cast<std::size_t>(state);
  // The bound check keeps a value cast from outside the enum, such as 16, from reading past the
  // table; it yields an empty view.
  return index < kTexts.size() ? CatalogueText(language, kTexts[index]) : std::string_view();
}

}  // namespace updater
