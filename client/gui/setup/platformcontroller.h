#pragma once
// The platform page's logic: the address typed goes to a browser login; once it comes back
// connected and the account is read, the connection settings are stored and `connected`
// tells the setup to move on. Failures become one line of text on the page. The login runs on
// a thread of its own and the account is read in a job: the GUI thread never waits on the
// platform, and a page gone first drops their answers.
#include <QPointer>
#include <QString>

#include <list>
#include <memory>

#include "api/platformreach.h"
#include "settings/settingcontroller.h"
#include "store/configuration.h"
#include "widgets/widgetcontroller.h"

class LoginThread;
class QDialog;
class OAuth;
class PlatformAccount;
class PlatformWidget;


class PlatformController : public WidgetController {
  Q_OBJECT

 public:
  explicit PlatformController(QWidget* parent = nullptr);
  // The account is read and stored through `account`, which must outlive the page.
  PlatformController(QWidget* parent, PlatformAccount& account);
  ~PlatformController() override;

  PlatformWidget* page() const;
  // What the page has learnt so far (address, tokens, account, proxy).
  const configuration& record() const { return config; }
  configuration& record() { return config; }
  // Whether a login is running (the button reads Cancel).
  bool loginRunning() const { return login != nullptr; }
  // Whether the account of a finished login is being read (the button waits).
  bool accountChecking() const { return checking; }
  // The settings opened by the proxy button, while they are open.
  SettingController* proxySettings() const { return proxyDialog.data(); }

  // Trims the address, removes a leading lower-case "http://" or "https://" and every slash at
  // its end.
  static QString normaliseAddress(const QString& address);
  // The error line of a login result; empty for connected, interrupted and undefined. A login
  // that found no platform says why where the check knew it: no network, no such host,
  // nothing answering, no answer in time, an untrusted certificate.
  static QString resultText(int result, platform_reach reach = platform_reach::not_a_platform);

 signals:
  void connected();
  void errorRaised(const QString& message);
  void connectionFailed();
  void addressValidated(bool valid);
  void connectionCompleted(int result);

 public slots:
  // Starts a login, or ends the running one (the button reads Cancel then).
  void onConnectionButtonClicked(const QString& address);
  // Opens the settings on the proxy page alone, on this page's record.
  void editProxy();
  void handleConnectionResult(int result);

 private:
  void dropLogin();
  void showManualSignIn(const QString& pageAddress, const QString& error);
  void checkAccount();

  PlatformAccount& account;
  configuration config;
  // The records the logins write, kept until their thread ended: a dropped login may still be
  // in a request.
  std::list<std::unique_ptr<configuration>> loginRecords;
  std::unique_ptr<LoginThread> loginThread;
  OAuth* login = nullptr;
  bool checking = false;
  // Why the last login found no platform, as its thread reported it.
  platform_reach lastReach = platform_reach::not_a_platform;
  QPointer<SettingController> proxyDialog;
  // The box that shows the sign-in page's address when no browser could be opened; it goes
  // with the login.
  QPointer<QDialog> manualSignIn;
};
