#pragma once
// The platform page's logic: the address typed goes to a browser login; once it comes back
// connected and the account is read, the connection settings are stored and `connected`
// tells the setup to move on. Failures become one line of text on the page.
#include <QPointer>
#include <QString>

#include "settings/settingcontroller.h"
#include "store/configuration.h"
#include "widgets/widgetcontroller.h"

class OAuth;
class PlatformWidget;


class PlatformController : public WidgetController {
  Q_OBJECT

 public:
  explicit PlatformController(QWidget* parent = nullptr);
  ~PlatformController() override;

  PlatformWidget* page() const;
  // What the page has learnt so far (address, tokens, account, proxy).
  const configuration& record() const { return config; }
  configuration& record() { return config; }
  // Whether a login is running (the button reads Cancel).
  bool loginRunning() const { return login != nullptr; }
  // The settings opened by the proxy button, while they are open.
  SettingController* proxySettings() const { return proxyDialog.data(); }

  // Trims the address, removes a leading lower-case "http://" or "https://" and every slash at
  // its end.
  static QString normaliseAddress(const QString& address);
  // The error line of a login result; empty for connected, interrupted and undefined.
  static QString resultText(int result);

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
  void checkAccount();

  configuration config;
  OAuth* login = nullptr;
  QPointer<SettingController> proxyDialog;
};
