// A test fixture with a live Application on SDL's x11 driver, on a private
// Xvfb: real native windows, shapes and input as the X server sees them. On
// Windows, SDL's windows driver on the desktop the environment gives
// (tests/support/XvfbDisplay.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/EnvironmentVariable.h"
#include "tests/support/XvfbDisplay.h"
#include "ui/Application.h"

namespace updater {

// Skips the test when there is no display (Linux: Xvfb cannot be started).
// The video driver setting is restored afterwards, so the other tests of a
// program keep theirs.
class XvfbUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<XvfbDisplay>();
    if (!display_->ok()) GTEST_SKIP() << "no display: Xvfb cannot be started, or (Windows) no window can be made";
    if (const char* driver = std::getenv("SDL_VIDEODRIVER")) previousDriver_ = driver;
    SetEnvironmentValue("SDL_VIDEODRIVER", XvfbDisplay::VideoDriver());
    application_ = std::make_unique<Application>();
    ASSERT_TRUE(application_->ok()) << application_->error();
  }
  void TearDown() override {
    application_.reset();
    if (previousDriver_) {
      SetEnvironmentValue("SDL_VIDEODRIVER", previousDriver_->c_str());
    } else {
      ClearEnvironmentValue("SDL_VIDEODRIVER");
    }
    display_.reset();
  }

  Application& app() { return *application_; }

 private:
  std::unique_ptr<XvfbDisplay> display_;
  std::optional<std::string> previousDriver_;
  std::unique_ptr<Application> application_;
};

}  // namespace updater
