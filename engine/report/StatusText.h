// The text shown for each download state, shared by the update window and the
// console.
#pragma once

#include <string_view>

#include "engine/report/DownloadState.h"

namespace updater {

// "等待下载" for Waiting ... "下载失败" for Error; Failed and Error read the
// same. Empty for a value above 15. Any thread; the texts are static.
std::string_view StatusText(DownloadState state);

}  // namespace updater
