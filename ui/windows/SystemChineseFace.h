// The face Windows itself draws Chinese text with: what GDI picks for a
// family in the GB2312 character set (SimSun on a Chinese Windows; under wine
// a CJK font of the host system), located through DirectWrite. Internal to
// ui/ on Windows; used on the window thread.
#pragma once

#include <optional>
#include <string>

#include "ui/FontLocation.h"

namespace updater {

// The file and index of the face GDI matches to `family` (UTF-8, e.g. "宋体")
// for Chinese text, when that face has a Chinese character and lies in a
// local file; nothing otherwise (no such font, or COM or DirectWrite
// unavailable). Loads DirectWrite on every call: ask once and keep the
// answer.
std::optional<FaceLocation> SystemChineseFace(const std::string& family);

}  // namespace updater
