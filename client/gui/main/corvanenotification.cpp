/*
 * Shows one small frameless message card that fades in, stays a while and fades out. Showing and
 * hiding both pass through setVisible, which places the window and starts the animation timer;
 * animationEffect then moves the opacity tick by tick. The end of the fade-in starts the hide
 * timer, whose timeout asks for the fade-out, and the real hide comes only when that fade is over.
 * The caller sets the anchor before showing and reads placementFailed afterwards, since a card
 * without room stays hidden. Mouse events pause, restart or shorten the wait, depending on the
 * kind.
 */
#include "main/corvanenotification.h"

#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>

#include "engineclock.h"
#include "runtime/genericcontainer.h"
#include "runtime/msgdispatch.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "store/configurationmanager.h"
#include "widgets/appfonts.h"
#include "widgets/guihelpers.h"

namespace {

// The dark card and its texts; the window around it stays transparent (its margin holds the
// shadow), whatever the global style sheet gives plain widgets.
const char kBackgroundStyle[] =
    "QWidget#NotificationTransparentBlackBackground { background-color : rgba(35,31,32, 210); }"
    "QWidget#NotificationTransparentBlackBackground QLabel,"
    "QWidget#NotificationTransparentBlackBackground QPushButton"
    " { color: #FFFFFF; background: transparent; border: none; }";

QString message(const char* key) { return translate_key(QLatin1String(key)); }

// Plain replacement of every "%s": the argument is never read as a placeholder again.
QString filled(const char* key, const QString& arg) {
  QString text = message(key);
  // A text that equals its key counts as untranslated and is returned without the argument.
  if (text == QLatin1String(key)) return text;
  return text.replace(QLatin1String("%s"), arg);
}

QScreen* screenOf(const QWidget* w) {
  // The window handle is null until the native window exists, so a toast without one is placed on
  // the primary screen. That one is null too when there is no screen, which place() checks.
  if (w->windowHandle() && w->windowHandle()->screen()) return w->windowHandle()->screen();
  return QGuiApplication::primaryScreen();
}

}  // namespace

CorvaneNotification::CorvaneNotification(const std::string& textIn, int kind, int hideChoices, QWidget* parent)
    : QDialog(parent),
      kind_(kind),
      path(textIn),
      withHideChoices(hideChoices != 0),
      animationTimer(new QTimer()),
      hideTimer(new QTimer()) {
  // Must come first: it creates the label and the close button used below. The text is set before
  // adjustSize because place() computes the position from the resulting height.
  setupUi();
  hideTimer->setSingleShot(true);  // one end per display time, even while the fade-out runs
  text->setText(kindText());
  adjustSize();
  connect(animationTimer, &QTimer::timeout, this, &CorvaneNotification::animationEffect, Qt::DirectConnection);
  connect(hideTimer, &QTimer::timeout, this, &CorvaneNotification::hideEffect, Qt::DirectConnection);
  connect(closeButton, &QPushButton::clicked, this, &CorvaneNotification::hideEffect, Qt::DirectConnection);
}

CorvaneNotification::~CorvaneNotification() {
  // The timers were created without a parent, so nothing else deletes them.
  delete animationTimer;
  delete hideTimer;
}

