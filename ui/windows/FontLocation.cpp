#include "ui/FontLocation.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "os/windows/WideText.h"
#include "ui/windows/SystemChineseFace.h"

namespace updater {

namespace {

std::string FontsFolder() {
  wchar_t* path = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &path) == S_OK && path != nullptr)
    folder = windows::NarrowPath(path);
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::vector<FaceLocation> ChineseFaceCandidates(const std::string& family) {
  // The skin asks for "宋体" (SimSun); other families have no Chinese face of
  // their own here and take the same ones.
  std::vector<FaceLocation> candidates;
  const std::string folder = FontsFolder();
  if (!folder.empty()) {
    for (const char* file : {"simsun.ttc", "msyh.ttc", "msyh.ttf", "simhei.ttf"})
      candidates.push_back({folder + "/" + file, 0});
  }
  // Then the face the system itself gives Chinese text (under wine, which
  // has none of those files, a CJK font of the host).
  if (std::optional<FaceLocation> system = SystemChineseFace(family)) candidates.push_back(*system);
  return candidates;
}

}  // namespace updater
