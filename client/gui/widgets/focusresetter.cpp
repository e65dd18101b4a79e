/*
 * A label that drops its own focus policy on FocusOut, which is why giveFocus sets the policy
 * again before setFocus.
 */
#include "widgets/focusresetter.h"

#include <QEvent>

FocusResetter::FocusResetter(QWidget* parent) : QLabel(parent) { installEventFilter(this); }

bool FocusResetter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == this && event->type() == QEvent::FocusOut) setFocusPolicy(Qt::NoFocus);
  return false;
}

void giveFocus(QWidget* widget) {
  if (!widget) return;
  widget->setFocusPolicy(Qt::StrongFocus);
  widget->setFocus(Qt::OtherFocusReason);
}
