#pragma once
// One row of the main menu's list: a download, an upload, or a file whose name the platform
// refused. The item holds the row's path, kind, state and byte counts, and glides its progress
// bar to each new value in ten ticks.
#include <QStandardItem>
#include <QString>
#include <QTimer>

#include <cstdint>

enum TransferItemKind : int { Download = 0, Upload = 1, InvalidName = 2 };
// Waiting: started, size not known yet; Running: size known.
enum TransferItemState : int { Blank = 0, Waiting = 1, Running = 2, Done = 3 };

class TransferItem : public QStandardItem {
 public:
  // The animation's tick and its number of ticks.
  static constexpr int kAnimationTickMs = 10;
  static constexpr std::uint64_t kAnimationSteps = 10;

  TransferItem();
  ~TransferItem() override;

  // Numbers to 0, kind Download, path empty, state Blank.
  void reset();
  void setPath(const QString& path);
  // A Blank item becomes Waiting.
  void setKind(int kind);
  // Done also fills the progress up to the total.
  void setState(int state);
  // A total other than 0 makes the item Running.
  void setTotal(std::uint64_t total);
  // The target progress, never above the total; reaching the total makes the item Done. The
  // bar moves to it a tenth of the way per tick.
  void setProgress(std::uint64_t progress);

  const QString& path() const { return _path; }
  int kind() const { return _kind; }
  int state() const { return _state; }
  std::uint64_t total() const { return _total; }
  std::uint64_t progress() const { return _progress; }
  // What the bar shows now.
  std::uint64_t displayedProgress() const { return _displayedProgress; }
  bool animating() const { return animationTimer.isActive(); }

  QString progressText() const;
  QString totalText() const;

  // Tells the view the row changed (the owner calls it after its changes).
  using QStandardItem::emitDataChanged;

  // One tick of the animation (run by its timer).
  void advanceAnimation();

 private:
  QString _path;
  int _kind = Download;
  int _state = Blank;
  std::uint64_t _total = 0;
  std::uint64_t _progress = 0;
  std::uint64_t _displayedProgress = 0;
  std::uint64_t animationStart = 0;
  std::uint64_t animationStep = 0;
  QTimer animationTimer;
};
