#pragma once
// Small helpers the windows share: font fitting, window raising, the drop shadow, the line
// edits' context menu and the handler of Qt's own messages. GUI thread only.
#include <QList>
#include <QString>

class QGraphicsDropShadowEffect;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QWidget;

// Shrink the widget's font, a point at a time down to 1, until the one-line bounding height
// (or width) of the text is below the limit: the widget's height (width) or the size given,
// minus the margin. The widget's text is left alone; its font changes only when the text did
// not fit.
void fitFontToHeight(const QString& text, QWidget* widget, int margin);
void fitFontToHeight(const QString& text, int availableHeight, QWidget* widget, int margin);
void fitFontToWidth(const QString& text, QWidget* widget, int margin);
void fitFontToWidth(const QString& text, int availableWidth, QWidget* widget, int margin);

// Gives every widget of the list the font of the one with the smallest point size (the
// earliest one on a tie).
void uniformFontSize(const QList<QWidget*>& widgets);

// Shows the window normally and brings it in front of other applications' windows without
// leaving it always on top (a window manager may refuse).
void bringWindowToFront(QWidget* widget);
// showNormal, activateWindow, raise.
void showWindow(QWidget* widget);

// A new drop shadow without parent; whoever installs it with setGraphicsEffect owns it.
QGraphicsDropShadowEffect* makeDropShadow(int xOffset, int yOffset, int blurRadius, int red, int green,
                                          int blue, int alpha);

// The program's context menu of a line edit (undo, redo, cut, copy, paste, select all), with
// translated texts; it deletes itself when closed. Null for a null edit.
QMenu* makePopupMenu(QLineEdit* edit);

// With true, Qt's default message handler; with false, a handler that drops Qt's messages and
// aborts on a fatal one. The program installs the silent one; test binaries keep the default.
void setQtMessageHandler(bool restoreDefault);

// Labels and buttons of the forms: their object name and style classes ("class" property) set.
namespace styled {
QLabel* label(const QString& name, const char* cssClass, const QString& text, QWidget* parent);
QPushButton* button(const QString& name, const char* cssClass, const QString& text, QWidget* parent);
}  // namespace styled
