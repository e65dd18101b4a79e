/*
 * Carries a share request from the caller's thread to a dialog on the GUI thread, then serves that
 * dialog until it closes. open builds the object and resolves the paths; the queued starting
 * signal then runs openDialog, which asks for the account data, has the page built, and shows it.
 * The items to share sit in lists, and the shown sets beside them record what the page already
 * has, so showNewItems can be repeated and adds just the difference. The page's signals arrive as
 * slots here, and the sharing service answers through callbacks given this object as their
 * context.
 */
#include "sharing/sharelinkemailcontroller.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QIcon>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <memory>

#include "runtime/translations.h"
#include "sharing/sharelinkemailwidget.h"
#include "sharing/sharingtoast.h"
#include "widgets/stylesheetdialog.h"


std::atomic<int> ShareLinkEmailController::live{0};

// ---- life ----------------------------------------------------------------------------------

void ShareLinkEmailController::open(const QStringList& paths) { open(paths, programSharing()); }

void ShareLinkEmailController::open(const QStringList& paths, SharingService& sharing) {
  // Without an application there is no GUI thread to move to, so the request is dropped before
  // anything is created.
  if (!QCoreApplication::instance()) return;
  // The object has no parent and nobody keeps the pointer; buildDialog ties its end to the
  // dialog's finished signal.
  auto* controller = new ShareLinkEmailController(paths, sharing);
  // Emitted after the constructor has filled the lists. The connection is queued, so openDialog
  // runs later on the GUI thread and finds them complete without a lock.
  emit controller->starting();
}

ShareLinkEmailController::ShareLinkEmailController(const QStringList& paths, SharingService& service)
    : sharing(service) {
  ++live;
  register_share_link_meta_types();
  link.expirationDate = QDateTime::currentDateTime().addDays(ShareLinkEmailWidget::expirationLimitDays);
  link.flags = ShareLinkEmail::PreviewAndDownload;

  // The move must be made here, on the creating thread: Qt lets an object be pushed to another
  // thread but not pulled from one. The rest of the constructor still runs on the caller's thread.
  moveToThread(QCoreApplication::instance()->thread());
  connect(this, &ShareLinkEmailController::starting, this, &ShareLinkEmailController::openDialog, Qt::QueuedConnection);
  connect(this, &ShareLinkEmailController::loading, this, &ShareLinkEmailController::showNewItems,
          Qt::QueuedConnection);

  // On the caller's thread, the local server's: one rights request per item.
  for (const QString& path : paths) addResolved(sharing.resolve(path, known()));
}

ShareLinkEmailController::~ShareLinkEmailController() { --live; }

// ---- items ---------------------------------------------------------------------------------

void ShareLinkEmailController::addResolved(const ResolvedShareItem& resolved) {
  const SharedItem& item = resolved.item;
  // Id 0 marks a path that resolved to no item; it is skipped without a message.
  if (item.id == 0) return;
  // An item given twice is listed and shared once.
  if (item.isFolder) {
    for (std::int64_t known : folderIds)
      if (known == item.id) return;
    // folderIds holds the same folders as sharedFolders and is the form the platform calls take,
    // so removeFolder has to empty both.
    folderIds.push_back(item.id);
    sharedFolders.push_back(item);
    folderPaths[item.id] = resolved.path;
  } else {
    for (const SharedItem& known : sharedFiles)
      if (known.id == item.id) return;
    sharedFiles.push_back(item);
    filePaths[item.id] = resolved.path;
  }
}

void ShareLinkEmailController::addLater(const QString& path) {
  sharing.resolveLater(path, known(), this, [this](const ResolvedShareItem& resolved) {
    // The known set sent along dates from the moment of the request, and another answer may have
    // brought the same item since. addResolved therefore checks for duplicates again before
    // storing.
    addResolved(resolved);
    showNewItems();
  });
}

KnownShareItems ShareLinkEmailController::known() const {
  KnownShareItems out;
  out.folders.insert(folderIds.begin(), folderIds.end());
  for (const SharedItem& f : sharedFiles) out.files.insert(f.id);
  return out;
}

std::vector<std::int64_t> ShareLinkEmailController::fileIds() const {
  std::vector<std::int64_t> ids;
  for (const SharedItem& f : sharedFiles) ids.push_back(f.id);
  return ids;
}

