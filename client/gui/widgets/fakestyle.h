#pragma once
// A style that draws nothing of its own: frames, panels, focus rectangles and controls of the
// platform style are left out, so a widget that uses it shows only what the style sheet draws
// for it and what it paints itself (a line edit's text, selection and cursor). Metrics, hints
// and sub-element rectangles stay those of the application's style.
#include <QProxyStyle>

class FakeStyle : public QProxyStyle {
  Q_OBJECT

 public:
  // Over the application's style. A form makes one per widget; the widget does not own it.
  FakeStyle() = default;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                          const QWidget* widget = nullptr) const override;
};
