/*
 * Builds a calendar form whose widgets hold the choice themselves; no second copy is kept. The OK
 * button ends the dialog through onAccept and the X button through reject, so a caller learns the
 * outcome from the dialog's result and then asks dateTime(), which puts the value together on
 * demand. Texts and style are fetched once, in the constructor, so a change of language shows only
 * in a dialog built afterwards.
 */
#include "sharing/customdatetimedialog.h"

#include <QCalendarWidget>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "runtime/translations.h"
#include "widgets/guiresources.h"

CustomDateTimeDialog::CustomDateTimeDialog(QWidget* parent)
    : QDialog(parent),
      calendar(new QCalendarWidget(this)),
      hourSpinBox(new QSpinBox(this)),
      minuteSpinBox(new QSpinBox(this)),
      okButton(new QPushButton(this)),
      cancelButton(new QPushButton(this)) {
  init_gui_resources();
  setWindowIcon(QIcon(QStringLiteral(":/icons/calendrier")));
  setWindowTitle(translate_key(QStringLiteral("CVV2_CALENDAR_TITLE")));
  // Month and day names in the program's language, not the system's.
  calendar->setLocale(program_locale());

  auto* hourLabel = new QLabel(translate_key(QStringLiteral("CVV2_CALENDAR_HOUR")), this);
  // This bound and the one for minutes let dateTime() build its QTime unchecked: hour 24 or minute
  // 60 would make it invalid.
  hourSpinBox->setRange(0, 23);
  auto* minuteLabel = new QLabel(translate_key(QStringLiteral("CVV2_CALENDAR_MINUTE")), this);
  minuteSpinBox->setRange(0, 59);

  okButton->setText(translate_key(QStringLiteral("CVV2_CALENDAR_VALIDATE")));
  okButton->setObjectName(QStringLiteral("okButton"));
  okButton->setMinimumSize(150, 40);
  okButton->setMaximumSize(200, 50);
  cancelButton->setText(QStringLiteral("X"));
  cancelButton->setObjectName(QStringLiteral("cancelButton"));
  cancelButton->setMinimumSize(50, 40);
  cancelButton->setMaximumSize(80, 50);

  QFile sheet(QStringLiteral(":/style/calendar"));
  // If the sheet can't be opened, the dialog keeps its inherited look and works the same.
  if (sheet.open(QIODevice::ReadOnly | QIODevice::Text)) setStyleSheet(QString::fromUtf8(sheet.readAll()));

  connect(okButton, &QPushButton::clicked, this, &CustomDateTimeDialog::onAccept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(calendar);
  auto* time = new QHBoxLayout();
  time->addWidget(hourLabel);
  time->addWidget(hourSpinBox);
  time->addWidget(minuteLabel);
  time->addWidget(minuteSpinBox);
  layout->addLayout(time);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addWidget(okButton, 2);
  buttons->addWidget(cancelButton, 1);
  layout->addLayout(buttons);
}

// Reads the widgets at the moment of the call, so it still answers after the dialog has closed, as
// long as the object lives. With 14 and 30 in the boxes the result is 14:30:00.000 on the selected
// day.
QDateTime CustomDateTimeDialog::dateTime() const {
  return QDateTime(calendar->selectedDate(), QTime(hourSpinBox->value(), minuteSpinBox->value(), 0, 0), Qt::LocalTime);
}

void CustomDateTimeDialog::onAccept() { accept(); }