void ShareLinkEmailController::showNewItems() {
  // Until the dialog exists, items just wait in the lists; the loading signal sent by openDialog
  // brings them onto the page.
  if (!page) return;
  for (const SharedItem& file : sharedFiles) {
    if (shownFileIds.count(file.id)) continue;
    auto path = filePaths.find(file.id);
    page->addFileItem(file, path == filePaths.end() ? QString() : path->second);
    shownFileIds.insert(file.id);
  }
  for (const SharedItem& folder : sharedFolders) {
    if (shownFolderIds.count(folder.id)) continue;
    auto path = folderPaths.find(folder.id);
    page->addFolderItem(folder, path == folderPaths.end() ? QString() : path->second);
    shownFolderIds.insert(folder.id);
  }
}

void ShareLinkEmailController::addNewFile(const QString& path) { addLater(path); }

void ShareLinkEmailController::addNewFolder(const QString& path) { addLater(path); }

void ShareLinkEmailController::removeFile(qulonglong id) {
  const auto key = static_cast<std::int64_t>(id);
  for (auto it = sharedFiles.begin(); it != sharedFiles.end(); ++it)
    if (it->id == key) {
      sharedFiles.erase(it);
      filePaths.erase(key);
      // Forgetting that the file was shown lets it be listed again if the user adds it back.
      shownFileIds.erase(key);
      break;
    }
  showNewItems();
}

void ShareLinkEmailController::removeFolder(qulonglong id) {
  const auto key = static_cast<std::int64_t>(id);
  for (auto it = folderIds.begin(); it != folderIds.end(); ++it)
    if (*it == key) {
      folderIds.erase(it);
      folderPaths.erase(key);
      shownFolderIds.erase(key);
      break;
    }
  for (auto it = sharedFolders.begin(); it != sharedFolders.end(); ++it)
    if (it->id == key) {
      sharedFolders.erase(it);
      break;
    }
  showNewItems();
}

// ---- dialog --------------------------------------------------------------------------------

