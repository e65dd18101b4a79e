#include "sharing/togglebutton.h"

#include <QPropertyAnimation>

ToggleButton::ToggleButton(QWidget* parent) : QPushButton(parent), knob(new QWidget(this)) {
  setCheckable(true);
  setStyleSheet(QStringLiteral(
      "QPushButton {    background-color: #E3E3E3;    border-radius: 11px;    min-width: 40px;    max-width: 40px;"
      "    min-height: 22px;    max-height: 22px;    border: none;}QPushButton:checked {    background-color: #185AB4;}"
      "QPushButton:disabled {    background-color: #F5F5F5;}QPushButton:disabled:checked {    background-color: "
      "#185AB4;}"));
  // The knob paints its own background: a plain child widget would take the style sheet's
  // background only with this attribute.
  knob->setAttribute(Qt::WA_StyledBackground, true);
  knob->setStyleSheet(QStringLiteral(
      "QWidget {    background-color: white;    border-radius: 7px;    width: 14px;    height: 14px;}"));
  knob->setFixedSize(14, 14);
  connect(this, &QPushButton::toggled, this, &ToggleButton::onToggled);
  onToggled(isChecked());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QPoint ToggleButton::knobPlace(bool checked) const {
  return checked ? QPoint(width() - knob->width() - 4, 4) : QPoint(4, 4);
}

void ToggleButton::onToggled(bool checked) {
  // Each animation deletes itself at its end; one started during another runs from where the
  // knob is, and the later one ends last.
  auto* animation = new QPropertyAnimation(knob, "pos");
  animation->setDuration(kAnimationMs);
  animation->setStartValue(knob->pos());
  animation->setEndValue(knobPlace(checked));
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToggleButton::paintEvent(QPaintEvent* event) {
  QPushButton::paintEvent(event);
  knob->raise();
}

void ToggleButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  onToggled(isChecked());
}
