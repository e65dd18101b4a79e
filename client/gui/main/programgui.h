#pragma once
// The GUI's part of the program's start-up: the widget application, its style, fonts and
// the start-up windows. The program's composition root installs it before the application
// main runs, with the source of the hub's threads.
class HubThreadFactory;

// `threads` must outlive the application main.
void install_program_gui(HubThreadFactory& threads);
