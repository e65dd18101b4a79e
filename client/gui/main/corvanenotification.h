#pragma once
// The small frameless window that fades in beside the desktop's panel to report finished
// transfers, an error, a free text or an available helper update. The hub creates one per
// event, stacks the visible ones with setAnchor and deletes them once hidden. GUI thread only.
#include <QDialog>
#include <QRect>

#include <string>

class QGraphicsOpacityEffect;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

class CorvaneNotification : public QDialog {
  Q_OBJECT

 public:
  enum Kind { FileUpdated = 0, FilesUpdated = 1, FreeText = 2, GenericError = 3, HelperUpdate = 4, RemoteRightError = 5 };

  // Display times once the fade-in ends, and after the mouse left the window.
  static constexpr int kDisplayMs = 10000;
  static constexpr int kHelperDisplayMs = 20000;
  static constexpr int kAfterLeaveMs = 5000;
  static constexpr int kFadeTickMs = 20;
  // How far a stacked toast reaches into the transparent margin of the one below it.
  static constexpr int kStackOverlap = 16;

  CorvaneNotification(const std::string& text, int kind, int withHideChoices, QWidget* parent = nullptr);
  ~CorvaneNotification() override;

  int kind() const { return kind_; }
  void setAnchor(const QRect& rect);
  void clearAnchor();
  bool placementFailed() const { return placementFailed_; }
  // Sets the display time (milliseconds as production counts them) and starts it.
  void startHideTimer(int ms);

  // Whether the display time runs, and its length as production counts it (tests read these).
  bool hideTimerRunning() const;
  int hideTimerLength() const { return hideTimerMs; }
  bool fading() const;
  double currentOpacity() const { return opacity; }

  void setVisible(bool visible) override;

 signals:
  void showRecentsTab();
  void showErrorsTab();
  void updateDllNotifClicked();
  void aboutToClosed();

 public slots:
  void animationEffect();
  void hideEffect();
  void hide_button_clicked();
  void hide_notification_clicked(int hours);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setupUi();
  QString kindText() const;
  // The window's position beside the panel (or the stack's top); false when it would leave
  // the screen.
  bool place();

  int kind_;
  bool anchored = false;
  QRect anchorRect;
  bool placementFailed_ = false;
  std::string path;
  bool withHideChoices;

  QVBoxLayout* outerLayout = nullptr;
  QWidget* background = nullptr;
  QGridLayout* gridLayout = nullptr;
  QLabel* titleIcon = nullptr;
  QLabel* title = nullptr;
  QPushButton* closeButton = nullptr;
  QLabel* text = nullptr;
  QHBoxLayout* choicesRow = nullptr;
  QPushButton* hideText = nullptr;
  QPushButton* hideOneHour = nullptr;
  QPushButton* hideFourHours = nullptr;
  QPushButton* hideForever = nullptr;

  QTimer* animationTimer;
  QGraphicsOpacityEffect* opacityEffect = nullptr;
  double opacity = 0;
  bool fadingIn = false;
  QTimer* hideTimer;
  int hideTimerMs = 0;
};
