/*
 * Creates the shared font record lazily behind a double-checked atomic pointer: a finished record
 * is returned without locking, and a first request from another thread is sent to the
 * application's thread, where the constructor can register the faces.
 */
#include "widgets/appfonts.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QThread>

#include <atomic>
#include <mutex>

#include "widgets/guiresources.h"

const char* const appfonts::faceResources[3] = {":/font/Manrope", ":/font/Manrope SemiBold",
                                                ":/font/Manrope Bold"};

namespace {
std::atomic<appfonts*> g_fonts{nullptr};
std::mutex g_build_mutex;
}  // namespace

appfonts::appfonts() {
  // A missing or unreadable face is skipped: the family stays and Qt substitutes a face.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    init_gui_resources();
    for (const char* face : faceResources) QFontDatabase::addApplicationFont(QString::fromLatin1(face));
  }
  const int sizes[5] = {9, 10, 10, 9, 11};
  QFont* fonts[5] = {&f0, &f1, &f2, &f3, &f4};
  for (int i = 0; i < 5; ++i) {
    fonts[i]->setFamily(QStringLiteral("Manrope"));
    fonts[i]->setPointSize(sizes[i]);
  }
}

appfonts* appfonts::instance() {
  if (appfonts* built = g_fonts.load(std::memory_order_acquire)) return built;
  QCoreApplication* app = QCoreApplication::instance();
  // The thread test matters: a blocking queued call to one's own thread would deadlock. The caller
  // waits here, so the application's event loop must be running.
  if (app && QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(app, [] { instance(); }, Qt::BlockingQueuedConnection);
    return g_fonts.load(std::memory_order_acquire);
  }
  // Without an application object several threads can arrive here together; the second check lets
  // just one of them build.
  std::lock_guard<std::mutex> lock(g_build_mutex);
  if (!g_fonts.load(std::memory_order_relaxed)) g_fonts.store(new appfonts(), std::memory_order_release);
  return g_fonts.load(std::memory_order_relaxed);
}
