/*
 * Each handler emits its signal first and then passes the event on to QWidget.
 */
#include "widgets/customwidget.h"

void CustomWidget::showEvent(QShowEvent* event) {
  emit displayed();
  QWidget::showEvent(event);
}

void CustomWidget::hideEvent(QHideEvent* event) {
  emit hidden();
  QWidget::hideEvent(event);
}

void CustomWidget::closeEvent(QCloseEvent* event) {
  emit closed();
  QWidget::closeEvent(event);
}
