#include "ui/FontLocation.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "os/windows/WideText.h"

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

std::vector<FaceLocation> ChineseFaceCandidates(const std::string&) {
  // The skin asks for "宋体" (SimSun); other families have no Chinese face of
  // their own here and take the same ones.
  std::vector<FaceLocation> candidates;
  const std::string folder = FontsFolder();
  if (folder.empty()) return candidates;
  for (const char* file : {"simsun.ttc", "msyh.ttc", "msyh.ttf", "simhei.ttf"})
    candidates.push_back({folder + "/" + file, 0});
  return candidates;
}

}  // namespace updater
