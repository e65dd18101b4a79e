#pragma once
// What the application main needs of the GUI library, which sits above this one: the GUI
// installs its implementation before the application main runs (the program's entry does it;
// tests may install their own). Without one the program runs without windows.
#include <QString>

#include <memory>

class QCoreApplication;
class QObject;

class gui_services {
 public:
  virtual ~gui_services() = default;

  // The application object; `argc` and `argv` must outlive it.
  virtual std::unique_ptr<QCoreApplication> create_application(int& argc, char** argv) = 0;
  // Appends a rule to the application's style sheet.
  virtual void append_style_sheet(const QString& rule) = 0;
  // Registers the GUI's resources and appends the global style sheet.
  virtual void load_global_style_sheet() = 0;
  // Loads the application fonts.
  virtual void create_fonts() = 0;
  // Installs the program's handler of Qt's own messages: they are dropped, a fatal one aborts.
  virtual void install_qt_message_handler() = 0;
  // Creates the start-up windows object and starts it: the first-run setup in disconnect
  // mode (showing `platform_address` when given), the windows otherwise. The caller keeps it
  // until its event loop has ended.
  virtual std::unique_ptr<QObject> start_windows(bool disconnect_mode, const QString& platform_address = QString()) = 0;
  // The engine's start-up: the window-focus listener, and an error dialog with an OK button
  // shown on the GUI thread (it deletes itself once closed). Without windows: nothing.
  virtual void create_window_focus_listener() {}
  virtual void show_error_message(const QString& text) { (void)text; }
};

void install_gui_services(std::unique_ptr<gui_services> services);
// Null when none is installed.
gui_services* installed_gui_services();
