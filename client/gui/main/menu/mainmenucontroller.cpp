/*
 * Turns the engine's answers into the menu's state line and carries out what the user picks there.
 * refreshState gathers one answer in a background job, applyState hands it to the page, and a
 * single-shot timer starts the next round, so two reads of one controller never overlap. Calls
 * that arrive during a read leave only a flag, which leads to one further round. The constructor
 * wires the transfer and pause signals straight to the page and asks for a resend last. The check
 * of the updates folder stands apart: its result is shared by the whole process under a mutex.
 */
#include "main/menu/mainmenucontroller.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include <cmath>
#include <mutex>
#include <vector>

#include "engineclock.h"
#include "fs/appfolders.h"
#include "fs/pathqueries.h"
#include "main/menu/enginestatus.h"
#include "main/menu/mainmenuwidget.h"
#include "main/notifications/notification.h"
#include "runtime/sizetexts.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "services/jobs.h"
#include "settings/settingcontroller.h"
#include "store/configurationmanager.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"

namespace {

const QString kInfoIcon = QStringLiteral(":/icons/state-info");
const QString kSyncingIcon = QStringLiteral(":/icons/state-syncing");
const QString kUpToDateIcon = QStringLiteral(":/icons/state-uptodate");

const char kFrenchHelp[] = "https://help.queltdadaz.com/fr/";
const char kEnglishHelp[] = "https://help.queltdadaz.com/en/";

QString text(const char* key) { return translate_key(QLatin1String(key)); }

// The rows that animate: 0 to 3 dots, one more each second.
QString withDots(const QString& line, qint64 epochMs) {
  // For example, 7000 to 7999 ms give second 7, and 7 % 4 is 3 dots; at 8000 ms the line is back
  // to none.
  return line + QString(static_cast<int>((epochMs / 1000) % 4), QLatin1Char('.'));
}

// Shared by every controller of the process.
std::mutex g_updateMutex;
// 0 means that the folder has not been listed yet, so the first call never takes the stored
// result.
qint64 g_lastUpdateCheck = 0;
bool g_lastUpdateResult = false;

}  // namespace

// The order of the tests is the priority of the rows: the first that holds returns, and the engine
// is not asked the later questions. A paused engine with events left therefore shows the paused
// text, and a pending update hides everything else.
StateLine computeStateLine(EngineStatus& status, qint64 epochMs) {
  StateLine line;
  line.icon = kSyncingIcon;
  // Fills the outer line by reference and returns a copy; upToDate keeps its default of false, so
  // an animated row never empties the transfer list.
  const auto syncing = [&](const QString& words) {
    line.icon = kSyncingIcon;
    line.text = withDots(words, epochMs);
    return line;
  };
  if (status.updatePending()) return {kInfoIcon, text("CV_GUI_UPDATE_DESC"), false};
  if (status.connectionState() == 1) return {kInfoIcon, text("CV_GUI_TRAY_POPUP_OFFLINE"), false};
  if (status.paused()) return {kInfoIcon, text("CV_GUI_TRAY_POPUP_PAUSED"), false};
  if (status.initStage()) return syncing(text("CV_GUI_NEW_SYNC_STAGE_2"));
  if (status.initStageTotal()) return syncing(text("CV_GUI_NEW_SYNC_STAGE_3"));
  // A percentage of 0 counts as "not in this stage" and falls through to the next test. With 42,
  // the words are followed by "42%" and then the dots.
  if (const quint32 percent = status.stageOnePercent())
    return syncing(QStringLiteral("%1 %2%").arg(text("CV_GUI_NEW_SYNC_STAGE_1")).arg(percent));
  if (const qint32 percent = status.eventGenerationPercent())
    return syncing(QStringLiteral("%1 %2%").arg(text("CV_GUI_GENERATING_EVENTS")).arg(percent));
  if (status.initialising()) return syncing(text("CV_GUI_TRAY_GENERATING"));
  if (status.hasInitProgress()) {
    QString words = text("CV_GUI_TRAY_PRESYNC");
    double seconds = 0;
    // The estimate is added only when the call succeeds and the time is finite; otherwise the row
    // shows its words alone.
    if (status.initProgress(&seconds) && !std::isinf(seconds))
      words += QStringLiteral(" (") + QString::fromStdString(format_time_estimate(seconds)) + QLatin1Char(')');
    return syncing(words);
  }
  if (status.unfinishedSyncChanges()) return syncing(text("CV_GUI_TRAY_GENERATING"));
  // Counted signed and held at 0: counters read one after the other may cross.
  const qint64 remaining = status.remainingEvents();
  if (remaining > 0)
    return syncing(QString::fromStdString(get_message("CV_GUI_TRAY_POPUP_REMAINING_EVENTS", std::to_string(remaining))));
  const int phase = status.enginePhase();
  if (phase == 4 || phase == 1) return syncing(text("CV_GUI_TRAY_STARTING"));
  // The only row with upToDate set, reached when every test above has failed; applyState relies on
  // it before it removes transfer rows.
  return {kUpToDateIcon, text("CV_GUI_TRAY_UP_TO_DATE"), true};
}

