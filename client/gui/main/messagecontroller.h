#pragma once
// A message dialog asked for from any thread: the controller moves itself to the GUI thread,
// builds and shows its dialog there when `display` is emitted, and reports the result through
// `finished` (1 accepted, 0 rejected or closed). Deleting it removes a dialog still open.
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

class MessageDialog;

class MessageController : public QObject {
  Q_OBJECT

 public:
  // `type` and `buttons` as MessageDialog takes them; empty details: none.
  MessageController(int type, int buttons, const QString& text, const QString& details = QString());

  // The dialog once shown, null before and after.
  MessageDialog* shownDialog() const { return dialog; }

 signals:
  void display();
  void finished(int result);

 public slots:
  void displayDialog();

 private:
  QPointer<MessageDialog> dialog;
  std::int8_t type;
  int buttons;
  QString text;
  QString details;
  bool displayed = false;
};
