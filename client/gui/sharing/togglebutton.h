#pragma once
// The on/off switch of the sharing pages: a pill whose white knob slides to the side of its
// state. Everything else is the push button's own (checked state, toggled, enabled).
#include <QPushButton>

class ToggleButton : public QPushButton {
  Q_OBJECT

 public:
  explicit ToggleButton(QWidget* parent = nullptr);

  QWidget* knobWidget() const { return knob; }
  // Where the knob rests for a state at the current size.
  QPoint knobPlace(bool checked) const;

  static constexpr int kAnimationMs = 200;

 public slots:
  void onToggled(bool checked);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* knob;
};
