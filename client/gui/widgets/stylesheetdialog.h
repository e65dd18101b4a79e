#pragma once
// The dialog base of the newer windows: it carries the program's global style sheet, paints
// its background through it, lets a developer reload the sheet (F5, Ctrl+R) or replace it by
// dropping a ".qss" or ".css" file, reports losing the activation, and refits itself to its
// content once its geometry stays still after a screen change or an overridden fixed size.
#include <QDialog>
#include <QList>
#include <QRect>
#include <QTimer>

class StyleSheetDialog : public QDialog {
  Q_OBJECT

 public:
  // The window flags are the caller's: the base adds none.
  explicit StyleSheetDialog(QWidget* parent = nullptr, const QList<Qt::WidgetAttribute>& attributes = {},
                            Qt::WindowFlags flags = {});

  // Appends the global style sheet to the application's, before any window exists. A sheet
  // that cannot be read changes nothing.
  static void loadGlobalStyleSheet();
  // Reads the current style sheet file again and applies it to this dialog at once.
  void reloadStyleSheet();

  // The file the dialogs take their style sheet from: the global one or the last dropped.
  static QString styleSheetFile() { return styleSheetPath; }

  // How long the geometry must stay still before a refit.
  static constexpr int refitDelayMs = 200;

 signals:
  void focusLost();

 public slots:
  void onScreenChanged();
  void refitToScreen();

 protected:
  void keyReleaseEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool isFixedSize() const;
  void requestRefit();

  bool screenHooked = false;
  // Set while the user moves or resizes the window. X11 reports no such loop to the client,
  // so it stays false here and the refit relies on still geometry alone.
  bool inSizeMove = false;
  bool refitPending = false;
  QTimer refitTimer{this};
  QRect lastFrameGeometry;

  static QString styleSheetPath;
  static QString styleSheetText;
};