void CorvaneNotification::setupUi() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("CorvaneNotification"));
  setWindowTitle(QStringLiteral("CorvaneNotification"));
  resize(430, 16);
  setStyleSheet(QStringLiteral("QDialog#CorvaneNotification { background: transparent; }"));

  outerLayout = new QVBoxLayout(this);
  outerLayout->setContentsMargins(10, 10, 10, 10);
  background = new QWidget(this);
  background->setObjectName(QStringLiteral("NotificationTransparentBlackBackground"));
  background->setAttribute(Qt::WA_StyledBackground);
  background->setGraphicsEffect(makeDropShadow(0, 0, 10, 0, 0, 0, 170));
  outerLayout->addWidget(background);

  gridLayout = new QGridLayout(background);
  gridLayout->setContentsMargins(7, 5, 6, withHideChoices ? 5 : 12);
  gridLayout->setVerticalSpacing(1);
  gridLayout->setHorizontalSpacing(6);

  titleIcon = new QLabel(background);
  titleIcon->setObjectName(QStringLiteral("NotificationTitleIcon"));
  titleIcon->setFixedSize(26, 26);
  titleIcon->setPixmap(QIcon(QStringLiteral(":/icons/logo")).pixmap(26, 26));
  titleIcon->setScaledContents(true);
  gridLayout->addWidget(titleIcon, 0, 0, Qt::AlignTop);

  QFont bold = appfonts::font1();
  bold.setWeight(75);
  title = new QLabel(QStringLiteral("Corvane"), background);
  title->setObjectName(QStringLiteral("NotificationTitle"));
  title->setFont(bold);
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title->setMinimumSize(10, 26);
  title->setMaximumSize(340, 26);
  gridLayout->addWidget(title, 0, 1, 1, 2, Qt::AlignTop);

  closeButton = new QPushButton(background);
  closeButton->setObjectName(QStringLiteral("NotificationCloseButton"));
  closeButton->setIcon(QIcon(QStringLiteral(":/icons/close-light")));
  closeButton->setIconSize(QSize(15, 15));
  closeButton->setFlat(true);
  closeButton->setFixedSize(20, 20);
  closeButton->setFocusPolicy(Qt::NoFocus);
  gridLayout->addWidget(closeButton, 0, 3, Qt::AlignRight | Qt::AlignTop);

  text = new QLabel(background);
  text->setObjectName(QStringLiteral("NotificationText"));
  text->setFont(appfonts::font1());
  text->setTextFormat(Qt::PlainText);  // file names and engine texts are data, never markup
  text->setWordWrap(true);
  text->setMinimumSize(340, 30);
  text->setMaximumSize(340, 5000);
  gridLayout->addWidget(text, 1, 1, 1, 2);

  if (withHideChoices) {
    choicesRow = new QHBoxLayout();
    choicesRow->setSpacing(8);
    QFont small = appfonts::font1();
    small.setUnderline(true);
    small.setPointSize(9);
    auto makeChoice = [&](const char* name, const char* key, bool shown) {
      auto* b = new QPushButton(message(key), background);
      b->setObjectName(QLatin1String(name));
      b->setGeometry(0, 0, 85, 15);
      b->setFont(small);
      b->setFlat(true);
      b->setFocusPolicy(Qt::NoFocus);
      b->setCursor(Qt::PointingHandCursor);
      // A child hidden explicitly stays hidden when the toast itself is shown, so the three
      // durations wait for hide_button_clicked.
      b->setVisible(shown);
      choicesRow->addWidget(b);
      return b;
    };
    hideText = makeChoice("NotificationHideText", "CV_GUI_HIDE_NOTIFICATION", true);
    hideOneHour = makeChoice("NotificationHideOneHour", "CV_GUI_HIDE_NOTIF_ONE_HOUR", false);
    hideFourHours = makeChoice("NotificationHideFourHours", "CV_GUI_HIDE_NOTIF_FOURS_HOURS", false);
    hideForever = makeChoice("NotificationHideForever", "CV_GUI_HIDE_NOTIF_PERMANENTLY", false);
    gridLayout->addLayout(choicesRow, 2, 0, 1, 4, Qt::AlignRight | Qt::AlignBottom);
    connect(hideText, &QPushButton::clicked, this, &CorvaneNotification::hide_button_clicked);
    connect(hideOneHour, &QPushButton::clicked, this, [this] { hide_notification_clicked(1); });
    connect(hideFourHours, &QPushButton::clicked, this, [this] { hide_notification_clicked(4); });
    connect(hideForever, &QPushButton::clicked, this, [this] { hide_notification_clicked(0); });
  }
  background->setStyleSheet(QLatin1String(kBackgroundStyle));

  setAttribute(Qt::WA_TranslucentBackground);
  // The toast appears without taking the keyboard focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setMinimumSize(430, 70);
  setMaximumSize(430, 400);
}

