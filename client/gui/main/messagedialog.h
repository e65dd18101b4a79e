#pragma once
// A small frameless, application-modal dialog for an information, an alert or an error, with
// the buttons asked for and an optional details area. It deletes itself when closed; OK and
// Continue accept it, Cancel rejects it.
#include <QDialog>

class QLabel;
class QPushButton;
class QScrollArea;
class QTextBrowser;

class MessageDialog : public QDialog {
  Q_OBJECT

 public:
  enum Type { Info = 0, Alert = 1, Error = 2 };
  enum Buttons { Ok = 1, Cancel = 2, Continue = 4 };

  MessageDialog(int type, int buttons, const QString& text, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  void setDetails(const QString& details);

 public slots:
  void updateDetails();

 private:
  QLabel* title = nullptr;
  QLabel* message = nullptr;
  QScrollArea* scrollArea = nullptr;
  QTextBrowser* detailText = nullptr;
  QPushButton* detailBtn = nullptr;
};

// Lets the lower libraries open these dialogs.
void install_message_dialog_hooks();
