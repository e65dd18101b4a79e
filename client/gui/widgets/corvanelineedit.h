#pragma once
// A line edit drawn only by the style sheet (through a style of its own that paints no native
// frame) and showing the program's context menu instead of Qt's.
#include <QLineEdit>

class FakeStyle;

class CorvaneLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit CorvaneLineEdit(QWidget* parent = nullptr);
  ~CorvaneLineEdit() override;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // A widget does not own the style set on it: the edit does.
  FakeStyle* fakeStyle = nullptr;
};
