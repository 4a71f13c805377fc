// A display for tests that need real windows: a private X server on Linux;
// on Windows the desktop the environment gives (under wine, the X display
// that $DISPLAY names, which scripts/test-windows makes a private Xvfb).
#pragma once

#include <string>

namespace updater {

// Starts Xvfb on a free display number (screen 1024x768x24, no TCP) and points
// $DISPLAY at it; the destructor stops it and restores $DISPLAY. When Xvfb is
// missing or does not come up within a few seconds, ok() is false and the
// caller skips. One per test process at a time.
// Windows: starts nothing; ok() is true when a top-level window can be made
// (under wine without a display it cannot) and name() is $DISPLAY, or
// "desktop" without one.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  // SDL's video driver for this display: "x11", on Windows "windows".
  static const char* VideoDriver();

 private:
  bool ok_ = false;
  int pid_ = -1;  // Linux: the Xvfb process
  std::string name_;
  std::string previousDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace updater
