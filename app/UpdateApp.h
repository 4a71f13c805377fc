// The program's application object for the window front end: starts and
// stops what the drawing needs, parses the launch text, and runs the update
// window modally when the text names at least one manifest address.
#pragma once

#include <string>
#include <string_view>

#include "app/LaunchOptions.h"

namespace updater {

// Main thread only; one per process. The window thread is the calling thread.
class UpdateApp {
 public:
  // `applicationName` titles the missing-client box (the program's name).
  explicit UpdateApp(std::string applicationName = "updater");

  // Parses `launchText` into options(). With no manifest address nothing is
  // shown and the result is 0. Otherwise the display layer is started (SDL,
  // fonts and images come with it), the update window is created and run
  // modally until the hand-off or cancel-all ends it, then destroyed (which
  // waits for the worker threads) and the display layer is stopped; the
  // result is 0. When the display layer or the window cannot be started the
  // reason is written to standard error and the result is 1.
  int Run(std::string_view launchText);

  // Digest every listed file whatever the check cache holds (--verify).
  // Before Run.
  void SetFullCheck(bool fullCheck) { fullCheck_ = fullCheck; }

  const LaunchOptions& options() const { return options_; }

 private:
  std::string applicationName_;
  LaunchOptions options_;
  bool fullCheck_ = false;
};

}  // namespace updater
