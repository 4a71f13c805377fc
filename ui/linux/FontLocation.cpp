#include "ui/FontLocation.h"

#include <fontconfig/fontconfig.h>

namespace updater {

namespace {

// The Song (Ming) face of fonts-arphic-uming, used when fontconfig offers no
// face with Chinese characters for the family asked for.
constexpr const char* kFallbackFile = "/usr/share/fonts/truetype/arphic/uming.ttc";

// Asks fontconfig for `family` in Chinese. Empty when the best match cannot
// show Chinese text (fontconfig answers every family with some face). A
// configuration of our own is loaded for the question and dropped after it,
// so nothing of fontconfig stays allocated.
FaceLocation FindChineseFace(const std::string& family) {
  FaceLocation location;
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return location;
  FcPattern* pattern = FcPatternCreate();
  if (pattern == nullptr) {
    FcConfigDestroy(config);
    return location;
  }
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_NORMAL);
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(config, pattern, &result);
  FcPatternDestroy(pattern);
  if (match != nullptr) {
    FcChar8* file = nullptr;
    int index = 0;
    FcCharSet* characters = nullptr;
    // Two common characters ("中文") tell a Chinese face from the rest.
    const bool hasChinese = FcPatternGetCharSet(match, FC_CHARSET, 0, &characters) == FcResultMatch &&
                            FcCharSetHasChar(characters, 0x4E2D) && FcCharSetHasChar(characters, 0x6587);
    if (hasChinese && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      location.file = reinterpret_cast<const char*>(file);
      if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) location.index = index;
    }
    FcPatternDestroy(match);
  }
  FcConfigDestroy(config);
  return location;
}

}  // namespace

std::vector<FaceLocation> ChineseFaceCandidates(const std::string& family) {
  std::vector<FaceLocation> candidates;
  FaceLocation found = FindChineseFace(family);
  if (!found.file.empty()) candidates.push_back(std::move(found));
  candidates.push_back({kFallbackFile, 0});
  return candidates;
}

}  // namespace updater
