#pragma once
// A small frameless, application-modal dialog for an information, an alert or an error, with
// the buttons asked for and an optional details area, in the program's style. It deletes itself
// when closed; OK and Continue accept it, Cancel rejects it. GUI thread only: other threads go
// through MessageController.
#include "widgets/stylesheetdialog.h"

class MessageDialogs;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QSvgWidget;
class QTextBrowser;
class QVBoxLayout;

class MessageDialog : public StyleSheetDialog {
  Q_OBJECT

 public:
  enum Type { Info = 0, Alert = 1, Error = 2 };
  enum Buttons { Ok = 1, Cancel = 2, Continue = 4 };

  MessageDialog(int type, int buttons, const QString& text, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  // Empty: no details button and no details area. Shown: the area is open from the start.
  void setDetails(const QString& details, bool shown = false);

 public slots:
  // Once the details button is checked the area shows and the button goes for good.
  void updateDetails();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void setupUi();

  QGridLayout* gridLayout = nullptr;
  QFrame* frame = nullptr;
  QVBoxLayout* verticalLayout_2 = nullptr;
  QHBoxLayout* brandLayout = nullptr;
  QSvgWidget* brandLogo = nullptr;
  QLabel* brandName = nullptr;
  QFrame* brandSeparator = nullptr;
  QHBoxLayout* horizontalLayout_3 = nullptr;
  QSvgWidget* icon = nullptr;
  QLabel* title = nullptr;
  QLabel* message = nullptr;
  QScrollArea* scrollArea = nullptr;
  QWidget* scrollAreaWidgetContents = nullptr;
  QVBoxLayout* verticalLayout = nullptr;
  QTextBrowser* detailText = nullptr;
  QHBoxLayout* horizontalLayout = nullptr;
  QPushButton* detailBtn = nullptr;
  QPushButton* cancelBtn = nullptr;
  QPushButton* continueBtn = nullptr;
  QPushButton* okBtn = nullptr;
};

// These dialogs as the login opens them (api/messagedialogs.h); nothing is shown before the
// application object exists. For the process.
MessageDialogs& program_message_dialogs();
