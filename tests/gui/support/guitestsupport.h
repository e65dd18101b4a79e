#pragma once
// What the GUI tests share: waiting on conditions while Qt runs, screenshots a reader can look
// at, and the catalogue check every window runs in the five languages.
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "events/handover.h"
#include "guiservices.h"
#include "initthread.h"
#include "tcpserver.h"
#include "main/hubthreads.h"
#include "testenv.h"

#include <ostream>

class QWidget;

// Readable values in the test's failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace guitest {

// Runs the Qt events of this (GUI) thread until pred holds; false after the time-out.
template <class Pred>
bool pump_until(Pred pred, int timeout_ms = 20000);

// What the program's start-up sets before its first window: the embedded fonts and the global
// style sheet (and nothing left from an earlier test); the pointer is moved off the windows so
// that no hover rule applies.
void use_program_look();

// Runs the events posted so far, including the deletions handed to deleteLater.
void pump();

// The GUI languages the program ships.
const std::vector<std::string>& languages();
// Loads the catalogue of one language ("en", "fr", "es", "pt", "cn").
void use_language(const std::string& code);

// Waits until the window is exposed and painted, grabs it from its screen and saves it as
// build/tests/gui/screenshots/<current language>/<name>.png. Returns the grabbed image (in
// device pixels) or a null image when the window never showed.
QImage screenshot(QWidget* window, const QString& name);
QString screenshot_path(const QString& name);

// The texts of the window and its visible descendants (labels, buttons, edits, titles, menus,
// combo and tab items, item views) that hold a bare message key, such as "CV_GUI_X".
QStringList bare_keys_shown(QWidget* window);

// The lines of the window's texts that are catalogue texts of another offered language and of
// none of the current one's: a text left in the wrong language.
QStringList other_language_texts_shown(QWidget* window);

// In each language: builds the window with make(), shows it, saves its screenshot under name
// and expects that none of its texts is a bare key or a text of another language. make() gets the language code; the window
// is deleted afterwards.
void check_window_in_every_language(const QString& name, const std::function<QWidget*(const std::string&)>& make);

// Stores two sync tasks as the setup flow stores them: the settings row, the first task through
// the store, the second through the configuration. The first is the one the folder entries open.
void store_two_tasks(const std::string& first, const std::string& second);

// The local server the tests' initialisation threads are handed; it never starts.
TcpServer& quiet_server();
// The GUI's start-up part they are handed, the program's (the quiet threads never ask it).
startup_gui& quiet_startup_gui();

// An initialisation thread whose start-up is left out: only its event loop runs, so its
// signals reach the hub when a test emits them.
class QuietInitThread : public InitThread {
 public:
  QuietInitThread() : InitThread(quiet_server(), quiet_startup_gui()) {}

 protected:
  void run() override {
    exec();
    handover::send(this);  // as the program's run ends: the hub's wait for it is Qt's
  }
};

// The hub's threads for tests that start no engine: the GUI updater as the program runs it,
// a quiet initialisation thread.
struct NoEngineThreads : HubThreadFactory {
  QThread* createInitThread() override { return new QuietInitThread(); }
};

// The colour of the pixel, without alpha.
inline QRgb rgb_at(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFFu; }
// Whether a pixel of the rectangle has exactly this colour (0xRRGGBB).
bool region_has_colour(const QImage& image, const QRect& rect, QRgb colour);

}  // namespace guitest

#include <QApplication>
#include <QEvent>
template <class Pred>
bool guitest::pump_until(Pred pred, int timeout_ms) {
  return testenv::wait_until(
      [&] {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // What a running event loop does with the objects handed to deleteLater.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return pred();
      },
      timeout_ms);
}