void ShareLinkEmailController::openDialog() {
  // This method runs twice for a new dialog: the first pass finds no page and asks for the data,
  // then buildDialog sets the page and calls it again to reach the part that shows the window.
  if (!page) {
    // The dialog is built once the platform's account and settings are in.
    if (dialogAsked) return;
    dialogAsked = true;
    sharing.dialogData(this, [this](const ShareDialogData& data) { buildDialog(data); });
    return;
  }
  if (auto* dialog = qobject_cast<StyleSheetDialog*>(page->window())) {
    // Clears just the minimized bit, so a maximized window comes back maximized.
    dialog->setWindowState((dialog->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    dialog->setFocus(Qt::OtherFocusReason);
  }
  emit loading();
}

void ShareLinkEmailController::buildDialog(const ShareDialogData& data) {
  auto* dialog = new StyleSheetDialog(nullptr, {Qt::WA_DeleteOnClose}, Qt::WindowFlags());
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  page = new ShareLinkEmailWidget(dialog, data.config.get());
  dialog->setWindowTitle(translate_key(QStringLiteral("CV_GUI_SHARE")));
  dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/logo")));
  dialog->setModal(true);
  // Changing window flags hides a visible window in Qt, so this has to come before openDialog
  // shows the dialog.
  dialog->setWindowFlags(dialog->windowFlags() | Qt::Window | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                         Qt::CustomizeWindowHint);
  layout->addWidget(page);
  page->setExpirationDate(link.expirationDate);
  page->setDefaultEmailBody(data.account.get());

  connect(this, &QObject::destroyed, page, &QObject::deleteLater);
  // Deferred deletion matters here: showToast closes the top-level windows from inside this
  // object's own callbacks, so finished can arrive while one of them is still running.
  connect(dialog, &QDialog::finished, this, &QObject::deleteLater);
  connect(page, &ShareLinkEmailWidget::linkCopyRequested, this, &ShareLinkEmailController::copyLinkToclipboard);
  connect(page, &ShareLinkEmailWidget::emailSendRequested, this, &ShareLinkEmailController::sendLinkByEmail);
  connect(page, &ShareLinkEmailWidget::saveRequested, this, &ShareLinkEmailController::save);
  connect(page, &ShareLinkEmailWidget::randomPasswordRequested, this, &ShareLinkEmailController::generatePassword);
  // Qt calls slots in the order they were connected, so the item leaves the lists here before the
  // page drops its row in handleFileRemoved.
  connect(page, &ShareLinkEmailWidget::fileRemoved, this, &ShareLinkEmailController::removeFile);
  connect(page, &ShareLinkEmailWidget::folderRemoved, this, &ShareLinkEmailController::removeFolder);
  connect(page, &ShareLinkEmailWidget::fileRemoved, page, &ShareLinkEmailWidget::handleFileRemoved);
  connect(page, &ShareLinkEmailWidget::folderRemoved, page, &ShareLinkEmailWidget::handleFolderRemoved);
  connect(page, &ShareLinkEmailWidget::newFileAdded, this, &ShareLinkEmailController::addNewFile);
  connect(page, &ShareLinkEmailWidget::newFolderAdded, this, &ShareLinkEmailController::addNewFolder);
  connect(page, &ShareLinkEmailWidget::userSearchRequested, this, &ShareLinkEmailController::requestUsersInfos);
  connect(this, &ShareLinkEmailController::usersDataFetched, page, &ShareLinkEmailWidget::updateCompleter);
  openDialog();
}

// ---- platform ------------------------------------------------------------------------------

void ShareLinkEmailController::copyLinkToclipboard(ShareLinkEmail sent, QString url) {
  if (page) page->setBusy(true);
  // Kept for comparison with the answer. If abc was asked and the platform made xyz, an address
  // ending in #share/abc is copied as #share/xyz; an address that does not end in the asked key
  // stays as it is.
  const QString asked = sent.key;
  sharing.createShareLink(sent, fileIds(), folderIds, this, [this, asked, url](const CreatedShareLink& made) mutable {
    if (page) page->setBusy(false);
    if (!made.ok) {
      ShareLinkEmailWidget::showToast(translate_key(QStringLiteral("CV_GUI_NOTIFICATION_LINK_NOT_COPIED")),
                                      sharing_toast::failure());
      return;
    }
    // The platform may keep another key than the one asked: the link given is the one it made.
    if (!made.link.key.isEmpty() && made.link.key != asked && url.endsWith(asked))
      url = url.left(url.size() - asked.size()) + made.link.key;
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(url, QClipboard::Clipboard);
    ShareLinkEmailWidget::showToast(translate_key(QStringLiteral("CV_GUI_NOTIFICATION_LINK_COPIED")),
                                    sharing_toast::success());
  });
}

void ShareLinkEmailController::sendLinkByEmail(ShareLinkEmail sent, QString,
                                               std::vector<ShareLinkEmail::Recipient> recipients) {
  if (page) page->setBusy(true);
  sharing.sendShareLink(sent, fileIds(), folderIds, recipients, this, [this](bool done) {
    if (page) page->setBusy(false);
    ShareLinkEmailWidget::showToast(translate_key(done ? QStringLiteral("CV_GUI_NOTIFICATION_EMAIL_SENT")
                                                       : QStringLiteral("CV_GUI_NOTIFICATION_EMAIL_NOT_SENT")),
                                    done ? sharing_toast::success() : sharing_toast::failure());
  });
}

void ShareLinkEmailController::save(ShareLinkEmail& from) { link = from; }

void ShareLinkEmailController::generatePassword() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QString password;
  // sizeof counts the terminating zero, so the 37-byte array gives a bound of 36 and indexes from
  // 0 to 35.
  for (int i = 0; i < passwordLength; ++i)
    password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(static_cast<quint32>(sizeof(alphabet) - 1))]);
  if (page) page->setGeneratedPassword(password);
}

// ---- search --------------------------------------------------------------------------------

void ShareLinkEmailController::requestUsersInfos(const QString& query) {
  if (query.size() < searchMinimum) return;
  // Searches run side by side: only the latest one's answer is shown.
  const int asked = ++searches;
  // If abc is search 1 and abcd is search 2, a late answer to search 1 finds the counter at 2 and
  // is dropped.
  sharing.searchUsers(query, this, [this, asked](const user_search_result& users) {
    if (asked == searches) emit usersDataFetched(users);
  });
}
