#pragma once
// What the engine asks of the transfer notifications and of the transfers-in-progress manager:
// announcing queued, started and ended transfers, the user's pause, and the start-up progress.
// The engine calls them only here, so one place switches them to those classes; tests observe
// and steer them through the same table.
#include <functional>
#include <string>

#include <QtGlobal>

namespace transferservices {

enum direction { download = 0, upload = 1 };

struct table {
  std::function<void(const std::string& path)> startDownload;
  std::function<void(const std::string& path)> startUpload;
  std::function<void(const std::string& path)> endTransfer;
  // Registers a queued transfer; its id.
  std::function<quint32(int task_id, const std::string& path, int direction)> addQueuedTransfer;
  std::function<void(quint32 id)> finishTransfer;
  std::function<void(quint32 id)> cancelTransfer;
  // The user's global pause of transfers.
  std::function<bool()> isPaused;
  std::function<bool()> isInitialising;
  std::function<void(bool)> setInitialising;
  // Percentage of the start-up batch turned into events.
  std::function<void(int percent)> setGeneratingEventsProgress;
};

// Replaces the entries that are set.
void install(const table& entries);
// Back to the defaults: ids counted here, no pause, the rest recorded nowhere.
void reset();

void startDownload(const std::string& path);
void startUpload(const std::string& path);
void endTransfer(const std::string& path);
quint32 addQueuedTransfer(int task_id, const std::string& path, int direction);
void finishTransfer(quint32 id);
void cancelTransfer(quint32 id);
bool isPaused();
bool isInitialising();
void setInitialising(bool value);
void setGeneratingEventsProgress(int percent);

}  // namespace transferservices
