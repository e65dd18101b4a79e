#pragma once
// The first page of the first-run setup: the platform address, the way to the proxy settings,
// one error line and the Connect button.
#include "widgets/customwidget.h"

class QLabel;
class QLineEdit;
class QPushButton;

class PlatformWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit PlatformWidget(QWidget* parent = nullptr);

  void setConnectEnabled(bool enabled);
  void setConnectText(const QString& text);

  QLineEdit* addressInput() const { return addrInput; }
  QPushButton* connectButton() const { return connectBtn; }
  QPushButton* proxyButton() const { return proxyBtn; }
  QLabel* errorLine() const { return errorMsg; }

 signals:
  void proxyButtonClicked();
  void connectionButtonClicked(const QString& address);

 public slots:
  void setErrorMessage(const QString& message);
  void requestConnection();
  void onAddrInputChanged(const QString& text);

 private:
  QLineEdit* addrInput = nullptr;
  QLabel* errorMsg = nullptr;
  QPushButton* proxyBtn = nullptr;
  QPushButton* connectBtn = nullptr;
};
