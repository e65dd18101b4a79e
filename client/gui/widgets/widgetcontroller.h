#pragma once
// The controller base of the newer windows: it holds one page widget and shows it, either in
// a fixed-size styled dialog built around it or as a borderless pop-up beside the tray icon.
// Controller and page talk only through signals and slots.
#include <QObject>
#include <QPoint>

class QDialog;
class QWidget;

class WidgetController : public QObject {
  Q_OBJECT

 public:
  // The page is not owned: its dialog (deleted on close) or its Qt parent deletes it.
  explicit WidgetController(QWidget* widget, QObject* parent = nullptr);

  QWidget* widget() const { return _widget; }

  // The dialog that shows the page, built on first use. Without a page (gone or never
  // given), an empty fallback dialog that is not remembered.
  QDialog* getDialog();
  // As a normal window, activated and raised.
  void showDialog();
  void showModalDialog();
  // As a borderless pop-up centred on the point (the tray icon), kept inside the available
  // area of the point's screen and closed when it loses the focus. The point (0, 0) leaves
  // the pop-up where it is.
  void showAtTrayIcon(const QPoint& point);

 signals:
  void widgetDestroyed();
  void focusLost();
  void accepted();
  void rejected();

 public slots:
  void clearWidget();

 private:
  void connectDialog(QDialog* dialog);

  QWidget* _widget = nullptr;
};
