// A private X server for tests that need real windows.
#pragma once

#include <string>
#include <sys/types.h>

namespace updater {

// Starts Xvfb on a free display number (screen 1024x768x24, no TCP) and points
// $DISPLAY at it; the destructor stops it and restores $DISPLAY. When Xvfb is
// missing or does not come up within a few seconds, ok() is false and the
// caller skips. One per test process at a time.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  bool ok() const { return pid_ > 0; }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
  std::string previousDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace updater
