/*
 * Turns a missing or unusable display into one readable line. missing_display_line judges from the
 * arguments and environment alone; display_failure_guard covers a display that is named but fails
 * to open, by replacing Qt's message handler while it lives. That handler is a plain function and
 * reaches the former one through a global, so only one guard may live at a time.
 */
#include "displaycheck.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/version.h"

namespace {

const char kRemedy[] =
    "start it in a desktop session, or without windows with QT_QPA_PLATFORM=offscreen "
    "(bash scripts/run.sh does that)";

// An empty variable counts as unset.
bool set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

QtMessageHandler g_previous = nullptr;

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "%s: the display %s could not be opened: %s.\n", quelt::kProgramName,
                 display && *display ? display : "(none)", kRemedy);
    std::fflush(stderr);
    // Returning from a fatal message would let Qt abort; _Exit ends the process without a signal
    // or static destructors.
    std::_Exit(1);
  }
  // What the platform plugin says on its way to that failure is said by the line above.
  if (context.category && std::strncmp(context.category, "qt.qpa", 6) == 0) return;
  if (g_previous)
    g_previous(type, context, text);
  else
    std::fprintf(stderr, "%s\n", qUtf8Printable(text));
}

}  // namespace

std::string missing_display_line(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return {};
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return {};
  return std::string(quelt::kProgramName) + ": no display to open windows on (DISPLAY and WAYLAND_DISPLAY are unset): " +
         kRemedy + ".";
}

display_failure_guard::display_failure_guard() : previous(qInstallMessageHandler(on_qt_message)) {
  g_previous = previous;
}

display_failure_guard::~display_failure_guard() {
  qInstallMessageHandler(previous);
  g_previous = nullptr;
}
