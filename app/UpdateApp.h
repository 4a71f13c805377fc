// The program's application object for the window front end: starts and
// stops what the drawing needs, and runs the update window modally when the
// run's settings name at least one manifest address.
#pragma once

#include <string>

#include "engine/run/ClientSettings.h"
#include "engine/run/RunSettings.h"

namespace updater {

// Main thread only; one per process. The window thread is the calling thread.
class UpdateApp {
 public:
  // `applicationName` titles the missing-client box (the program's name).
  explicit UpdateApp(std::string applicationName = "updater");

  // With no manifest address in `settings` nothing is shown and the result
  // is 0. Otherwise the display layer is started (SDL, fonts and images come
  // with it), the update window is created for `settings` and `client` and
  // run modally until the hand-off or cancel-all ends it, then destroyed
  // (which waits for the worker threads) and the display layer is stopped;
  // the result is 0. When the display layer or the window cannot be started
  // the reason is written to standard error and the result is 1.
  int Run(const RunSettings& settings, const ClientSettings& client);

 private:
  std::string applicationName_;
};

}  // namespace updater
