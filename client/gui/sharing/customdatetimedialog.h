#pragma once
// The modal dialog in which the user picks an expiration day and hour. Nothing is preset: the
// calendar opens on today and the hour on 00:00.
#include <QDateTime>
#include <QDialog>

class QCalendarWidget;
class QPushButton;
class QSpinBox;

class CustomDateTimeDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CustomDateTimeDialog(QWidget* parent = nullptr);

  // The selected day at hour:minute:00.000, local time.
  QDateTime dateTime() const;

  QCalendarWidget* calendarWidget() const { return calendar; }
  QSpinBox* hourBox() const { return hourSpinBox; }
  QSpinBox* minuteBox() const { return minuteSpinBox; }
  QPushButton* validateButton() const { return okButton; }
  QPushButton* closeButton() const { return cancelButton; }

 public slots:
  void onAccept();

 private:
  QCalendarWidget* calendar;
  QSpinBox* hourSpinBox;
  QSpinBox* minuteSpinBox;
  QPushButton* okButton;
  QPushButton* cancelButton;
};
