// What the screen shows, for tests that compare it with what their windows
// painted. Linux: the root window of $DISPLAY (XGetImage). Windows: the
// primary screen through GDI (BitBlt from the screen's device context with
// CAPTUREBLT, so layered windows are in it as blended on the screen). Any
// thread.
#pragma once

#include "ui/PngCodec.h"

namespace updater {

// Fills `screen` with the whole screen, opaque (alpha 255). False, with
// `screen` left empty, when there is no display or it cannot be read.
bool CaptureScreen(RgbaPixels& screen);

}  // namespace updater
