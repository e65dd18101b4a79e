#pragma once
// The user popup of the main menu, opened below the user button: the user's avatar, name and
// e-mail address, then four entries: pause or resume, settings, help and quit. A hidden child
// of the main menu, which places, shows and hides it.
#include <QPixmap>
#include <QString>

#include "widgets/customwidget.h"

class QFont;
class QFrame;
class QGraphicsDropShadowEffect;
class QHBoxLayout;
class QRect;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The initials in white, centred on a black disc, on a white 300 x 300 square.
QPixmap initialsPicture(const QString& initials, const QFont& base, const QRect& disc, int pointSize);

class MainMenuContextWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit MainMenuContextWidget(QWidget* parent = nullptr);

  // The pause entry reads the pause text again; called when the engine reports that transfers
  // run again.
  void resetPauseText();
  void setUserTexts(const QString& name, const QString& email);
  // Without a profile picture, the initials in white on a black disc become the avatar.
  void setInitials(const QString& initials);

  bool showingResume() const { return showingResumeText; }

 signals:
  void pauseButtonClicked();
  void settingButtonClicked();
  void helpButtonClicked();
  void quitButtonClicked();

 public slots:
  void onPauseButtonClicked();

 private:
  void setupUi();
  void retranslateUi();
  void setAvatar(const QPixmap& picture);

  QVBoxLayout* verticalLayout_3 = nullptr;
  QFrame* mainFrame = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QFrame* frame = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QLabel* icon = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QLabel* name = nullptr;
  QLabel* mail = nullptr;
  QFrame* frame_2 = nullptr;
  QPushButton* pauseBtn = nullptr;
  QPushButton* settingsBtn = nullptr;
  QPushButton* helpBtn = nullptr;
  QPushButton* quitBtn = nullptr;

  QGraphicsDropShadowEffect* shadow = nullptr;
  bool showingResumeText = false;
};
