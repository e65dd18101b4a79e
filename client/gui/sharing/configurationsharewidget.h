#pragma once
// The options page of the share dialog: name, expiration, protection (none, password or SMS
// code), download receipt and single download. It keeps no share data: every change leaves as
// a signal, and the hosting page decides what it means. Its own logic is what it shows.
#include <QDateTime>
#include <QIcon>
#include <QString>
#include <QWidget>

class QBoxLayout;
class QDateTimeEdit;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;
class ToggleButton;

class ConfigurationShareWidget : public QWidget {
  Q_OBJECT

 public:
  explicit ConfigurationShareWidget(QWidget* parent = nullptr);

  void setExpirationDate(const QDateTime& value);
  void setGeneratePasswordIcon(const QIcon& icon);
  void setSingleDownloadAvailable(bool available);
  void setSmsProtectionAvailable(bool available);

  // The switches that stand in the place of the form's checkable push buttons.
  ToggleButton* protectionSwitch() const { return protectionToggle; }
  ToggleButton* singleDownloadSwitch() const { return singleDownloadToggle; }
  bool isPasswordChosen() const { return passwordChosen; }

  // Puts a switch in the button's place, following its state and feeding its toggled signal;
  // null for a null button.
  static ToggleButton* replaceWithToggleButton(QPushButton* button);
  // The width a radio button needs for its text and its mark, at most.
  static void capButtonWidth(QRadioButton* button);

 signals:
  void shareNameChanged(const QString& text);
  void expirationDateChanged(const QDateTime& value);
  void protectionToggled(bool on);
  void passwordProtectionToggled(bool checked);
  void smsProtectionToggled(bool checked);
  void downloadNotificationToggled(bool on);
  void singleDownloadToggled(bool on);
  void moveBackClicked();
  void randomPasswordRequested();
  void passwordChanged(const QString& text);

 public slots:
  void onProtectionToggled(bool on);
  void onPasswordProtectionToggled(bool checked);
  void onSMSProtectionToggled(bool checked);

 private slots:
  void openCalendar();

 private:
  void buildForm();
  void applyTexts();
  void hideProtectionOptions();
  void showProtectionOptions(bool smsOffered);
  void relayout();

  // The form.
  QVBoxLayout* verticalLayoutMain = nullptr;
  QPushButton* pushButtonMoveBack = nullptr;
  QFrame* frameProtection = nullptr;
  QLabel* labelName = nullptr;
  QLabel* labelNameInfo = nullptr;
  QLineEdit* lineEditName = nullptr;
  QLabel* labelExpirationDate = nullptr;
  QLabel* labelExpirationInfo = nullptr;
  QDateTimeEdit* dateTimeEditExpirationDate = nullptr;
  QPushButton* pushButtonOpenCalendar = nullptr;
  QVBoxLayout* verticalLayoutProtection = nullptr;
  QHBoxLayout* horizontalLayoutProtectionOptions = nullptr;
  QLabel* label_4 = nullptr;
  QPushButton* pushButtonProtection = nullptr;
  QRadioButton* radioButtonPasswordProtection = nullptr;
  QRadioButton* radioButtonSMSProtection = nullptr;
  QLabel* label = nullptr;
  QLineEdit* lineEditPassword = nullptr;
  QPushButton* pushButtonGeneratePassword = nullptr;
  QLabel* labelPasswordInfo = nullptr;
  QLabel* label_5 = nullptr;
  QPushButton* pushButtonDownloadNotification = nullptr;
  QLabel* label_2 = nullptr;
  QLabel* label_6 = nullptr;
  QPushButton* pushButtonSingleDownload = nullptr;
  QLabel* labelSingleDownloadInfo = nullptr;
  QLabel* labelWarningDownloadOnly = nullptr;

  ToggleButton* protectionToggle = nullptr;
  ToggleButton* singleDownloadToggle = nullptr;
  bool smsAvailable = false;
  bool passwordChosen = false;
};
