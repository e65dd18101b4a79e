#pragma once
// The settings dialog's User page: the platform and the user the program is connected to,
// read-only, and the two maintenance actions, each after a confirmation: Reset (forget the
// configuration, restart in disconnect mode) and Repair (every task starts over, restart).
#include <QWidget>

#include "store/configuration.h"
#include "widgets/widgetcontroller.h"

class QLineEdit;

class UserSettingWidget : public QWidget {
  Q_OBJECT

 public:
  explicit UserSettingWidget(QWidget* parent = nullptr);

  void setPlatform(const QString& address);
  void setUser(const QString& name);

 signals:
  void resetButtonClicked();
  void repairButtonClicked();

 private:
  QLineEdit* addrInput = nullptr;
  QLineEdit* idInput = nullptr;
};

class UserSettingController : public WidgetController {
  Q_OBJECT

 public:
  // The record is only read here.
  UserSettingController(const configuration* dialogConfig, QWidget* parent);

 public slots:
  void resetConfig();
  void repairConfig();
};
