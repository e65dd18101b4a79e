#pragma once
// One notice: its icon, title and message, and the product name.
#include <QString>

#include "widgets/customwidget.h"

class QGridLayout;
class QLabel;

class SimpleNotificationWidget : public CustomWidget {
  Q_OBJECT

 public:
  // An empty icon path keeps the product logo; one that cannot be read leaves no picture.
  SimpleNotificationWidget(const QString& title, const QString& message, const QString& iconPath);

  QString titleText() const;
  QString messageText() const;
  // The picture shown (the logo unless another was given), for the desktop's notification service.
  QImage picture() const;

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QGridLayout* gridLayout_2 = nullptr;
  QLabel* icon = nullptr;
  QLabel* title = nullptr;
  QLabel* message = nullptr;
  QLabel* label = nullptr;
};