bool MainMenuController::isUpdatePending() {
  std::lock_guard<std::mutex> lock(g_updateMutex);
  const qint64 now = engineclock::epoch_ms();
  // The lock is held through the listing too, so a second caller waits and then gets the fresh
  // result instead of listing again. After a check at 10000 ms, a call at 14999 returns the stored
  // answer and one at 15000 lists the folder.
  if (g_lastUpdateCheck != 0 && now - g_lastUpdateCheck < kUpdateCheckMs) return g_lastUpdateResult;
  g_lastUpdateCheck = now;
  std::vector<std::string> entries;
  genericfilesystem::list_folder(updates_folder(), entries, false);
  g_lastUpdateResult = !entries.empty();
  return g_lastUpdateResult;
}

QString MainMenuController::helpPage(const std::string& language) {
  // The comparison is exact: an empty code or "FR" also leads to the English page.
  return QLatin1String(language == "fr" ? kFrenchHelp : kEnglishHelp);
}

MainMenuController::MainMenuController(MainMenuWidget* w) : WidgetController(w) {
  refreshTimer.setSingleShot(true);
  connect(&refreshTimer, &QTimer::timeout, this, &MainMenuController::refreshState);
  // The cycle ends with the page.
  connect(this, &WidgetController::widgetDestroyed, &refreshTimer, &QTimer::stop);

  const configuration settings = configurationmanager::getInstance()->getConfiguration();
  // Trimming removes the space left over when one of the names is missing. With both missing the
  // result is empty, which makes setUser show the login.
  const QString fullName = QStringLiteral("%1 %2").arg(settings.firstname, settings.lastname).trimmed();
  Notification::addBlocker(this);
  w->setUser(fullName, settings.email, QString::fromStdString(settings.username));

  connect(w, &MainMenuWidget::settingMenuClicked, this, &MainMenuController::openSettings);
  // The page is the connection's context object, so the connection goes when the page is
  // destroyed.
  connect(w, &MainMenuWidget::helpMenuClicked, w, [this] { openHelp(); }, Qt::DirectConnection);
  connect(w, &MainMenuWidget::quitMenuClicked, qApp, &QCoreApplication::quit, Qt::DirectConnection);
  connect(w, &MainMenuWidget::itemClicked, this, &MainMenuController::openFolder);
  connect(w, &MainMenuWidget::folderButtonClicked, this, &MainMenuController::openRootFolder);
  connect(w, &MainMenuWidget::pauseToggled, this, &MainMenuController::togglePause);
  connect(this, &MainMenuController::stateChanged, w, &MainMenuWidget::setState);

  TransferBroadcast* broadcast = TransferBroadcast::getInstance();
  // Queued, so the page's slots run from its own thread's event loop whichever thread emits, and
  // the list is never changed in the middle of the broadcaster's call.
  connect(broadcast, &TransferBroadcast::transferStarted, w, &MainMenuWidget::addTransfer, Qt::QueuedConnection);
  connect(broadcast, &TransferBroadcast::transferSizeDefined, w, &MainMenuWidget::updateTransferSize,
          Qt::QueuedConnection);
  connect(broadcast, &TransferBroadcast::transferUpdated, w, &MainMenuWidget::updateTransfer, Qt::QueuedConnection);
  connect(broadcast, &TransferBroadcast::transferEnded, w, &MainMenuWidget::removeTransfer, Qt::QueuedConnection);
  ConnectionSpeedManager* speed = ConnectionSpeedManager::getInstance();
  connect(speed, &ConnectionSpeedManager::initProgressed, this, &MainMenuController::refreshState);
  connect(speed, &ConnectionSpeedManager::pauseToggled, w, &MainMenuWidget::updatePauseButtonText);

  refreshState();
  // Sets the bar from the current state, without waiting for the next pauseToggled.
  w->updatePauseButtonText(speed->isPaused());
  // Must follow the connections above: a signal emitted before they exist would not reach the
  // page.
  broadcast->resendAll();
}

