/*
 * Stand-alone helpers that adjust a widget they are given or build a new one for the caller. The
 * fitting functions all end in fit_font, which takes a pixel limit and a function that picks the
 * height or the width out of the text's bounding rectangle. The menu reads the state of its line
 * edit while it is built and acts on it through the edit's own slots.
 */
#include "widgets/guihelpers.h"

#include <QAction>
#include <QClipboard>
#include <QFontMetrics>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <functional>

#include "runtime/translations.h"
#include "widgets/appfonts.h"

namespace {

// The size the fitting shrinks: points, or pixels for a font given in pixels.
int font_size(const QFont& font) { return font.pointSize() > 0 ? font.pointSize() : font.pixelSize(); }

// Writes the size back in the unit font_size read, since a QFont holds either a point size or a
// pixel size and setting one discards the other.
void set_font_size(QFont& font, int size) {
  if (font.pointSize() > 0)
    font.setPointSize(size);
  else
    font.setPixelSize(size);
}

// Steps the size down until the text measures strictly less than the limit. A widget 30 high with
// a margin of 4 gives a limit of 26: a text measuring 26 is shrunk, one measuring 25 is left
// alone. The stop at size 1 ends the loop even when the limit is zero or negative and can never be
// met.
void fit_font(const QString& text, int limit, QWidget* widget, const std::function<int(const QRect&)>& measure) {
  if (!widget) return;
  QFont copy = widget->font();
  int size = font_size(copy);
  int measured = measure(QFontMetrics(widget->font()).boundingRect(text));
  while (measured >= limit && size > 1) {
    --size;
    set_font_size(copy, size);
    widget->setFont(copy);
    // Measured with the font read back from the widget, not with the copy, so the result reflects
    // what the widget really uses after setFont.
    measured = measure(QFontMetrics(widget->font()).boundingRect(text));
  }
}

int height_of(const QRect& r) { return r.height(); }
int width_of(const QRect& r) { return r.width(); }

void silent_handler(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type == QtFatalMsg) std::abort();
}

}  // namespace

void fitFontToHeight(const QString& text, QWidget* widget, int margin) {
  // The null test is needed here because the height is read before fit_font can make its own.
  if (widget) fit_font(text, widget->height() - margin, widget, height_of);
}

void fitFontToHeight(const QString& text, int availableHeight, QWidget* widget, int margin) {
  fit_font(text, availableHeight - margin, widget, height_of);
}

void fitFontToWidth(const QString& text, QWidget* widget, int margin) {
  if (widget) fit_font(text, widget->width() - margin, widget, width_of);
}

void fitFontToWidth(const QString& text, int availableWidth, QWidget* widget, int margin) {
  fit_font(text, availableWidth - margin, widget, width_of);
}

// The whole font is copied, family and weight included: with point sizes 12, 9 and 9, the second
// widget's font goes to all three. The list must not hold null pointers.
void uniformFontSize(const QList<QWidget*>& widgets) {
  if (widgets.isEmpty()) return;
  QFont held = widgets.first()->font();
  for (QWidget* w : widgets)
    if (w->font().pointSize() < held.pointSize()) held = w->font();
  for (QWidget* w : widgets) w->setFont(held);
}

void bringWindowToFront(QWidget* widget) {
  if (!widget) return;
  QWidget* window = widget->window();
  // The stay-on-top hint is flipped on the native window, which keeps it mapped; flipping the
  // widget's own flags would hide it.
  window->winId();
  // Reading the window id has created the native window; before that windowHandle() would return
  // null.
  QWindow* handle = window->windowHandle();
  if (handle) handle->setFlag(Qt::WindowStaysOnTopHint, true);
  window->showNormal();
  // Put back from the widget's own flags, so a window that was created to stay on top still does.
  if (handle) handle->setFlag(Qt::WindowStaysOnTopHint, window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  window->activateWindow();
  window->raise();
}

void showWindow(QWidget* widget) {
  if (!widget) return;
  widget->showNormal();
  widget->activateWindow();
  widget->raise();
}

QGraphicsDropShadowEffect* makeDropShadow(int xOffset, int yOffset, int blurRadius, int red, int green, int blue,
                                          int alpha) {
  auto* effect = new QGraphicsDropShadowEffect();
  effect->setOffset(xOffset, yOffset);
  effect->setBlurRadius(blurRadius);
  effect->setColor(QColor(red, green, blue, alpha));
  return effect;
}

// The enabled states are computed once, here, so a menu has to be built anew for each time it is
// shown. The edit is the menu's parent and deletes it if it was never closed.
QMenu* makePopupMenu(QLineEdit* edit) {
  if (!edit) return nullptr;
  auto* menu = new QMenu(edit);
  menu->setObjectName(QStringLiteral("CorvanePopupMenu"));
  menu->setFont(appfonts::font0());
  const bool editable = !edit->isReadOnly();
  // In the password echo modes cut and copy stay disabled even with a selection.
  const bool plainSelection = edit->hasSelectedText() && edit->echoMode() == QLineEdit::Normal;

  auto add = [&](const char* key, QKeySequence::StandardKey shortcut, bool enabled, auto slot) {
    // The shortcut is only shown: the edit binds its own.
    const QString label = translate_key(QString::fromLatin1(key)) + QLatin1Char('\t') +
                          QKeySequence(shortcut).toString(QKeySequence::PortableText);
    QAction* action = menu->addAction(label);
    action->setEnabled(enabled);
    QObject::connect(action, &QAction::triggered, edit, slot);
  };
  if (editable) {
    add("CV_GUI_POPUP_MENU_UNDO", QKeySequence::Undo, edit->isUndoAvailable(), &QLineEdit::undo);
    add("CV_GUI_POPUP_MENU_REDO", QKeySequence::Redo, edit->isRedoAvailable(), &QLineEdit::redo);
    menu->addSeparator();
    add("CV_GUI_POPUP_MENU_CUT", QKeySequence::Cut, plainSelection, &QLineEdit::cut);
  }
  add("CV_GUI_POPUP_MENU_COPY", QKeySequence::Copy, plainSelection, &QLineEdit::copy);
  if (editable) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // A clipboard that holds something other than text, such as a picture, gives an empty text and
    // leaves paste disabled.
    add("CV_GUI_POPUP_MENU_PASTE", QKeySequence::Paste, clipboard && !clipboard->text().isEmpty(), &QLineEdit::paste);
  }
  menu->addSeparator();
  add("CV_GUI_POPUP_MENU_SELECT_ALL", QKeySequence::SelectAll, !edit->text().isEmpty(), &QLineEdit::selectAll);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  return menu;
}

void setQtMessageHandler(bool restoreDefault) {
  // Passing null makes Qt return to its own handler.
  qInstallMessageHandler(restoreDefault ? nullptr : silent_handler);
}

namespace styled {

QLabel* label(const QString& name, const char* cssClass, const QString& text, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setObjectName(name);
  // Set before the widget is first polished, so style sheet rules that select on the property
  // match without a repolish.
  made->setProperty("class", QString::fromLatin1(cssClass));
  return made;
}

QPushButton* button(const QString& name, const char* cssClass, const QString& text, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  made->setObjectName(name);
  made->setProperty("class", QString::fromLatin1(cssClass));
  return made;
}

}  // namespace styled
