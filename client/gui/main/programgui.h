#pragma once
// The GUI's part of the program's start-up: the widget application, its style, fonts and
// the start-up windows. The program's entry installs it before the application main runs.
void install_program_gui();
