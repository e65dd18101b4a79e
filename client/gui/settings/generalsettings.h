#pragma once
// The settings dialog's General page: six on/off settings and the button that sends a
// diagnostic report. The choices stay in the page until it closes; then the start-with-session
// choice is applied and the six values go into the dialog's working copy.
#include <QFutureWatcher>

#include "store/configuration.h"
#include "widgets/customwidget.h"
#include "widgets/widgetcontroller.h"

class QCheckBox;
class QPushButton;

class GeneralSettingWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit GeneralSettingWidget(QWidget* parent = nullptr);

 signals:
  void startupEnabled(bool enabled);
  void notificationsEnabled(bool enabled);
  void officeLockEnabled(bool enabled);
  void errorReportsEnabled(bool enabled);
  void helpersEnabled(bool enabled);
  void configLockEnabled(bool enabled);
  void errorReportButtonClicked();

 public slots:
  void enableStartup(bool enabled);
  void enableNotifications(bool enabled);
  void enableOfficeLock(bool enabled);
  void enableErrorReports(bool enabled);
  void enableHelpers(bool enabled);
  // The box shows the lock and is never editable.
  void enableConfigLock(bool enabled);
  void enableReportButton(bool enabled);

 private:
  QCheckBox* startupCheck = nullptr;
  QCheckBox* notifCheck = nullptr;
  QCheckBox* fileLockCheck = nullptr;
  QCheckBox* toolCheck = nullptr;
  QCheckBox* errorCheck = nullptr;
  QCheckBox* configLockCheck = nullptr;
  QPushButton* reportBtn = nullptr;
};

class GeneralSettingController : public WidgetController {
  Q_OBJECT

 public:
  GeneralSettingController(configuration* dialogConfig, QWidget* parent);

  // Off: closing the page writes nothing and leaves the session entry alone (a page the
  // dialog's mask disables, or a dialog that was cancelled).
  void setWriteBack(bool on) { writeBack = on; }

 signals:
  void startupEnabled(bool enabled);
  void notificationsEnabled(bool enabled);
  void officeLockEnabled(bool enabled);
  void errorReportsEnabled(bool enabled);
  void helpersEnabled(bool enabled);
  void configLockEnabled(bool enabled);
  void reportButtonEnabled(bool enabled);

 public slots:
  void enableStartup(bool enabled);
  void enableNotifications(bool enabled);
  void enableOfficeLock(bool enabled);
  void enableErrorReports(bool enabled);
  void enableHelpers(bool enabled);
  void enableConfigLock(bool enabled);
  // Starts a report upload on the thread pool unless one is running.
  void sendErrorReport();
  // Applies the start-with-session choice and copies the six values into the working copy.
  void saveChanges();
  void enableReportButton();

 private:
  configuration* dialogConfig = nullptr;
  configuration config;
  bool writeBack = true;
};
