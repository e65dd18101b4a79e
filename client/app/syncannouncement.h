#pragma once
// Once the engine is in Sync, the program says on its standard output which folders it keeps in
// step with which platform, one line a task: a run without windows shows nothing else.
#include <QObject>
#include <QTimer>

class sync_announcement : public QObject {
  Q_OBJECT

 public:
  // Starts looking, on the calling thread's event loop, every half second until it has spoken.
  sync_announcement();

 private:
  void check();

  QTimer timer;
};
