/*
 * Always answers false: layered images are not supported on this platform.
 */
#include "ui/LayeredWindow.h"

namespace updater {

bool ApplyNativeLayeredImage(SDL_Window*, const Image&, const std::vector<Rect>&) { return false; }

}  // namespace updater
