#pragma once
// The main window hub with its two threads replaced by quiet ones that emit the same signals
// when a test says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <vector>

#include "../../core/logcapture.h"
#include "events/handover.h"
#include "guitestsupport.h"
#include "initthread.h"
#include "main/corvanemainwindow.h"
#include "main/guiupdater.h"
#include "main/hubthreads.h"
#include "main/messagedialog.h"
#include "widgets/corvanemessagebox.h"

namespace hubtest {

using guitest::pump_until;

// Runs f on the thread's own event loop and waits for it.
inline void onThread(QThread* thread, const std::function<void()>& f) {
  QObject context;
  QThread* home = QThread::currentThread();
  context.moveToThread(thread);
  QMetaObject::invokeMethod(
      &context,
      [&] {
        f();
        context.moveToThread(home);  // only its own thread may hand it back
      },
      Qt::BlockingQueuedConnection);
}

// The program's updater with its passes left out (and the initialisation thread with its
// start-up left out): the same signals, emitted when the test says so.
class QuietUpdater : public GuiUpdater {
 protected:
  void run() override {
    exec();
    handover::send(this);  // as the program's run ends: the hub's wait for it is Qt's
  }
};

struct CountingFactory : HubThreadFactory {
  std::atomic<int> updaters{0};
  std::atomic<int> initThreads{0};
  // Cleared when the hub deletes them.
  QPointer<QThread> lastUpdater;
  QPointer<QThread> lastInit;
  QThread* createGuiUpdater() override {
    ++updaters;
    return lastUpdater = new QuietUpdater();
  }
  QThread* createInitThread() override {
    ++initThreads;
    return lastInit = new guitest::QuietInitThread();
  }
};

class Hub : public ::testing::Test {
 protected:
  void TearDown() override {
    for (QThread* t : {factory->lastUpdater.data(), factory->lastInit.data()}) {
      if (!t) continue;
      t->quit();
      t->wait();
    }
    for (QWidget* w : QApplication::topLevelWidgets()) w->deleteLater();
    guitest::pump();
  }

  // Emits the updater's state from its own thread.
  void reportState(connection_state::value state) {
    onThread(factory->lastUpdater, [&] { emit updater()->sendConnexionState(state); });
    guitest::pump();
  }
  GuiUpdater* updater() { return static_cast<GuiUpdater*>(factory->lastUpdater.data()); }

  LogCapture log;
  // Every hub of a test takes its threads from here.
  CountingFactory threads;
  CountingFactory* const factory = &threads;
};

// Answers the message dialogs and boxes as they come up, as a user would: each takes the next
// answer ("okBtn", "cancelBtn" or "escape"; "okBtn" once the list is used up). In a box,
// "okBtn" is the last button (the accepting one) and "cancelBtn" the first. Records their
// titles, texts as shown (a box's rich text read back as plain text) and the OK button's text,
// and how many were open at once at most.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::deque<QString> answers = {}) : answers(std::move(answers)) {
    QObject::connect(&timer, &QTimer::timeout, [this] { look(); });
    timer.start(10);
  }
  std::vector<QString> titles, texts, okTexts;
  int mostOpen = 0;

 private:
  QPushButton* record(QDialog* d, const QString& answer) {
    if (auto* box = qobject_cast<CorvaneMessageBox*>(d)) {
      titles.push_back(box->findChild<QLabel*>(QStringLiteral("MessageBoxTitle"))->text());
      QTextDocument shown;
      shown.setHtml(box->findChild<QLabel*>(QStringLiteral("MessageBoxText"))->text());
      texts.push_back(shown.toPlainText());
      const std::vector<QPushButton*> buttons = box->buttons();
      okTexts.push_back(buttons.back()->text());
      return answer == QLatin1String("cancelBtn") ? buttons.front() : buttons.back();
    }
    titles.push_back(d->findChild<QLabel*>(QStringLiteral("title"))->text());
    texts.push_back(d->findChild<QLabel*>(QStringLiteral("message"))->text());
    okTexts.push_back(d->findChild<QPushButton*>(QStringLiteral("okBtn"))->text());
    return d->findChild<QPushButton*>(answer);
  }

  void look() {
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      QDialog* d = qobject_cast<MessageDialog*>(w);
      if (!d) d = qobject_cast<CorvaneMessageBox*>(w);
      if (!d || !d->isVisible()) continue;
      ++open;
      if (d->property("answered").toBool()) continue;
      d->setProperty("answered", true);
      QString answer = QStringLiteral("okBtn");
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
      QPushButton* button = record(d, answer);
      if (answer == QLatin1String("escape"))
        QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
      else
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    }
    mostOpen = std::max(mostOpen, open);
  }
  std::deque<QString> answers;
  QTimer timer;
};

}  // namespace hubtest
