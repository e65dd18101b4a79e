#pragma once
// The pieces the settings pages' forms are built from: framed panels, labels, buttons and line
// edits carrying their object name and style classes.
#include <QString>

#include "widgets/guihelpers.h"

class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace settingforms {

// A styled, raised panel; with `borderless`, its own sheet removes the border.
QFrame* panel(const QString& name, QWidget* parent, bool borderless = false);
using styled::button;
using styled::label;
// A line edit of the "LineInput small" class.
QLineEdit* lineInput(const QString& name, const QString& placeholder, QWidget* parent);

// A page built in one panel "frame": the content column (stretched, spacing 16, margins 32 and
// 24) over a row of buttons pushed to the right ("horizontalLayout_2").
struct framed_page {
  QFrame* frame;
  QVBoxLayout* content;
  QHBoxLayout* buttons;
};
framed_page framedPage(QWidget* page, const QString& pageLayoutName, const QString& contentName, int buttonSpacing,
                       int buttonsTopMargin);

}  // namespace settingforms
