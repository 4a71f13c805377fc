// A test fixture with a live Application on SDL's dummy video driver (unless
// SDL_VIDEODRIVER names another one, e.g. x11 under Xvfb) and the timer clock
// in manual time: timers fire only through app().AdvanceTime.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/support/EnvironmentVariable.h"
#include "ui/Application.h"

namespace updater {

class HeadlessUiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentValue("SDL_VIDEODRIVER", "dummy", false);
    application_ = std::make_unique<Application>();
    ASSERT_TRUE(application_->ok()) << application_->error();
    application_->SetManualTime(true);
  }
  void TearDown() override { application_.reset(); }

  Application& app() { return *application_; }

 private:
  std::unique_ptr<Application> application_;
};

}  // namespace updater
