#pragma once
// Asks the user to sign in again when the platform refused the stored login. Accept (or
// Enter) starts the browser login on the stored platform address; the dialog ends accepted
// only when that login comes back connected for the same account, and shows the login's error
// otherwise. The platform signs the user in through the browser: the dialog asks for no
// password, and says so. "Change user", once confirmed, marks the configuration for a new
// first-run setup and quits.
#include <QDialog>

#include "store/configuration.h"

class CorvaneButton;
class OAuth;
class QLabel;
class configurationmanager;

class ChangePasswordModal : public QDialog {
  Q_OBJECT

 public:
  ChangePasswordModal(configurationmanager* holder, QWidget* parent = nullptr);
  ~ChangePasswordModal() override;

  // The modal loop with the focus listener stopped.
  int exec() override;

  CorvaneButton* acceptButton() const { return acceptBtn; }
  CorvaneButton* changeUserButton() const { return changeUserBtn; }
  QLabel* errorLine() const { return errorLbl; }
  bool loginRunning() const { return login != nullptr; }

 public slots:
  void validate_clicked();
  void change_user_clicked();

 protected:
  // Enter is Accept's key: no field takes it.
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void handleLoginResult(int result);

 private:
  void dropLogin();

  configurationmanager* holder = nullptr;
  // What the running login reads and writes: a copy of the stored settings.
  configuration record;
  OAuth* login = nullptr;
  CorvaneButton* acceptBtn = nullptr;
  CorvaneButton* changeUserBtn = nullptr;
  QLabel* errorLbl = nullptr;
};
