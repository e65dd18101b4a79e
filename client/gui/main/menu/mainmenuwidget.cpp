/*
 * Keeps the list of transfers and name warnings as rows of an item model, next to entries that
 * remember their own row number, and handles the popup and the clicks. Every row goes through
 * removeEntryRow, which corrects the numbers held by the other entries. An entry sits in the
 * started table, the sized table or the held list; held transfers leave through releaseItem, and
 * warnings when their timer finds them settled. The slots that take listMutex must not call one
 * another directly, since the mutex is not recursive; the row helpers take no lock and can run
 * under it.
 */
#include "main/menu/mainmenuwidget.h"

#include <QEvent>
#include <QFileInfo>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QToolButton>

#include "engineclock.h"
#include "fs/avatar.h"
#include "main/menu/mainmenucontextwidget.h"
#include "main/menu/transferdelegate.h"
#include "main/menu/transferitem.h"
#include "runtime/applogger.h"

MainMenuWidget* MainMenuWidget::current = nullptr;

MainMenuWidget* MainMenuWidget::instance() { return current; }

MainMenuWidget::MainMenuWidget(QWidget* parent) : CustomWidget(parent) {
  setupUi();
  current = this;

  contextWidget = new MainMenuContextWidget(this);
  contextWidget->hide();
  listView->setFocusPolicy(Qt::NoFocus);

  // Queued, so the popup is shown or hidden once the handling of the click has returned.
  connect(userBtn, &QPushButton::clicked, this, &MainMenuWidget::displayContextMenu, Qt::QueuedConnection);
  connect(folderBtn, &QPushButton::clicked, this, &MainMenuWidget::folderButtonClicked);
  connect(contextWidget, &MainMenuContextWidget::pauseButtonClicked, this, &MainMenuWidget::pauseToggled);
  connect(contextWidget, &MainMenuContextWidget::settingButtonClicked, this, &MainMenuWidget::settingMenuClicked);
  connect(contextWidget, &MainMenuContextWidget::helpButtonClicked, this, &MainMenuWidget::helpMenuClicked);
  connect(contextWidget, &MainMenuContextWidget::quitButtonClicked, this, &MainMenuWidget::quitMenuClicked);
  // Settings and help close the popup as well. These connections come after the forwarding ones,
  // so the action is passed on first; pause and quit have no such connection.
  connect(contextWidget, &MainMenuContextWidget::settingButtonClicked, this, &MainMenuWidget::onMenuAction);
  connect(contextWidget, &MainMenuContextWidget::helpButtonClicked, this, &MainMenuWidget::onMenuAction);

  const qreal ratio = devicePixelRatioF();
  // The picture is scaled in device pixels and then tagged with the ratio: at 1.5 it has 60 pixels
  // a side and still measures 40 in the layout.
  const int side = qRound(40 * ratio);
  QPixmap avatar = QPixmap::fromImage(avatar_image()).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  avatar.setDevicePixelRatio(ratio);
  userBtn->setIcon(QIcon(avatar));

  connect(pauseBtn, &QToolButton::clicked, this, &MainMenuWidget::pauseToggled);

  listView->setItemDelegate(new TransferDelegate(this));
  transferModel = new QStandardItemModel(this);
  listView->setModel(transferModel);
  transferModel->clear();
  connect(listView, &QListView::clicked, this, &MainMenuWidget::onItemClicked);
  // Mouse presses in a list view go to its viewport, so a filter on the view itself would not see
  // them.
  listView->viewport()->installEventFilter(this);
}

MainMenuWidget::~MainMenuWidget() {
  // Only held entries can own a re-check timer; the two tables have none to stop.
  for (const TransferEntryPtr& entry : heldEntries) stopRecheck(*entry);
  // A page opened later stays registered when an earlier one is destroyed.
  if (current == this) current = nullptr;
}

TransferItem* MainMenuWidget::itemAt(int row) const {
  // A row of -1 gives null as well, which the size, progress and end handlers read as "this
  // transfer has no row".
  if (!validRow(row)) return nullptr;
  return dynamic_cast<TransferItem*>(transferModel->item(row));
}

bool MainMenuWidget::validRow(int row) const { return transferModel && row >= 0 && row < transferModel->rowCount(); }

void MainMenuWidget::stopRecheck(TransferEntry& entry) {
  if (!entry.recheckTimer) return;
  entry.recheckTimer->stop();
  // The call may come from within this timer's own timeout, so the timer is deleted later and not
  // on the spot. Clearing the pointer makes a second call do nothing.
  entry.recheckTimer->deleteLater();
  entry.recheckTimer = nullptr;
}

// With rows 0 to 3 and row 1 removed, the entries at 2 and 3 become 1 and 2. Rowless entries hold
// -1, which is never above the removed row, so they stay as they are.
void MainMenuWidget::shiftRowsAfter(int row) {
  for (const TransferEntryPtr& e : startedTransfers)
    if (e->row > row) --e->row;
  for (const TransferEntryPtr& e : sizedTransfers)
    if (e->row > row) --e->row;
  for (const TransferEntryPtr& e : heldEntries)
    if (e->row > row) --e->row;
}

