#pragma once
// A private X display for the tests that show real windows: an Xvfb server that chooses a
// free display number itself, the tray host trayer on it, and a private session bus. One per
// test process, started before the QApplication and stopped after it.
#include <functional>
#include <string>

namespace displayenv {

// Starts Xvfb (24-bit screen of width x height) and trayer, points DISPLAY at the server and
// makes Qt use it: the xcb platform at scale 1, and a font configuration that hides the
// system's Manrope faces, so only the program's embedded ones can match that family. Returns
// false, with the reason on stderr, when the server cannot be started.
bool start(int width = 1280, int height = 800);

// Stops trayer, the bus and the server and waits for them.
void stop();

// The main of a binary of display tests: isolates the process (testenv), starts the display
// unless the tests are only listed, runs `tests` (which runs them) and stops it all again.
// Returns what `tests` returned, or 1 when the display could not be started.
int main_with_display(int& argc, char** argv, const std::function<int()>& tests);

// The display name in use (":<n>"), empty before start.
const std::string& display();

}  // namespace displayenv
