// Another X client for the focus tests: shows a window, takes the keyboard focus, prints
// "active" once it has it, and stays until its standard input closes.
#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("other client"));
  window.resize(200, 120);
  window.move(600, 300);
  window.show();
  window.activateWindow();
  QObject::connect(&app, &QGuiApplication::focusWindowChanged, [&](QWindow* focused) {
    if (focused) {
      std::puts("active");
      std::fflush(stdout);
    }
  });
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) app.quit();
  });
  return app.exec();
}
