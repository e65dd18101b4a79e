#pragma once
// The pieces the settings pages' forms are built from: framed panels, labels, buttons and line
// edits carrying their object name and style classes.
#include <QString>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace settingforms {

// A styled, raised panel; with `borderless`, its own sheet removes the border.
QFrame* panel(const QString& name, QWidget* parent, bool borderless = false);
QLabel* label(const QString& name, const char* cssClass, const QString& text, QWidget* parent);
QPushButton* button(const QString& name, const char* cssClass, const QString& text, QWidget* parent);
// A line edit of the "LineInput small" class.
QLineEdit* lineInput(const QString& name, const QString& placeholder, QWidget* parent);

}  // namespace settingforms
