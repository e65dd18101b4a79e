#pragma once
// The GUI's part of the program's start-up: the widget application, its style, fonts and the
// start-up windows for the application main; the window-focus listener and the error dialog for
// the engine's start-up. The program's composition root builds both and hands them down.
#include <memory>

#include "guiservices.h"

class HubThreadFactory;

// `threads` must outlive the application main.
std::unique_ptr<gui_services> make_program_gui(HubThreadFactory& threads);

class ProgramStartupGui final : public startup_gui {
 public:
  void create_window_focus_listener() override;
  // Asked from the engine's threads: the dialog is made on the GUI thread.
  void show_error_message(const QString& text) override;
};
