#pragma once
// SIGTERM and SIGINT end the program as its own quit does: the handler only writes a byte to
// a pipe, and the application's thread reads it and quits the event loop, so the quit
// clean-up runs and the exit code is 0.
class QCoreApplication;

// Installs the handlers; the application object must outlive the event loop. False when the
// pipe or the handlers could not be set up (the signals then keep their default action).
bool quit_on_termination_signals(QCoreApplication* app);
