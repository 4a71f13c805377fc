/*
 * Runs the window front end for one update and turns start-up failures into an exit status.
 */
#include "app/UpdateApp.h"

#include <cstdio>
#include <utility>

#include "ui/Application.h"
#include "window/UpdateDialog.h"

namespace updater {

UpdateApp::UpdateApp(std::string applicationName) : applicationName_(std::move(applicationName)) {}

int UpdateApp::Run(const RunSettings& settings, const ClientSettings& client) {
  // Comes before Application is constructed, so an empty address list never starts the display
  // layer.
  if (settings.manifestUrls.empty()) return 0;

  Application application;
  if (!application.ok()) {
    std::fprintf(stderr, "updater: cannot open the update window: %s (try --console)\n", application.error().c_str());
    return 1;
  }
  int status = 0;
  {
    // The inner scope destroys the dialog while `application` is still alive.
    UpdateDialog dialog(settings, client, applicationName_);
    if (dialog.CreateDialog(WindowOptions{})) {
      dialog.Show();
      application.RunModal(dialog);
    } else {
      std::fprintf(stderr, "updater: cannot create the update window\n");
      status = 1;
    }
  }
  return status;
}

}  // namespace updater