// The constructor's text has a meaning per kind: a path for FileUpdated, where "docs/a.txt" is
// shown as "a.txt", and a count for FilesUpdated. The two error kinds ignore it, and the remaining
// ones show it as it stands.
QString CorvaneNotification::kindText() const {
  const QString given = QString::fromStdString(path);
  switch (kind_) {
    case FileUpdated:
      return filled("CV_GUI_NOTIFICATION_PATH_UPDATE", QFileInfo(given).fileName());
    case FilesUpdated:
      return filled("CV_GUI_NOTIFICATION_PATHS_UPDATE", given);
    case GenericError:
      return message("CV_GUI_NOTIFICATION_GENERIC_ERROR");
    case RemoteRightError:
      return message("CV_GUI_NOTIFICATION_REMOTE_RIGHT_ERROR");
    default:
      return given;
  }
}

// The rectangle is the frame of the toast to stack against. It is read at the next show; a toast
// already on screen does not move.
void CorvaneNotification::setAnchor(const QRect& rect) {
  anchored = true;
  anchorRect = rect;
}

// Lets a later display pass place the toast in the corner, or against another toast, instead of
// beside one that may be gone by then.
void CorvaneNotification::clearAnchor() { anchored = false; }

// Calling it while the timer runs starts the wait again with the new length. hideTimerMs keeps the
// length as asked, before engineclock converts it.
void CorvaneNotification::startHideTimer(int ms) {
  hideTimerMs = ms;
  hideTimer->setInterval(engineclock::interval(ms));
  hideTimer->start();
}

bool CorvaneNotification::hideTimerRunning() const { return hideTimer->isActive(); }

bool CorvaneNotification::fading() const { return animationTimer->isActive(); }

// Finds the position and moves the window there, or returns false and leaves it where it was. The
// first toast goes to a corner by the taskbar's side: 1 is top, 2 left, 3 right, 4 bottom. Stacked
// ones take only their height on the screen from the anchor.
bool CorvaneNotification::place() {
  QScreen* screen = screenOf(this);
  if (!screen) return false;
  const QRect s = screen->geometry();
  const QRect a = screen->availableGeometry();
  const int side = taskbar_position(s, a).side;
  const int w = width();
  const int h = height();
  // The offset pushes part of the transparent 10-pixel margin past the edge, so the card sits
  // close to it. On a screen 1920 wide starting at 0, right() is 1919 and x is 1919 - 430 + 7 =
  // 1496; the window ends at 1925 and the card at 1915.
  int x = s.right() - w + 7;
  int y = 0;
  if (!anchored) {
    y = s.bottom() - h + 7;
    if (side == 1) y = a.top() - 6;
    if (side == 2) x = a.left() - 6;
    if (side == 3) x = a.right() - w + 7;
    if (side == 4) y = a.bottom() - h + 7;
  } else if (side == 1) {
    // With the taskbar at the top the stack grows downwards; in the other cases it grows upwards.
    // Either way neighbouring windows overlap by kStackOverlap, and a toast that would leave the
    // screen is refused.
    y = anchorRect.top() + anchorRect.height() - kStackOverlap;
    if (y + h > s.bottom() || y < 0) return false;
  } else {
    if (side == 2) x = a.left() - 6;
    if (side == 3) x = a.right() - w + 7;
    y = anchorRect.top() + kStackOverlap - h;
    if (y < s.top()) return false;
  }
  move(x, y);
  return true;
}

// show() and hide() both arrive here. A hide only begins the fade-out, so isVisible() stays true
// until animationEffect ends it. A show that finds no room leaves the window hidden and sets the
// flag the hub reads right after show().
void CorvaneNotification::setVisible(bool visible) {
  if (visible) {
    if (!place()) {
      placementFailed_ = true;
      return;
    }
    placementFailed_ = false;
    // Opacity is zero before the window appears, otherwise it would flash at full strength before
    // the first tick.
    opacity = 0;
    if (!opacityEffect) opacityEffect = new QGraphicsOpacityEffect();
    opacityEffect->setOpacity(0);
    setGraphicsEffect(opacityEffect);
    QDialog::setVisible(true);
    fadingIn = true;
  } else {
    if (!isVisible()) {
      // Nothing on screen to fade (a toast that never fitted, or one already gone).
      animationTimer->stop();
      QDialog::setVisible(false);
      return;
    }
    fadingIn = false;
  }
  // One timer serves both directions. A hide during the fade-in turns back from the current
  // opacity: at 0.40 about eight ticks remain.
  animationTimer->setInterval(engineclock::interval(kFadeTickMs));
  animationTimer->start();
}

