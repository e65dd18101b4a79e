#pragma once
// Browser logins of the windows, away from the GUI thread: the login object, its hand-over
// listener and its platform requests (the platform check, the token exchange, the account)
// live on a thread of their own. Its end (the window's) ends those requests within a second
// and joins the thread.
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

#include "api/platformreach.h"

class OAuth;
struct configuration;

class LoginThread {
 public:
  LoginThread();
  ~LoginThread();
  LoginThread(const LoginThread&) = delete;
  LoginThread& operator=(const LoginThread&) = delete;

  // Starts a login for `record` on the thread; `record` is written by the login (its tokens) on
  // that thread and must outlive it. `finished(result, reach)` runs on `receiver`'s thread,
  // unless the login was dropped first; `reach` tells why a login found no platform. The login
  // is the thread's; drop() ends it.
  // `browserUnavailable(page, error)` runs there too when no browser could be opened: the
  // receiver shows the page's address to be opened by hand.
  OAuth* start(configuration* record, QObject* receiver, std::function<void(int result, platform_reach reach)> finished,
               std::function<void(const QString& page, const QString& error)> browserUnavailable = {});
  // Forgets a login: no answer comes from it any more, and it goes on its thread.
  void drop(OAuth* login, QObject* receiver);

 private:
  QThread thread;
  std::atomic<bool> stopping{false};
};
