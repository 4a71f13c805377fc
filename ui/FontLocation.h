// Where the face for a family lies on this system: the platform half of Font
// (ui/Font.h). Internal to ui/; used on the window thread.
#pragma once

#include <string>
#include <vector>

namespace updater {

// A face in a font file (a collection's member by index).
struct FaceLocation {
  std::string file;  // UTF-8 path
  int index = 0;
};

// The font files to try for `family` with Chinese text, best first; Font
// opens the first one that opens. Linux: fontconfig's match for the family
// in zh-cn when it has Chinese characters, then the AR PL UMing file of
// fonts-arphic-uming. Windows: SimSun (simsun.ttc), then Microsoft YaHei
// (msyh.ttc, msyh.ttf), then SimHei, from the system's fonts folder, then
// the face the system gives Chinese text (ui/windows/SystemChineseFace.h).
std::vector<FaceLocation> ChineseFaceCandidates(const std::string& family);

}  // namespace updater
