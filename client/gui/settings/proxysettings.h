#pragma once
// The settings dialog's Proxy page: no proxy, the system's automatic detection, or a manual
// proxy (type, server address and port, optional user and password). Its Save writes the proxy
// record into the dialog's working copy and ends the dialog; its Cancel ends the dialog without
// writing anything. The page is filled from the working copy when it is first shown; later
// shows keep what the user chose on it.
#include <QHash>
#include <QString>

#include "store/configuration.h"
#include "widgets/customwidget.h"
#include "widgets/widgetcontroller.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLineEdit;
class QPushButton;
class QRadioButton;

class ProxySettingWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit ProxySettingWidget(QWidget* parent = nullptr);

 signals:
  void cancelButtonClicked();
  void validationButtonClicked();
  void proxyDisabled();
  void autoProxyEnabled();
  void manualProxyEnabled();
  void protocolChanged(int id);
  void serverAddressChanged(const QString& text);
  void authentificationEnabled(bool enabled);
  void userChanged(const QString& text);
  void passChanged(const QString& text);

 public slots:
  void addProtocol(int id, const QString& name);
  void enableValidation(bool enabled);
  void disableProxy();
  void enableAutoProxy();
  void enableManualProxy(int protocol, const QString& host, uint port, const QString& user, const QString& password);
  void onProxyTypeChanged();
  void sendProtocolId();
  void onAuthentificationChanged(int state);

 protected:
  // Sends what the page shows to the controller, then asks it to fill the page.
  void showEvent(QShowEvent* event) override;

 private:
  QHash<int, QString> protocols;
  QRadioButton* noProxyRadio = nullptr;
  QRadioButton* autoRadio = nullptr;
  QRadioButton* manualRadio = nullptr;
  QFrame* manualFrame = nullptr;
  QComboBox* protocolCombo = nullptr;
  QLineEdit* serverInput = nullptr;
  QCheckBox* authCheck = nullptr;
  QFrame* authFrame = nullptr;
  QLineEdit* userInput = nullptr;
  QLineEdit* passInput = nullptr;
  QPushButton* validateBtn = nullptr;
};

class ProxySettingController : public WidgetController {
  Q_OBJECT

 public:
  enum Protocol { Http = 1, Socks4 = 2, Socks4a = 3, Socks5 = 4, Socks5h = 5, Pac = 6 };

  ProxySettingController(configuration* dialogConfig, QWidget* parent);

  // Host and port of a server text: the whole text and 0 for a PAC address; "[address]:port"
  // keeps the bracketed address whole; otherwise the text before the first ':' and the number
  // after the last (0 without ':' or when that is no port).
  static void splitServer(const QString& text, int protocol, QString& host, uint& port);

 signals:
  // Cancel or Save was used: the dialog ends.
  void closed();
  // Cancel was used: nothing of the dialog is to be written.
  void cancelled();
  void validationEnabled(bool enabled);
  void proxyDisabled();
  void autoProxyEnabled();
  void manualProxyEnabled(int protocol, const QString& host, uint port, const QString& user, const QString& password);

 public slots:
  void disableProxy();
  void enableAutoProxy();
  void enableManualProxy();
  void setProtocol(int id);
  void setServerAddress(const QString& text);
  void setUsername(const QString& text);
  void setPassword(const QString& text);
  void enableAuthentification(bool enabled);
  // Writes the proxy record into the working copy and ends the dialog.
  void saveChanges();
  // Fills the page from the working copy, at its first show only.
  void initConfig();
  void cancel();

 private:
  void updateValidation();

  configuration* dialogConfig = nullptr;
  int mode = 0;
  int protocol = Http;
  QString serverText;
  QString host;
  uint port = 0;
  bool authentication = false;
  QString username;
  QString password;
  bool filled = false;
};
