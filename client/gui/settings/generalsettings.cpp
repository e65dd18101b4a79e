/*
 * Shows six boxes and a report button, and keeps the choices in a private copy of the
 * configuration. The controller copies the working configuration once, sends its values to the
 * page by signals, and takes each click back into the copy. When the page reports that it is
 * closed, saveChanges moves the six values into the working configuration, unless setWriteBack
 * turned that off before. The report runs apart from this: a worker job sends it and a callback
 * shows the outcome.
 */
#include "settings/generalsettings.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariant>

#include "diagnosticreport.h"
#include "fs/registryvalues.h"
#include "main/messagecontroller.h"
#include "main/messagedialog.h"
#include "main/notifications/notification.h"
#include "runtime/translations.h"
#include "services/jobs.h"
#include "settings/settingforms.h"

GeneralSettingWidget::GeneralSettingWidget(QWidget* parent) : CustomWidget(parent) {
  setObjectName(QStringLiteral("GeneralSettingWidget"));
  resize(587, 361);

  auto* layout = new QVBoxLayout(this);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);

  QFrame* boxes = settingforms::panel(QStringLiteral("frame"), this);
  auto* boxLayout = new QVBoxLayout(boxes);
  boxLayout->setObjectName(QStringLiteral("verticalLayout_2"));
  boxLayout->setSpacing(12);
  boxLayout->setContentsMargins(32, 24, 32, 24);
  // Makes one box, names it, connects it to the given page signal and adds it to the column. The
  // boxes appear in the order of the calls below. The lambda captures locals by reference, so it
  // must not be kept beyond the constructor.
  const auto box = [&](const char* name, const char* key, void (GeneralSettingWidget::*signal)(bool)) {
    auto* check = new QCheckBox(translate_key(QLatin1String(key)), boxes);
    check->setObjectName(QLatin1String(name));
    check->setProperty("class", QStringLiteral("Body"));
    check->setStyleSheet(QStringLiteral("QCheckBox::indicator {\n    margin-right: 5px; \n}"));
    // Only the user's clicks are reported; setChecked from the program is not.
    connect(check, &QCheckBox::clicked, this, signal);
    boxLayout->addWidget(check);
    return check;
  };
  startupCheck = box("startupCheck", "GENERAL_SETTINGS_START_UP", &GeneralSettingWidget::startupEnabled);
  notifCheck = box("notifCheck", "GENERAL_SETTINGS_NOTFICATIONS", &GeneralSettingWidget::notificationsEnabled);
  fileLockCheck = box("fileLockCheck", "GENERAL_SETTINGS_AUTO_LOCK", &GeneralSettingWidget::officeLockEnabled);
  toolCheck = box("toolCheck", "GENERAL_SETTINGS_TOOLS", &GeneralSettingWidget::helpersEnabled);
  errorCheck = box("errorCheck", "GENERAL_SETTINGS_AUTO_ERROR_REPORT", &GeneralSettingWidget::errorReportsEnabled);
  configLockCheck = box("configLockCheck", "GENERAL_SETTINGS_CONFIG_LOCK", &GeneralSettingWidget::configLockEnabled);
  // The stretch of 1 gives spare height to the boxes, so the button bar stays at the bottom at its
  // own height.
  layout->addWidget(boxes, 1);

  QFrame* bottom = settingforms::panel(QStringLiteral("frame_2"), this);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setObjectName(QStringLiteral("horizontalLayout"));
  bottomLayout->setContentsMargins(32, 24, 32, 24);
  reportBtn = settingforms::button(QStringLiteral("reportBtn"), "Button secondary",
                                   translate_key(QStringLiteral("GENERAL_SETTINGS_SEND_REPORT")), bottom);
  bottomLayout->addWidget(reportBtn, 0, Qt::AlignRight);
  layout->addWidget(bottom);
  connect(reportBtn, &QPushButton::clicked, this, &GeneralSettingWidget::errorReportButtonClicked);
}

void GeneralSettingWidget::enableStartup(bool enabled) { startupCheck->setChecked(enabled); }
void GeneralSettingWidget::enableNotifications(bool enabled) { notifCheck->setChecked(enabled); }
void GeneralSettingWidget::enableOfficeLock(bool enabled) { fileLockCheck->setChecked(enabled); }
void GeneralSettingWidget::enableErrorReports(bool enabled) { errorCheck->setChecked(enabled); }
void GeneralSettingWidget::enableHelpers(bool enabled) { toolCheck->setChecked(enabled); }

// A disabled box takes no clicks but can still be checked by the program, so it follows the stored
// value. As the user cannot send configLockEnabled from here, the controller's copy keeps the lock
// it was created with.
void GeneralSettingWidget::enableConfigLock(bool enabled) {
  configLockCheck->setEnabled(false);
  configLockCheck->setChecked(enabled);
}

void GeneralSettingWidget::enableReportButton(bool enabled) { reportBtn->setEnabled(enabled); }

