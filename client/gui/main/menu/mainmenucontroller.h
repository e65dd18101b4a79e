#pragma once
// Feeds the main menu from the engine: the state line every 500 ms (its answers read in a job
// of the application's pool, since some read the store), the transfer broadcaster's
// notifications and the pause changes; and carries out the menu's actions (a file's folder,
// the synchronised folder, the settings, the help page, pause or resume, quit).
#include <QString>
#include <QTimer>

#include <string>

#include "widgets/widgetcontroller.h"

class EngineStatus;
class MainMenuWidget;

// One state of the line: its icon, its text (dots included) and whether it is the up-to-date
// row, which also empties the transfer list when no transfer is in progress.
struct StateLine {
  QString icon;
  QString text;
  bool upToDate = false;
};

// The first of the line's rows that holds for the engine's answers; the rows that animate get
// 0 to 3 dots from the whole seconds of the time given (milliseconds since the epoch).
StateLine computeStateLine(EngineStatus& status, qint64 epochMs);

// What one read of the engine gives the line.
struct StateRead {
  StateLine line;
  bool transfersInProgress = false;
};

class MainMenuController : public WidgetController {
  Q_OBJECT

 public:
  static constexpr int kRefreshMs = 500;
  static constexpr qint64 kUpdateCheckMs = 5000;

  explicit MainMenuController(MainMenuWidget* page);

  // Whether an update installer waits in the updates folder; the folder is listed at most once
  // every 5 s for the whole process.
  static bool isUpdatePending();
  // The help page for a catalogue language: French for "fr", English for the others.
  static QString helpPage(const std::string& language);

  MainMenuWidget* page() const;

 signals:
  void stateChanged(const QString& iconPath, const QString& text);

 public slots:
  void openFolder(const QString& path);
  void openRootFolder();
  void openSettings();
  void togglePause();
  // Reads the engine off the GUI thread, then sets the line and arms the next refresh; one
  // cycle per controller, however often it is called.
  void refreshState();
  void openHelp();

 private:
  void applyState(const StateRead& read);

  QTimer refreshTimer;
  bool reading = false;
  bool readAgain = false;
};
