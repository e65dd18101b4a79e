/*
 * Keeps one style sheet path and text for the whole process, filled by loadGlobalStyleSheet or by
 * the first dialog built; later dialogs apply the stored text without reading the file. A reload
 * by key or by drop updates this shared copy but restyles only the dialog that received the event.
 * Separately, screen changes and unexpected resizes go through requestRefit to a single-shot
 * timer, and refitToScreen restarts that timer until the frame stays still, then resizes the
 * dialog.
 */
#include "widgets/stylesheetdialog.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLayout>
#include <QMimeData>
#include <QPainter>
#include <QStyleOption>
#include <QUrl>
#include <QScreen>
#include <QWindow>

#include "widgets/guiresources.h"

QString StyleSheetDialog::styleSheetPath;
QString StyleSheetDialog::styleSheetText;

namespace {

const char* const kGlobalSheet = ":/style/global";

// A dropped sheet is read only from a local file named like one.
QString droppedSheet(const QMimeData* mime) {
  // The first matching file wins. An empty result means there is none, which both drag handlers
  // test for.
  if (!mime) return {};
  for (const QUrl& url : mime->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (path.endsWith(QLatin1String(".qss"), Qt::CaseInsensitive) ||
        path.endsWith(QLatin1String(".css"), Qt::CaseInsensitive))
      return path;
  }
  return {};
}

}  // namespace

StyleSheetDialog::StyleSheetDialog(QWidget* parent, const QList<Qt::WidgetAttribute>& attributes,
                                   Qt::WindowFlags flags)
    : QDialog(parent, flags) {
  setAcceptDrops(true);
  // Null means that no sheet has been read yet. A failed read leaves it null, so the next dialog
  // tries again.
  if (styleSheetText.isNull()) {
    styleSheetPath = QString::fromLatin1(kGlobalSheet);
    reloadStyleSheet();
  } else {
    setStyleSheet(styleSheetText);
  }
  for (Qt::WidgetAttribute attribute : attributes) setAttribute(attribute, true);
  refitTimer.setObjectName(QStringLiteral("refitTimer"));
  refitTimer.setSingleShot(true);
  refitTimer.setInterval(refitDelayMs);
  connect(&refitTimer, &QTimer::timeout, this, &StyleSheetDialog::refitToScreen);
}

void StyleSheetDialog::loadGlobalStyleSheet() {
  init_gui_resources();
  styleSheetPath = QString::fromLatin1(kGlobalSheet);
  QFile file(styleSheetPath);
  if (!file.open(QIODevice::ReadOnly)) return;
  styleSheetText = QString::fromUtf8(file.readAll());
  // Appended so that rules already set on the application survive; a second call would add the
  // sheet twice.
  qApp->setStyleSheet(qApp->styleSheet() + styleSheetText);
}

void StyleSheetDialog::reloadStyleSheet() {
  init_gui_resources();
  QFile file(styleSheetPath);
  if (!file.open(QIODevice::ReadOnly)) return;
  styleSheetText = QString::fromUtf8(file.readAll());
  setStyleSheet(styleSheetText);
  repaint();
}

void StyleSheetDialog::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5 || (event->key() == Qt::Key_R && (event->modifiers() & Qt::ControlModifier)))
    reloadStyleSheet();
  // Every other release is consumed.
}

void StyleSheetDialog::paintEvent(QPaintEvent*) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  // Drawing PE_Widget through the style is what makes the sheet's background and border rules show
  // on a QWidget subclass.
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

bool StyleSheetDialog::isFixedSize() const {
  return maximumSize() == minimumSize() && minimumSize().isValid();
}

// Starting a running timer restarts it, so a burst of requests ends in one refit, counted from the
// last of them.
void StyleSheetDialog::requestRefit() {
  refitPending = true;
  if (inSizeMove) return;
  lastFrameGeometry = frameGeometry();
  refitTimer.start();
}

void StyleSheetDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A fixed dialog can still be given another size from outside, by the window manager for
  // example; that is the case caught here.
  if (isFixedSize() && event->size() != minimumSize()) requestRefit();
}

void StyleSheetDialog::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedSheet(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void StyleSheetDialog::dropEvent(QDropEvent* event) {
  const QString path = droppedSheet(event->mimeData());
  if (path.isEmpty()) return;
  styleSheetPath = path;
  reloadStyleSheet();
}

void StyleSheetDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The native window does not exist yet in the constructor, so the connection waits for the first
  // show; the flag keeps later shows from connecting again.
  if (!screenHooked && windowHandle()) {
    connect(windowHandle(), &QWindow::screenChanged, this, &StyleSheetDialog::onScreenChanged);
    screenHooked = true;
  }
}

void StyleSheetDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // ActivationChange arrives on gaining the activation too, hence the second test.
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) emit focusLost();
}

void StyleSheetDialog::onScreenChanged() { requestRefit(); }

void StyleSheetDialog::refitToScreen() {
  if (inSizeMove) return;
  if (frameGeometry() != lastFrameGeometry) {
    // Still moving: wait for the geometry to stay put.
    lastFrameGeometry = frameGeometry();
    refitTimer.start();
    return;
  }
  refitPending = false;
  const QSize wanted = layout() ? layout()->totalSizeHint() : sizeHint();
  const QList<QWidget*> descendants = findChildren<QWidget*>();
  if (wanted != size()) {
    const QPoint position = pos();
    const bool fixed = isFixedSize();
    // The fixed limits must be lifted first or adjustSize could not change the size. While they
    // are lifted isFixedSize() is false, so the resize made here does not request another refit.
    if (fixed) {
      setMinimumSize(0, 0);
      setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    // Drops the layout's cached size hints, so that adjustSize works from the current ones.
    if (layout()) layout()->invalidate();
    adjustSize();
    if (fixed) setFixedSize(size());
    move(position);
  }
  // Repainted even when the size already fitted, since the new screen may render differently.
  for (QWidget* w : descendants) w->update();
  update();
}
