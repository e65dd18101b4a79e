#include "services/loginthread.h"

#include "api/apimanager.h"
#include "api/transferstop.h"
#include "api/oauth.h"

#include <memory>

LoginThread::LoginThread() {
  thread.setObjectName(QStringLiteral("LoginThread"));
  thread.start();
}

LoginThread::~LoginThread() {
  stopping = true;
  thread.quit();
  thread.wait();
}

OAuth* LoginThread::start(configuration* record, QObject* receiver, std::function<void(int, platform_reach)> finished,
                          std::function<void(const QString&, const QString&)> browserUnavailable) {
  OAuth* login = apimanager::instance()->start_oauth(*record);
  login->clearUiFlag();
  login->moveToThread(&thread);
  // Both come on the receiver's thread, in the order they were sent: the reason first.
  auto reach = std::make_shared<platform_reach>(platform_reach::not_a_platform);
  QObject::connect(login, &OAuth::platformUnreached, receiver,
                   [reach](int why) { *reach = static_cast<platform_reach>(why); }, Qt::QueuedConnection);
  if (browserUnavailable)
    QObject::connect(login, &OAuth::browserUnavailable, receiver, std::move(browserUnavailable), Qt::QueuedConnection);
  QObject::connect(login, &OAuth::finished, receiver,
                   [reach, finished = std::move(finished)](int result) { finished(result, *reach); },
                   Qt::QueuedConnection);
  QMetaObject::invokeMethod(
      login,
      [this, login] {
        // Every request of the thread ends when the window goes.
        transferstop::set_thread_stop_flag(&stopping);
        login->authenticate();
      },
      Qt::QueuedConnection);
  return login;
}

void LoginThread::drop(OAuth* login, QObject* receiver) {
  if (!login) return;
  login->disconnect(receiver);
  login->dispose();  // deleted on its thread, after what this thread did with it
}
