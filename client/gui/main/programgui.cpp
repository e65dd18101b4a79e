/*
 * Implements the two start-up interfaces with the widget library. One object creates the
 * application and the start-up windows, which the caller then owns, and sets up styles, fonts and
 * the message handler; the other serves the engine's start-up. The application must be created
 * first, as the style and error calls work on qApp.
 */
#include "main/programgui.h"

#include <QApplication>

#include "main/initwindows.h"
#include "main/messagedialog.h"
#include "main/notifications/notification.h"
#include "widgets/appfonts.h"
#include "widgets/desktopurls.h"
#include "widgets/guihelpers.h"
#include "widgets/stylesheetdialog.h"
#include "widgets/windowfocuslistener.h"

namespace {

class program_gui : public gui_services {
 public:
  explicit program_gui(HubThreadFactory& threads) : threads(threads) {}

  std::unique_ptr<QCoreApplication> create_application(int& argc, char** argv) override {
    auto app = std::make_unique<QApplication>(argc, argv);
    install_url_handlers();
    return app;
  }

  // Added at the end, so the new rule wins over earlier ones of equal weight.
  void append_style_sheet(const QString& rule) override { qApp->setStyleSheet(qApp->styleSheet() + rule); }

  void load_global_style_sheet() override { StyleSheetDialog::loadGlobalStyleSheet(); }

  void create_fonts() override { appfonts::instance(); }

  void install_qt_message_handler() override { setQtMessageHandler(false); }

  std::unique_ptr<QObject> start_windows(bool disconnect_mode, const QString& platform_address) override {
    auto windows = std::make_unique<InitWindows>(threads);
    windows->start(disconnect_mode, platform_address);
    return windows;
  }

 private:
  HubThreadFactory& threads;
};

}  // namespace

std::unique_ptr<gui_services> make_program_gui(HubThreadFactory& threads) {
  return std::make_unique<program_gui>(threads);
}

void ProgramStartupGui::create_window_focus_listener() { windowfocuslistener::instance(); }

void ProgramStartupGui::show_error_message(const QString& text) {
  // Returns before the dialog exists, hence the text captured by value. Nobody keeps the dialog,
  // which deletes itself on closing.
  QMetaObject::invokeMethod(
      qApp,
      [text] {
        auto* dialog = new MessageDialog(MessageDialog::Error, MessageDialog::Ok, text);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
      },
      Qt::QueuedConnection);
}
