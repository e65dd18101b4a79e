/*
 * Brings up the windows by one of two roads that both end in createWindows: directly, or through
 * the setup's finished signal and wizardFinished. The hub pointer doubles as the mark that the
 * windows exist, so a second call returns at once. The tray icon comes first and the refresh last,
 * when the settings window already has its hub.
 */
#include "main/initwindows.h"

#include <QLineEdit>

#include "api/apimanager.h"
#include "main/corvanemainwindow.h"
#include "main/trayicon.h"
#include "runtime/applogger.h"
#include "settings/corvanesettingswindow.h"
#include "setup/setupcontroller.h"
#include "setup/platformwidget.h"
#include "setup/platformcontroller.h"
#include "widgets/windowfocuslistener.h"

void InitWindows::start(bool disconnectMode, const QString& platformAddress) {
  if (!disconnectMode) {
    createWindows();
    return;
  }
  // Nothing else exists until the setup finishes, not even the tray icon.
  auto* setup = new SetupController();
  if (!platformAddress.isEmpty()) setup->platform()->page()->addressInput()->setText(platformAddress);
  // Connected before the dialog shows, so that its finished signal cannot be missed.
  connect(setup, &SetupController::finished, this, [this] { wizardFinished(); });
  setup->showDialog();
}

void InitWindows::wizardFinished() {
  log_info("[GUI] Le wizard a fini son execution correctement");
  createWindows();
}

void InitWindows::createWindows() {
  if (hub) return;
  createTrayIcon();
  if (apimanager::instance()->get_connection_state() == connection_state::disconnect_mode) {
    log_info("[GUI] Jamais connecte");
  } else {
    log_info("[GUI] Deja connecte au moins une fois");
  }
  log_info("[GUI] Preparation des fenetres...");
  hub = new CorvaneMainWindow(threads);
  log_info("[GUI] MainWindow...");
  auto* settings = new CorvaneSettingsWindow(nullptr);
  log_info("[GUI] SettingsWindow...");
  settings->setMainWindow(hub);
  log_info("[GUI] Debut de l'ecoute...");
  windowfocuslistener::start();
  log_info("[GUI] Lancement du rafraichissement");
  hub->startRefresh();
}
