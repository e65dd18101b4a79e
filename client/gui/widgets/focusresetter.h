#pragma once
// Dialogs open without a field holding the keyboard focus: an invisible label takes the focus
// when the dialog appears (giveFocus), so no line edit shows a cursor or loses its placeholder,
// and gives it up for good once the user clicks a field or presses Tab: the tab chain never
// comes back to it until the next giveFocus.
#include <QLabel>

class FocusResetter : public QLabel {
  Q_OBJECT

 public:
  // Empty, a child of the parent, filtering its own events. The dialog gives it an empty
  // geometry so that it is never seen.
  explicit FocusResetter(QWidget* parent);

  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Makes the widget focusable again and gives it the focus.
void giveFocus(QWidget* widget);
