#include "widgets/windowfocuslistener.h"

#include <QApplication>
#include <QThread>

#include <mutex>

namespace {
std::mutex g_mutex;
windowfocuslistener* g_listener = nullptr;
}  // namespace

windowfocuslistener* windowfocuslistener::instance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_listener) {
    g_listener = new windowfocuslistener();
    // A first use from another thread (the initialisation thread) still leaves the listener
    // on the GUI thread, where the focus signal is emitted and its receivers run.
    if (QCoreApplication* app = QCoreApplication::instance(); app && g_listener->thread() != app->thread())
      g_listener->moveToThread(app->thread());
  }
  return g_listener;
}

void windowfocuslistener::start() {
  QObject::connect(qApp, SIGNAL(focusChanged(QWidget*, QWidget*)), instance(),
                   SLOT(onFocusChanged(QWidget*, QWidget*)));
}

bool windowfocuslistener::stop() {
  return QObject::disconnect(qApp, SIGNAL(focusChanged(QWidget*, QWidget*)), instance(),
                      SLOT(onFocusChanged(QWidget*, QWidget*)));
}

void windowfocuslistener::destroyInstance() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Deleting the listener drops its own connections and nobody else's; from another thread
  // its own thread deletes it.
  if (g_listener && g_listener->thread() != QThread::currentThread())
    g_listener->deleteLater();
  else
    delete g_listener;
  g_listener = nullptr;
}

void windowfocuslistener::onFocusChanged(QWidget*, QWidget*) {
  if (!QApplication::activeWindow()) emit focusLost();
}
