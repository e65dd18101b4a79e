/*
 * Wraps a page widget in a dialog and relays the dialog's outcome as its own signals. Every show
 * method starts with getDialog, which returns the dialog already around the page or builds one and
 * moves the page into it, so later calls find the same dialog through the page's window. Closing a
 * built dialog deletes it together with the page; the destroyed signal then clears _widget, and
 * from there on getDialog makes a new empty fallback at each call.
 */
#include "widgets/widgetcontroller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>

#include <cstdio>

#include "widgets/guihelpers.h"
#include "widgets/guiresources.h"
#include "widgets/stylesheetdialog.h"

namespace {

// One Fusion style serves every dialog shown: a widget does not own the style set on it.
QStyle* fusionStyle() {
  // Created at the first call and parented to the application, which deletes it. If the Fusion
  // style cannot be made, null is remembered and showDialog keeps the current style.
  static QStyle* style = [] {
    QStyle* made = QStyleFactory::create(QStringLiteral("Fusion"));
    if (made) made->setParent(qApp);
    return made;
  }();
  return style;
}

// The frame of a built dialog: no help button, fixed size.
void makeFixedDialog(QDialog* dialog) {
  init_gui_resources();
  dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/logo")));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // setWindowFlags hides a visible window, so this has to run before the dialog is shown.
  dialog->setWindowFlags((dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint) |
                         Qt::MSWindowsFixedSizeDialogHint);
}

}  // namespace

WidgetController::WidgetController(QWidget* widget, QObject* parent) : QObject(parent), _widget(widget) {
  if (_widget) {
    // Slots run in the order they were connected: _widget is already null when receivers of
    // widgetDestroyed ask for widget().
    connect(_widget, &QObject::destroyed, this, &WidgetController::clearWidget);
    connect(_widget, &QObject::destroyed, this, &WidgetController::widgetDestroyed);
  }
}

void WidgetController::clearWidget() { _widget = nullptr; }

void WidgetController::connectDialog(QDialog* dialog) {
  // getDialog comes through here on each call for the same dialog; the unique connection keeps one
  // acceptance from being signalled several times.
  connect(dialog, &QDialog::accepted, this, &WidgetController::accepted, Qt::UniqueConnection);
  connect(dialog, &QDialog::rejected, this, &WidgetController::rejected, Qt::UniqueConnection);
}

QDialog* WidgetController::getDialog() {
  if (!_widget) {
    std::fputs("WidgetController::getDialog() - Warning: _widget is null, creating fallback dialog\n", stdout);
    std::fflush(stdout);
    auto* fallback = new StyleSheetDialog(nullptr, {Qt::WA_DeleteOnClose});
    makeFixedDialog(fallback);
    fallback->adjustSize();
    fallback->setFixedSize(fallback->size());
    connect(fallback, &StyleSheetDialog::focusLost, this, &WidgetController::focusLost, Qt::UniqueConnection);
    connectDialog(fallback);
    return fallback;
  }
  QDialog* existing = qobject_cast<QDialog*>(_widget);
  // A page that is not a dialog itself may sit inside one, either the caller's or the one built
  // below by an earlier call. It is returned with its size and flags untouched.
  if (!existing) existing = qobject_cast<QDialog*>(_widget->window());
  if (existing) {
    connectDialog(existing);
    return existing;
  }
  auto* dialog = new StyleSheetDialog(nullptr, {Qt::WA_DeleteOnClose});
  auto* box = new QVBoxLayout(dialog);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  _widget->setParent(dialog);
  box->addWidget(_widget);
  makeFixedDialog(dialog);
  // Polishing applies the style sheet's fonts and margins. It must come before adjustSize, because
  // the size measured there is then fixed.
  dialog->ensurePolished();
  _widget->ensurePolished();
  dialog->adjustSize();
  dialog->setFixedSize(dialog->size());
  connect(dialog, &StyleSheetDialog::focusLost, this, &WidgetController::focusLost, Qt::UniqueConnection);
  connectDialog(dialog);
  return dialog;
}

void WidgetController::showDialog() {
  QDialog* dialog = getDialog();
  if (QStyle* style = fusionStyle()) dialog->setStyle(style);
  // Without a focus policy the buttons take the keyboard focus neither by click nor by Tab.
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) button->setFocusPolicy(Qt::NoFocus);
  dialog->show();
  dialog->activateWindow();
  dialog->raise();
}

void WidgetController::showModalDialog() {
  QDialog* dialog = getDialog();
  // Modality has to be set before show to take effect. Unlike exec, show returns at once, so the
  // caller learns the result from accepted or rejected.
  dialog->setModal(true);
  dialog->show();
}

void WidgetController::showAtTrayIcon(const QPoint& point) {
  QDialog* dialog = getDialog();
  connect(this, &WidgetController::focusLost, dialog, &QWidget::close, Qt::UniqueConnection);
  // Replaces all the window flags and hides the dialog if it was visible, so show must follow.
  dialog->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  dialog->activateWindow();
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  showWindow(dialog);
  showWindow(dialog->window());
  if (point.isNull()) return;

  const QList<QScreen*> screens = QGuiApplication::screens();
  if (screens.isEmpty()) return;
  QRect area = screens.first()->availableGeometry();
  for (QScreen* screen : screens)
    if (screen->geometry().contains(point)) area = screen->availableGeometry();

  const int width = dialog->width();
  const int height = dialog->height();
  dialog->move(point.x() - width / 2, point.y() - height / 2);
  const QRect placed = dialog->geometry();
  int x = placed.x();
  int y = placed.y();
  // For an available area of 1920 by 1040 at the origin, a 300 by 400 pop-up and the point (1900,
  // 1060), centring gives (1750, 860). The right edge 2049 exceeds 1919 and the bottom edge 1259
  // exceeds 1039, so the pop-up moves to (1619, 639).
  if (placed.left() < area.left())
    x = area.left();
  else if (placed.right() > area.right())
    x = area.right() - width;
  if (placed.top() < area.top())
    y = area.top();
  else if (placed.bottom() > area.bottom())
    y = area.bottom() - height;
  dialog->move(x, y);
}
