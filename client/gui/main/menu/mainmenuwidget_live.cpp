// The main menu's form and the operations that keep it live: the state line, the pause bar,
// the user header, and the size, progress and end of each transfer.
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QSpacerItem>
#include <QStandardItemModel>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

#include "engineclock.h"
#include "fs/avatar.h"
#include "main/menu/mainmenucontextwidget.h"
#include "main/menu/mainmenuwidget.h"
#include "main/menu/transferitem.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "widgets/guiresources.h"

namespace {

// Size and progress reports of transfers the list does not know go to the standard output
// only: they are no error for the user.
void reportUnknown(const QString& text) {
  std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
  // Flushed at once, since standard output may be buffered when it is not a terminal.
  std::fflush(stdout);
}

QPushButton* tabButton(const char* objectName, const char* iconPath, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(QLatin1String(objectName));
  button->setContextMenuPolicy(Qt::DefaultContextMenu);
  button->setIcon(QIcon(QLatin1String(iconPath)));
  button->setIconSize(QSize(30, 30));
  button->setFlat(true);
  // A dynamic property that style sheets can select on, as in [class="Tab"]; the body text and the
  // pause button below use the same property.
  button->setProperty("class", QStringLiteral("Tab"));
  return button;
}

}  // namespace

// Has to run first in the constructor, which goes on to use userBtn, folderBtn, pauseBtn and
// listView. The resources are initialised before the first ":/icons" path is loaded.
void MainMenuWidget::setupUi() {
  init_gui_resources();
  if (objectName().isEmpty()) setObjectName(QStringLiteral("MainMenuWidget"));
  resize(360, 460);
  // Equal minimum and maximum sizes fix the page at 360 x 460, whatever the layout or the window
  // asks for.
  setMinimumSize(QSize(360, 460));
  setMaximumSize(QSize(360, 460));
  setStyleSheet(QString());
  setWindowTitle(QStringLiteral("Form"));

  verticalLayout_2 = new QVBoxLayout(this);
  verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
  verticalLayout_2->setSpacing(0);
  verticalLayout_2->setContentsMargins(0, 0, 0, 0);

  frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setStyleSheet(QStringLiteral("QFrame {\n\tborder-bottom: 1px solid #ECECEC\n}"));
  tabLayout = new QHBoxLayout(frame);
  tabLayout->setObjectName(QStringLiteral("tabLayout"));
  tabLayout->setSpacing(16);
  tabLayout->setContentsMargins(16, 13, 16, 13);
  icon = new QLabel(frame);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  icon->setMinimumSize(QSize(30, 30));
  icon->setMaximumSize(QSize(30, 30));
  // QLabel derives from QFrame, so the header's "QFrame" rule would draw its bottom line under the
  // logo too.
  icon->setStyleSheet(QStringLiteral("border: none"));
  icon->setPixmap(QPixmap(QStringLiteral(":/icons/logo")));
  icon->setScaledContents(true);
  tabLayout->addWidget(icon);
  // Takes all the free width, which keeps the logo at the left and the two buttons at the right.
  horizontalSpacer = new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
  tabLayout->addItem(horizontalSpacer);
  folderBtn = tabButton("folderBtn", ":/icons/folder-active", frame);
  tabLayout->addWidget(folderBtn);
  userBtn = tabButton("userBtn", ":/icons/user-active", frame);
  // Overrides the helper's default policy: a right click on this button emits
  // customContextMenuRequested.
  userBtn->setContextMenuPolicy(Qt::CustomContextMenu);
  tabLayout->addWidget(userBtn);
  verticalLayout_2->addWidget(frame);

  frame2 = new QFrame(this);
  frame2->setObjectName(QStringLiteral("frame2"));
  frame2->setMinimumSize(QSize(0, 32));
  frame2->setStyleSheet(QStringLiteral("background: #FCFCFC;"));
  horizontalLayout_2 = new QHBoxLayout(frame2);
  horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
  horizontalLayout_2->setContentsMargins(18, 1, 18, 1);
  stateIcon = new QLabel(frame2);
  stateIcon->setObjectName(QStringLiteral("stateIcon"));
  stateIcon->setMinimumSize(QSize(20, 20));
  stateIcon->setMaximumSize(QSize(20, 20));
  stateIcon->setBaseSize(QSize(0, 32));
  stateIcon->setAlignment(Qt::AlignLeading | Qt::AlignLeft | Qt::AlignVCenter);
  horizontalLayout_2->addWidget(stateIcon);
  stateMsg = new QLabel(frame2);
  stateMsg->setObjectName(QStringLiteral("stateMsg"));
  stateMsg->setWordWrap(true);
  stateMsg->setProperty("class", QStringLiteral("Body"));
  // Stays only until the first setState call, which replaces it.
  stateMsg->setText(QStringLiteral("Vos fichiers sont synchronisés."));
  horizontalLayout_2->addWidget(stateMsg);
  // Item 1 is the message: it gets the spare width and wraps within it, while the icon keeps its
  // 20 pixels.
  horizontalLayout_2->setStretch(1, 1);
  verticalLayout_2->addWidget(frame2);

  // The bar is not hidden here; updatePauseButtonText does that, which is why the controller calls
  // it once at its start.
  frame_2 = new QFrame(this);
  frame_2->setObjectName(QStringLiteral("frame_2"));
  frame_2->setMinimumSize(QSize(0, 40));
  frame_2->setStyleSheet(QStringLiteral("QFrame {\n\tbackground-color: #F0F7FF;\n\tborder-top: 1px solid #185AB4\n}"));
  frame_2->setFrameShape(QFrame::NoFrame);
  frame_2->setFrameShadow(QFrame::Raised);
  horizontalLayout_9 = new QHBoxLayout(frame_2);
  horizontalLayout_9->setObjectName(QStringLiteral("horizontalLayout_9"));
  // -1 leaves the top and bottom margins to the style.
  horizontalLayout_9->setContentsMargins(7, -1, 7, -1);
  pauseBtn = new QToolButton(frame_2);
  pauseBtn->setObjectName(QStringLiteral("pauseBtn"));
  pauseBtn->setMinimumSize(QSize(20, 0));
  // 16777215 is Qt's largest widget size, so only the height is limited.
  pauseBtn->setMaximumSize(QSize(16777215, 24));
  pauseBtn->setStyleSheet(QString());
  pauseBtn->setText(QStringLiteral("Suspendre"));
  pauseBtn->setProperty("class", QStringLiteral("Button tertiary small"));
  horizontalLayout_9->addWidget(pauseBtn, 0, Qt::AlignHCenter);
  verticalLayout_2->addWidget(frame_2);

  listView = new QListView(this);
  listView->setObjectName(QStringLiteral("listView"));
  listView->setStyleSheet(
      QStringLiteral("QListView {\n    outline: none; /* Remove focus border */\n    border: none;  /* Remove border */\n}"));
  listView->setFrameShape(QFrame::NoFrame);
  verticalLayout_2->addWidget(listView);
}