// The working configuration is read at once and written again on closing, so the pointer must not
// be null and must stay valid as long as the controller can save.
GeneralSettingController::GeneralSettingController(configuration* working, QWidget* parent)
    : WidgetController(new GeneralSettingWidget(parent)), dialogConfig(working) {
  config = *working;
  auto* page = static_cast<GeneralSettingWidget*>(widget());
  // Controller and page use the same signal names in opposite directions. This first group carries
  // values from the controller to the page; the second carries clicks from the page to the
  // controller.
  connect(this, &GeneralSettingController::startupEnabled, page, &GeneralSettingWidget::enableStartup);
  connect(this, &GeneralSettingController::notificationsEnabled, page, &GeneralSettingWidget::enableNotifications);
  connect(this, &GeneralSettingController::officeLockEnabled, page, &GeneralSettingWidget::enableOfficeLock);
  connect(this, &GeneralSettingController::errorReportsEnabled, page, &GeneralSettingWidget::enableErrorReports);
  connect(this, &GeneralSettingController::helpersEnabled, page, &GeneralSettingWidget::enableHelpers);
  connect(this, &GeneralSettingController::configLockEnabled, page, &GeneralSettingWidget::enableConfigLock);
  connect(this, &GeneralSettingController::reportButtonEnabled, page, &GeneralSettingWidget::enableReportButton);
  connect(page, &GeneralSettingWidget::startupEnabled, this, &GeneralSettingController::enableStartup);
  connect(page, &GeneralSettingWidget::notificationsEnabled, this, &GeneralSettingController::enableNotifications);
  connect(page, &GeneralSettingWidget::officeLockEnabled, this, &GeneralSettingController::enableOfficeLock);
  connect(page, &GeneralSettingWidget::errorReportsEnabled, this, &GeneralSettingController::enableErrorReports);
  connect(page, &GeneralSettingWidget::helpersEnabled, this, &GeneralSettingController::enableHelpers);
  connect(page, &GeneralSettingWidget::configLockEnabled, this, &GeneralSettingController::enableConfigLock);
  connect(page, &GeneralSettingWidget::errorReportButtonClicked, this, &GeneralSettingController::sendErrorReport);
  connect(page, &CustomWidget::closed, this, &GeneralSettingController::saveChanges);

  // The first values are sent only after the connections above exist; emitted earlier, they would
  // reach nobody and the boxes would stay unchecked whatever is stored.
  emit startupEnabled(config.startupLaunch);
  emit notificationsEnabled(config.transfersNotifications);
  emit officeLockEnabled(config.autoLock);
  emit errorReportsEnabled(config.acceptReports);
  emit helpersEnabled(config.helper);
  emit configLockEnabled(config.isConfigLocked);
  // A page opened while a report is being sent starts with its button disabled.
  emit reportButtonEnabled(!diagnosticreport::log_report_is_running());
}

// These slots change the private copy only. The dialog's working configuration does not see a
// choice before saveChanges runs.
void GeneralSettingController::enableStartup(bool enabled) { config.startupLaunch = enabled; }
void GeneralSettingController::enableNotifications(bool enabled) { config.transfersNotifications = enabled; }
void GeneralSettingController::enableOfficeLock(bool enabled) { config.autoLock = enabled; }
void GeneralSettingController::enableErrorReports(bool enabled) { config.acceptReports = enabled; }
void GeneralSettingController::enableHelpers(bool enabled) { config.helper = enabled; }
void GeneralSettingController::enableConfigLock(bool enabled) { config.isConfigLocked = enabled; }

// With write-back off this returns before the first effect, so neither the session entry nor the
// working configuration changes.
void GeneralSettingController::saveChanges() {
  if (!writeBack) return;
  set_autostart(config.startupLaunch);
  // The fields are copied one by one on purpose of scope: assigning the whole copy would put back
  // the values that all other settings had when this page was created, and so undo changes made to
  // them since.
  dialogConfig->startupLaunch = config.startupLaunch;
  dialogConfig->transfersNotifications = config.transfersNotifications;
  dialogConfig->autoLock = config.autoLock;
  dialogConfig->acceptReports = config.acceptReports;
  dialogConfig->helper = config.helper;
  dialogConfig->isConfigLocked = config.isConfigLocked;
}

void GeneralSettingController::enableReportButton() { emit reportButtonEnabled(true); }

// Refuses a second report while one runs, disables the button, and hands the sending to a job. The
// button is enabled again by the job's callback, whatever the result was.
void GeneralSettingController::sendErrorReport() {
  if (diagnosticreport::log_report_is_running()) return;
  emit reportButtonEnabled(false);
  enum class Sent { Yes, Failed, NoDestination };
  // The answer is the application's, shown even when the dialog closed meanwhile; it is made
  // on the GUI thread, which owns every window (a message made on the worker was freed there
  // while the worker still used it).
  QPointer<GeneralSettingController> self(this);
  // The first function does the sending and touches no window; the value it returns is passed to
  // the second, which does all the user interface work.
  appjobs::run(
      QCoreApplication::instance(),
      [] {
        // No destination is no failure of the report: the user is told what is missing.
        if (!diagnosticreport::has_support_destination()) return Sent::NoDestination;
        return diagnosticreport::send_logs(true, std::string(), std::string()) ? Sent::Yes : Sent::Failed;
      },
      [self](Sent sent) {
        // The pointer is null once the controller has been destroyed; then there is no button left
        // to enable, and only the message follows.
        if (self) self->enableReportButton();
        if (sent == Sent::Yes) {
          Notification::post(translate_key(QStringLiteral("REPORT_SUCCESS_MSG_TITLE")),
                             translate_key(QStringLiteral("REPORT_SUCCESS_MSG")), QString());
          return;
        }
        // A report that failed gives an alert with the failure text; a missing destination gives
        // an information message with its own text.
        const bool destination = sent != Sent::NoDestination;
        auto* failure = new MessageController(
            destination ? MessageDialog::Alert : MessageDialog::Info, MessageDialog::Ok,
            translate_key(destination ? QStringLiteral("REPORT_FAILURE_MSG") : QStringLiteral("REPORT_NO_DESTINATION_MSG")));
        // No one else keeps this pointer, so the message disposes of itself once finished.
        // deleteLater waits for the event loop, so the object is not freed in the middle of its
        // own signal.
        QObject::connect(failure, &MessageController::finished, failure, &QObject::deleteLater);
        emit failure->display();
      });
}