void MainMenuWidget::removeEntryRow(TransferEntry& entry) {
  const int row = entry.row;
  // Reset even when the row is out of range. During a purge the entry is still in its table, and
  // -1 keeps later shifts from touching it.
  entry.row = -1;
  if (!validRow(row)) return;
  transferModel->removeRow(row);
  shiftRowsAfter(row);
}

void MainMenuWidget::addTransfer(const QString& path, bool isDownload) {
  QMutexLocker lock(&listMutex);
  // A warning for the same path wins: the transfer gets neither an entry nor a row.
  for (const TransferEntryPtr& e : heldEntries) {
    if (e->kind == InvalidName && e->path == path) {
      // The same words for both directions.
      log_info(QStringLiteral("[DEBUG] Skipping upload notification for ") + path +
               QStringLiteral(" - invalid filename notification exists"));
      return;
    }
  }
  // Only the started table is checked. A path already in the sized table gets a second entry and
  // row, which updateTransferSize reduces to one when the new size arrives.
  if (startedTransfers.contains(path)) return;

  auto entry = TransferEntryPtr::create();
  entry->path = path;
  entry->isDownload = isDownload;
  entry->kind = isDownload ? Download : Upload;
  startedTransfers.insert(path, entry);

  auto* item = new TransferItem();
  item->reset();
  item->setPath(path);
  item->setKind(entry->kind);
  item->setTotal(entry->size);
  item->setProgress(entry->progress);
  transferModel->appendRow(item);
  entry->row = transferModel->rowCount() - 1;
}

void MainMenuWidget::addInvalidFileNameNotification(const QString&, const QString& path) {
  log_info(QStringLiteral("[DEBUG] addInvalidFileNameNotification called for: ") + path);
  for (const TransferEntryPtr& e : heldEntries) {
    if (e->kind == InvalidName && e->path == path) {
      log_info(QStringLiteral("[DEBUG] Already have notification for: ") + path);
      return;
    }
  }
  // A transfer of the same file gives its row up to the warning.
  for (QHash<QString, TransferEntryPtr>* table : {&startedTransfers, &sizedTransfers}) {
    // take() returns null for an unknown path. The old rows go before the warning is appended, so
    // the row number stored below is already the final one.
    const TransferEntryPtr transfer = table->take(path);
    if (transfer) removeEntryRow(*transfer);
  }

  auto* item = new TransferItem();
  item->setKind(InvalidName);
  item->setPath(path);
  item->setState(Done);
  item->setTotal(0);
  item->setProgress(0);
  item->emitDataChanged();
  transferModel->appendRow(item);

  auto entry = TransferEntryPtr::create();
  entry->path = path;
  entry->row = transferModel->rowCount() - 1;
  entry->kind = InvalidName;
  heldEntries.append(entry);
  log_info(QStringLiteral("[DEBUG] Successfully created notification for: ") + path);

  auto* timer = new QTimer(this);
  timer->setInterval(engineclock::interval(kRecheckMs));
  entry->recheckTimer = timer;
  // The path is copied and the timer passed along, so the re-check can stop its timer without
  // looking for the entry.
  connect(timer, &QTimer::timeout, this, [this, path, timer] { recheckInvalidName(path, timer); }, Qt::DirectConnection);
  timer->start();
}

bool MainMenuWidget::hasInvalidChars(const QString& fileName) {
  static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
  for (const QChar c : fileName)
    if (forbidden.contains(c)) return true;
  // Only the ends count: "a b.txt" passes and " a.txt" does not. An empty name passes both loops
  // and is valid.
  for (const QChar edge : {QChar(' '), QChar('\t')})
    if (fileName.startsWith(edge) || fileName.endsWith(edge)) return true;
  return false;
}

void MainMenuWidget::recheckInvalidName(const QString& path, QTimer* timer) {
  log_info(QStringLiteral("[DEBUG] Timer checking file: ") + path);
  const QFileInfo file(path);
  // The removal may already have scheduled this timer for deletion through stopRecheck; a repeated
  // deleteLater changes nothing.
  const auto dropTimer = [timer] {
    timer->stop();
    timer->deleteLater();
  };
  // The stored path never changes, so a renamed file shows up here as missing.
  if (!file.exists()) {
    log_info(QStringLiteral("[DEBUG] File no longer exists, removing notification: ") + path);
    removeInvalidFileNameNotification(path);
    dropTimer();
    return;
  }
  const bool invalid = hasInvalidChars(file.fileName());
  log_info(QStringLiteral("[DEBUG] File exists, hasInvalidChars: ") +
           (invalid ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" for: ") + path);
  // Still refused: the timer keeps running and looks again at its next timeout.
  if (invalid) return;
  log_info(QStringLiteral("[DEBUG] File now has valid name, removing notification: ") + path);
  removeInvalidFileNameNotification(path);
  dropTimer();
}

