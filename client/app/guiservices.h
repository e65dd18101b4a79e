#pragma once
// What this library needs of the GUI library, which sits above it. The program's composition
// root builds the GUI's implementations and hands them down at construction: the application
// main takes the `gui_services`, the initialisation thread the `startup_gui`. Tests implement
// the same interfaces.
#include <QString>

#include <memory>

class QCoreApplication;
class QObject;

// The application main's needs: the application object, its look and the windows.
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
};

// The engine's start-up's needs: the window-focus listener, and an error dialog with an OK
// button shown on the GUI thread (it deletes itself once closed), asked from the
// initialisation thread.
class startup_gui {
 public:
  virtual ~startup_gui() = default;
  virtual void create_window_focus_listener() = 0;
  virtual void show_error_message(const QString& text) = 0;
};
