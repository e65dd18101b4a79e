#pragma once
// What the main menu's state line reads of the engine, one question at a time, asked in the
// line's order so that a refresh stops asking at the first row that holds (the folder-cache
// query is made only by a refresh that gets that far). The program's answers come from the
// engine's objects; tests install answers of their own.
#include <QtGlobal>

#include <memory>

class EngineStatus {
 public:
  virtual ~EngineStatus() = default;

  // An update installer waits in the updates folder (listed at most every 5 s).
  virtual bool updatePending();
  // The connection manager's state (connection_state::value).
  virtual int connectionState();
  virtual bool paused();
  // The second and third stages of a new task's start.
  virtual bool initStage();
  virtual bool initStageTotal();
  // The first stage's percentage and the event generation's, 0 when they do not run.
  virtual quint32 stageOnePercent();
  virtual qint32 eventGenerationPercent();
  virtual bool initialising();
  virtual bool hasInitProgress();
  // The presync's remaining seconds; false when there is no estimate.
  virtual bool initProgress(double* seconds);
  virtual bool unfinishedSyncChanges();
  // Queued events less the downloads queued for them, plus the events being handled; may be
  // negative while the counters move.
  virtual qint64 remainingEvents();
  // The event manager's phase (EnginePhase); Constructed until the manager exists.
  virtual int enginePhase();
  // Whether the speed manager holds a transfer that is queued, running or paused.
  virtual bool transfersInProgress();
};

// The installed answers, or the program's own when none are; a reader on another thread keeps
// them alive while other answers are installed.
std::shared_ptr<EngineStatus> sharedEngineStatus();
// Installs answers; null puts the program's own back.
void setEngineStatus(std::unique_ptr<EngineStatus> status);
