#include "services/loginthread.h"

#include "api/apimanager.h"
#include "api/transferstop.h"
#include "api/oauth.h"

LoginThread::LoginThread() {
  thread.setObjectName(QStringLiteral("LoginThread"));
  thread.start();
}

LoginThread::~LoginThread() {
  stopping = true;
  thread.quit();
  thread.wait();
}

OAuth* LoginThread::start(configuration* record, QObject* receiver, std::function<void(int)> finished) {
  OAuth* login = apimanager::instance()->start_oauth(*record);
  login->clearUiFlag();
  login->moveToThread(&thread);
  QObject::connect(login, &OAuth::finished, receiver, [finished = std::move(finished)](int result) { finished(result); },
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
  login->deleteLater();
}
