#pragma once
// What the first-run tests share: the program's start-up run in this process while a driver
// thread waits and acts on the GUI thread, the windows of the setup, and a browser that
// journals the addresses it is given instead of showing them.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "applicationmain.h"
#include "main/programgui.h"
#include "programroot.h"
#include "setup/itemselectionwidget.h"
#include "setup/setupwidget.h"
#include "setup/treeselectionwidget.h"
#include "testenv.h"

namespace firstrun {

// Runs f on the GUI thread and waits for it; f must not open a modal loop.
template <class F>
auto on_gui(F f) {
  using R = decltype(f());
  R value{};
  QMetaObject::invokeMethod(qApp, [&] { value = f(); }, Qt::BlockingQueuedConnection);
  return value;
}
// Posts f to the GUI thread without waiting (a click that may open a modal loop).
inline void post_to_gui(std::function<void()> f) { QMetaObject::invokeMethod(qApp, std::move(f), Qt::QueuedConnection); }
// Waits until pred, run on the GUI thread, holds.
inline bool gui_until(std::function<bool()> pred, int timeout_ms = 30000) {
  return testenv::wait_until([&] { return on_gui(pred); }, timeout_ms);
}

template <class T>
T* shown(const char* name = nullptr) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    if (auto* w = qobject_cast<T*>(top); w && (!name || w->objectName() == name)) return w;
    for (T* w : top->findChildren<T*>())
      if (!name || w->objectName() == QLatin1String(name)) return w;
  }
  return nullptr;
}

inline SetupWidget* setup() { return shown<SetupWidget>(); }
inline int setup_page() {
  SetupWidget* s = setup();
  return s ? s->currentPage() : -1;
}
inline ItemSelectionWidget* row_named(const QString& name) {
  TreeSelectionWidget* tree = shown<TreeSelectionWidget>();
  if (!tree) return nullptr;
  for (ItemSelectionWidget* r : tree->findChildren<ItemSelectionWidget*>())
    if (r->name() == name) return r;
  return nullptr;
}
inline QPushButton* button(QWidget* in, const char* name) {
  return in ? in->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
}
inline void click(QAbstractButton* b) {
  if (b) QTest::mouseClick(b, Qt::LeftButton);
}

// Runs the program's start-up here while `drive` runs on a thread of its own; the program's
// exit code. The driver quits the program when it ends, whatever happened.
inline int run_program(const std::function<void()>& drive) {
  std::atomic<bool> driven{false};
  std::thread driver([&] {
    testenv::wait_until([] { return QCoreApplication::instance() != nullptr; }, 60000);
    drive();
    driven = true;
    post_to_gui([] { QCoreApplication::quit(); });
  });
  std::string program = "QueltDadaz";
  char* argv[] = {program.data(), nullptr};
  int argc = 1;
  ProgramRoot root;
  const int rc = application_main(root.gui(), argc, argv);
  driver.join();
  EXPECT_TRUE(driven.load());
  return rc;
}

// Makes BROWSER a program that journals each address it is given, one a line, in the file
// returned.
inline std::string install_recording_browser() {
  const std::string journal = testenv::make_temp_dir("browser") + "/opened.txt";
  const std::string browser = testenv::make_temp_dir("browserbin") + "/record-browser";
  testenv::write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + journal + "'\n");
  ::chmod(browser.c_str(), 0755);
  ::setenv("BROWSER", browser.c_str(), 1);
  return journal;
}

inline std::vector<std::string> opened_in_browser(const std::string& journal) {
  std::vector<std::string> out;
  std::string text = testenv::read_file(journal);
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    out.push_back(text.substr(at, nl - at));
  return out;
}

}  // namespace firstrun
