#pragma once
// The page widget base of the newer windows: its show, hide and close events become signals.
#include <QWidget>

class CustomWidget : public QWidget {
  Q_OBJECT

 public:
  explicit CustomWidget(QWidget* parent = nullptr) : QWidget(parent) {}

 signals:
  void displayed();
  void hidden();
  void closed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};