void MainMenuWidget::purgeNonErrorTransfers() {
  QMutexLocker lock(&listMutex);
  for (QHash<QString, TransferEntryPtr>* table : {&startedTransfers, &sizedTransfers}) {
    // removeEntryRow changes the entries and the model but not the hash, so the table can be
    // walked first and cleared afterwards.
    for (const TransferEntryPtr& e : *table) removeEntryRow(*e);
    table->clear();
  }
  // Walked backwards so that removeAt does not shift entries still to be visited.
  for (int i = heldEntries.size() - 1; i >= 0; --i) {
    const TransferEntryPtr e = heldEntries.at(i);
    if (e->kind == InvalidName) continue;
    removeEntryRow(*e);
    heldEntries.removeAt(i);
  }
}

void MainMenuWidget::releaseItem() {
  QMutexLocker lock(&listMutex);
  int at = -1;
  for (int i = 0; i < heldEntries.size(); ++i) {
    if (heldEntries.at(i)->kind != InvalidName) {
      at = i;
      break;
    }
  }
  // A purge may have emptied the list since the timer was set; there is then nothing to release.
  if (at < 0) return;
  const TransferEntryPtr entry = heldEntries.takeAt(at);
  if (validRow(entry->row)) {
    removeEntryRow(*entry);
    // One row was freed, so at most one waiting entry gets a row: a sized transfer first, then a
    // held one, then a started one.
    for (int source : {FromSized, FromHeld, FromStarted})
      if (fillFreeRow(source)) break;
  }
  for (const TransferEntryPtr& e : heldEntries) {
    if (e->kind != InvalidName) {
      // Posted to the event loop, because a direct call would wait for the mutex this one still
      // holds.
      QTimer::singleShot(0, this, &MainMenuWidget::releaseItem);
      break;
    }
  }
}

TransferEntryPtr MainMenuWidget::findRowlessEntry(int source) const {
  if (source == FromHeld) {
    for (const TransferEntryPtr& e : heldEntries)
      if (e->row < 0) return e;
    return {};
  }
  const QHash<QString, TransferEntryPtr>& table = source == FromStarted ? startedTransfers : sizedTransfers;
  for (const TransferEntryPtr& e : table)
    if (e->row < 0) return e;
  return {};
}

// The new row goes to the end of the list, not to the place that became free. It is rebuilt from
// the size and progress kept in the entry, so reports that came while it had no row are not lost.
bool MainMenuWidget::fillFreeRow(int source) {
  const TransferEntryPtr entry = findRowlessEntry(source);
  if (!entry || !transferModel) return false;
  auto* item = new TransferItem();
  item->reset();
  transferModel->appendRow(item);
  entry->row = transferModel->rowCount() - 1;
  item->setPath(entry->path);
  entry->kind = entry->isDownload ? Download : Upload;
  item->setKind(entry->kind);
  item->setTotal(entry->size);
  item->setProgress(entry->progress);
  item->emitDataChanged();
  return true;
}

void MainMenuWidget::displayContextMenu() {
  // Sized first, since the width is used to line up the right edges: a button at x 314, 30 wide,
  // puts a popup 200 wide at 144. The button's position is relative to the header frame, which
  // works here because that frame starts at the page's top left corner.
  contextWidget->adjustSize();
  contextWidget->move(userBtn->x() + userBtn->width() - contextWidget->width(), userBtn->y() + userBtn->height());
  if (contextWidget->isVisible()) {
    contextWidget->hide();
  } else {
    contextWidget->show();
    contextWidget->raise();
  }
}

void MainMenuWidget::mousePressEvent(QMouseEvent* event) {
  if (contextWidget->isVisible() && !contextWidget->geometry().contains(event->pos())) contextWidget->hide();
  CustomWidget::mousePressEvent(event);
}

bool MainMenuWidget::eventFilter(QObject* watched, QEvent* event) {
  // The press is only observed and then goes on to the base class, so the list can still select
  // and report a click.
  if (watched == listView->viewport() && event->type() == QEvent::MouseButtonPress && contextWidget->isVisible())
    contextWidget->hide();
  return CustomWidget::eventFilter(watched, event);
}

void MainMenuWidget::onMenuAction() { contextWidget->hide(); }

void MainMenuWidget::onItemClicked(const QModelIndex& index) {
  if (contextWidget->isVisible()) contextWidget->hide();
  if (!index.isValid()) return;
  auto* item = dynamic_cast<TransferItem*>(transferModel->itemFromIndex(index));
  // An item without a path has no folder to show, so nothing is emitted.
  if (!item || transferModel->indexFromItem(item) != index || item->path().isEmpty()) return;
  emit itemClicked(item->path());
}