void MainMenuWidget::setState(const QString& iconPath, const QString& message) {
  const qreal ratio = devicePixelRatioF();
  // Drawn at device resolution: at a ratio of 1.5 the pixmap has 24 x 24 pixels and shows as 16 x
  // 16.
  QPixmap picture(QSize(16, 16) * ratio);
  // A new pixmap has undefined content, and the icon may not cover all of it.
  picture.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is given to the label; a pixmap should
    // not be shared while it is being painted on.
    QPainter painter(&picture);
    QSvgRenderer(iconPath).render(&painter);
  }
  // Set after the drawing, so the icon is rendered over the raw pixels and only then scaled for
  // display.
  picture.setDevicePixelRatio(ratio);
  stateIcon->setPixmap(picture);
  stateMsg->setText(message);
}

void MainMenuWidget::updatePauseButtonText(bool paused) {
  if (paused) {
    // The bar is visible only during a pause, so its button needs no other text than this one.
    pauseBtn->setText(translate_key(QStringLiteral("MAIN_MENU_RESUME")));
    frame_2->show();
  } else {
    frame_2->hide();
    contextWidget->resetPauseText();
  }
}

void MainMenuWidget::setUser(const QString& fullName, const QString& email, const QString& login) {
  // The login is the fallback, and initials are never made from it: without a full name the avatar
  // stays as the constructor set it.
  QString shown = login;
  if (!fullName.isEmpty()) {
    if (!avatar_exists()) {
      QString initials;
      // "anna  b" gives "AB": skipping empty parts absorbs the double space and guarantees that
      // at(0) has a character to read.
      for (const QString& part : fullName.split(QLatin1Char(' '), Qt::SkipEmptyParts)) initials += part.at(0).toUpper();
      // The middle two thirds of the square.
      userBtn->setIcon(QIcon(initialsPicture(initials, font(), QRect(50, 50, 200, 200), 300 * 8 / 30)));
      contextWidget->setInitials(initials);
    }
    shown = fullName;
  }
  contextWidget->setUserTexts(shown, email);
}