void CorvaneNotification::animationEffect() {
  opacity += fadingIn ? 0.05 : -0.05;
  if (opacityEffect) {
    opacityEffect->setOpacity(qBound(0.0, opacity, 1.0));
    setGraphicsEffect(opacityEffect);
  }
  // Steps of 0.05 pass this limit at the nineteenth tick, near 0.95, whatever the rounding of the
  // sum.
  if (fadingIn && opacity >= 0.94) {
    animationTimer->stop();
    // A GenericError toast gets no countdown here: it stays until it is clicked or closed, or
    // until the pointer has been over it and left.
    if (kind_ != GenericError) startHideTimer(kind_ == HelperUpdate ? kHelperDisplayMs : kDisplayMs);
  } else if (!fadingIn && opacity <= 0) {
    animationTimer->stop();
    // Stopped before the real hide, so that no late timeout calls hideEffect on a hidden toast.
    // The hide event then makes the hub post a display pass, which deletes this object after the
    // method has returned.
    hideTimer->stop();
    QDialog::setVisible(false);
  }
}

// Shared by the hide timer and the close button. A click on the card calls hide() directly and
// does not emit the signal.
void CorvaneNotification::hideEffect() {
  emit aboutToClosed();
  hide();
}

void CorvaneNotification::hide_button_clicked() {
  // Without the choices row these buttons were never created.
  if (!withHideChoices) return;
  hideOneHour->show();
  hideFourHours->show();
  hideForever->show();
  hideText->hide();
}

// For 1 or 4 hours it sends the engine an end in local time: 4 pressed at 14:30 gives 18:30. Zero
// means for good and is saved in the settings. In each case this toast goes too.
void CorvaneNotification::hide_notification_clicked(int hours) {
  if (hours == 1 || hours == 4) {
    // One hour is 3,600,000,000 microseconds, more than 32 bits hold, hence the LL.
    const boost::posix_time::ptime until =
        boost::posix_time::microsec_clock::local_time() + boost::posix_time::microseconds(3600000000LL * hours);
    auto rec = std::make_unique<genericcontainer<std::string>>();
    rec->set<boost::posix_time::ptime>("msg_dis_notifs", until);
    msgdispatch::instance()->add_message(std::move(rec));
  } else if (hours == 0) {
    configurationmanager* settings = configurationmanager::getInstance();
    settings->setTransfersNotifications(false);
    settings->save();
  }
  hide();
}

// Only the left button triggers the kind's action, but a press of any button hides the toast,
// except for HelperUpdate.
void CorvaneNotification::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    switch (kind_) {
      case FileUpdated:
        show_in_explorer(path);
        break;
      case FilesUpdated:
        emit showRecentsTab();
        break;
      case GenericError:
        emit showErrorsTab();
        break;
      case HelperUpdate:
        // Must precede the signal: the hub's slot runs inside the emit and starts a short
        // countdown of 1000 ms, which a later stop would cancel.
        hideTimer->stop();
        emit updateDllNotifClicked();
        break;
      default:
        break;
    }
  }
  if (kind_ != HelperUpdate) hide();
}

void CorvaneNotification::enterEvent(QEvent* event) {
  QDialog::enterEvent(event);
  // The countdown pauses while the pointer is over the toast; leaveEvent starts a new one.
  if (hideTimer->isActive() && kind_ != HelperUpdate) hideTimer->stop();
}

void CorvaneNotification::leaveEvent(QEvent* event) {
  QDialog::leaveEvent(event);
  // During a fade nothing is started: the fade-in's end sets its own countdown, and a fade-out is
  // already removing the toast.
  if (!animationTimer->isActive() && kind_ != HelperUpdate) startHideTimer(kAfterLeaveMs);
}
