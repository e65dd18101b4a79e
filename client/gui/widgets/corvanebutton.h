#pragma once
// A button drawn only by the style sheet: an image label and a text label in one of five
// arrangements. It is a plain widget, so the native look never shows; while pressed it sets
// the dynamic property "bouton_pressed" to "true" for the sheet's selectors. It clicks on a
// left-button release (wherever the pointer is then) and on Return, Enter or Space.
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

class QGridLayout;
class QHBoxLayout;
class QLabel;

class CorvaneButton : public QWidget {
  Q_OBJECT

 public:
  enum Arrangement { ImageBeforeText = 0, TextBeforeImage = 1, ImageAboveText = 2, ImageOnly = 3, TextOnly = 4 };

  // A zero dimension of a size means no limit in that dimension. An empty image path gives a
  // text-only button, whatever the arrangement.
  CorvaneButton(QWidget* parent, const QString& name, const QString& imagePath, const QSize& minimumSize,
                const QSize& maximumSize, bool pressFeedback, int arrangement);

  // Sets the label's text; with fit, shrinks its font until the text fits the maximum size.
  // Nothing for an image-only button.
  void setText(const QString& text, bool fit);
  QString text() const;
  void setEnabled(bool enabled);
  // Only with press feedback: updates "bouton_pressed" and re-polishes at once.
  void setPressed(bool pressed);

  int arrangement() const { return arrange; }
  QLabel* textLabel() const { return textLbl; }
  QLabel* imageLabel() const { return imageLbl; }

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  static bool isClickKey(int key);

  bool horizontal = true;
  QHBoxLayout* boxLayout = nullptr;
  QGridLayout* gridLayout = nullptr;
  QLabel* textLbl = nullptr;
  QLabel* imageLbl = nullptr;
  bool pressFeedback = false;
  QSize minimumSz;
  QSize maximumSz;
  int arrange = TextOnly;
  QPixmap image;
};