void MainMenuWidget::updateTransferSize(const QString& path, quint64 size) {
  if (!startedTransfers.contains(path)) {
    reportUnknown(QStringLiteral("update size error '") + path + QStringLiteral("' unknown"));
    return;
  }
  // Taking the entry out of the started table means that a second size report for the same start
  // ends in the "unknown" branch above.
  const TransferEntryPtr entry = startedTransfers.take(path);
  if (!entry) {
    reportUnknown(QStringLiteral("update size error '") + path + QStringLiteral("' null"));
    return;
  }
  entry->size = size;
  // Read before the insert, which overwrites the value stored for the path.
  const TransferEntryPtr replaced = sizedTransfers.value(path);
  sizedTransfers.insert(path, entry);
  // A path has one row: an older transfer of the same file that this one replaces takes its
  // row with it, or the row would stay until the window closes.
  if (replaced && replaced != entry) removeEntryRow(*replaced);
  // The row is looked up after the removal, which may have moved it: with the old transfer at 0
  // and this one at 3, it is now 2. That works because the entry is already in the sized table,
  // where shiftRowsAfter finds it.
  if (TransferItem* item = itemAt(entry->row)) {
    item->setTotal(size);
    item->emitDataChanged();
  } else {
    // Without a row of its own, the entry competes with the other rowless sized ones; the first
    // found gets the new row.
    fillFreeRow(FromSized);
  }
}

void MainMenuWidget::updateTransfer(const QString& path, quint64 bytes) {
  if (!sizedTransfers.contains(path)) {
    reportUnknown(QStringLiteral("update progress error '") + path + QStringLiteral("' unknown"));
    return;
  }
  const TransferEntryPtr entry = sizedTransfers.value(path);
  if (!entry) {
    reportUnknown(QStringLiteral("update progress error '") + path + QStringLiteral("' null"));
    return;
  }
  // Stored even when there is no row, so that fillFreeRow can show the right progress later.
  entry->progress = bytes;
  if (TransferItem* item = itemAt(entry->row)) {
    item->setProgress(bytes);
    item->emitDataChanged();
  }
}

void MainMenuWidget::removeTransfer(const QString& path) {
  QMutexLocker lock(&listMutex);
  TransferEntryPtr entry = sizedTransfers.take(path);
  // A transfer can end before its size was announced; it is then still in the started table.
  if (!entry) entry = startedTransfers.take(path);
  if (!entry) return;
  TransferItem* item = itemAt(entry->row);
  // An entry without a row has nothing to leave on screen, so it is dropped here and no release is
  // scheduled.
  if (!item) return;
  item->setState(Done);
  item->emitDataChanged();
  // From here on the held list is where shiftRowsAfter finds the entry, which keeps its row number
  // right until the release.
  if (!heldEntries.contains(entry)) heldEntries.append(entry);
  // Each ended transfer sets its own timer, but releaseItem takes the first one held, not
  // necessarily this one.
  QTimer::singleShot(engineclock::interval(kReleaseMs), this, &MainMenuWidget::releaseItem);
}

void MainMenuWidget::removeInvalidFileNameNotification(const QString& path) {
  QMutexLocker lock(&listMutex);
  log_info(QStringLiteral("[DEBUG] removeInvalidFileNameNotification called for: ") + path);
  for (int i = heldEntries.size() - 1; i >= 0; --i) {
    const TransferEntryPtr entry = heldEntries.at(i);
    // An ended transfer of the same path can be in the list too; the test on the kind leaves it to
    // releaseItem.
    if (entry->kind != InvalidName || entry->path != path) continue;
    log_info(QStringLiteral("[DEBUG] Found and removing notification for: ") + path);
    // Stopped while the entry still exists, since the entry holds the pointer to its timer.
    stopRecheck(*entry);
    removeEntryRow(*entry);
    heldEntries.removeAt(i);
    // One match is enough: addInvalidFileNameNotification refuses a second warning for the same
    // path.
    return;
  }
}