// The cast holds because the constructor takes only a MainMenuWidget. The result can be null,
// which refreshState and applyState test before they go on.
MainMenuWidget* MainMenuController::page() const { return static_cast<MainMenuWidget*>(widget()); }

void MainMenuController::refreshState() {
  // Nobody would see the line: the cycle stops with the page.
  if (!page()) return;
  // One read at a time; a call meanwhile reads again as soon as it ends.
  if (reading) {
    readAgain = true;
    return;
  }
  reading = true;
  // A call from outside the timer may find a shot still pending; without the stop, it would fire
  // in addition to the one armed after this read.
  refreshTimer.stop();
  // The engine's answers may read the store and list a folder: never on the GUI thread.
  std::shared_ptr<EngineStatus> status = sharedEngineStatus();
  // The first function captures the shared status and not the controller, so it touches no member
  // while it runs; the flags and the timer are changed only in applyState.
  appjobs::run(
      this,
      [status] {
        StateRead read;
        read.line = computeStateLine(*status, engineclock::epoch_ms());
        // Asked only for the up-to-date row, the one case in which applyState looks at the answer.
        read.transfersInProgress = read.line.upToDate && status->transfersInProgress();
        return read;
      },
      [this](const StateRead& read) { applyState(read); });
}

void MainMenuController::applyState(const StateRead& read) {
  // Cleared before anything else: the refreshState call below would otherwise take the read as
  // still running, set readAgain and stop the cycle.
  reading = false;
  MainMenuWidget* w = page();
  if (!w) return;
  // The engine's event counters are recomputed once a second: a download queued since then is
  // not counted yet, and its row must not be emptied away while it runs.
  if (read.line.upToDate && !read.transfersInProgress) w->purgeNonErrorTransfers();
  emit stateChanged(read.line.icon, read.line.text);
  // Ten calls during one read cost one more read, not ten. This path leaves the timer alone, since
  // the applyState of the new read arms it.
  if (readAgain) {
    readAgain = false;
    refreshState();
    return;
  }
  // The wait counts from the end of a read, so a slow read stretches the cycle instead of piling
  // up jobs.
  refreshTimer.start(engineclock::interval(kRefreshMs));
}

void MainMenuController::openFolder(const QString& path) { show_in_explorer(path.toStdString()); }

void MainMenuController::openRootFolder() {
  const configuration settings = configurationmanager::getInstance()->getConfiguration();
  // Only the first task's folder is opened, and calling front() on an empty list would be
  // undefined.
  if (settings.tasks.empty()) return;
  open_local_path(settings.tasks.front().local_folder);
}

void MainMenuController::openSettings() {
  if (SettingController* settings = SettingController::open(nullptr, 255, nullptr)) settings->showDialog();
}

void MainMenuController::togglePause() {
  ConnectionSpeedManager* speed = ConnectionSpeedManager::getInstance();
  // The direction comes from the speed manager and not from a button's text, so the bar and the
  // popup entry can share this slot.
  if (speed->isPaused())
    speed->resumeAll();
  else
    speed->pauseAll();
  // Shows the new state at once instead of at the next timer shot.
  refreshState();
}

void MainMenuController::openHelp() {
  QDesktopServices::openUrl(QUrl(helpPage(translations::instance()->texts_language())));
}
