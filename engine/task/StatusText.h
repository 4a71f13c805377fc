// The text shown for each download state, shared by the update window and the
// console.
#pragma once

#include <string_view>

#include "engine/task/DownloadState.h"
#include "engine/text/Language.h"

namespace updater {

// The state's text in `language` ("等待下载" for Waiting ... "下载失败" for
// Error in the default language); Failed and Error read the same. Empty for a
// value above 15. Any thread; the texts are static.
std::string_view StatusText(DownloadState state, Language language = kDefaultLanguage);

}  // namespace updater
