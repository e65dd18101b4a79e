#include "sharing/sharelinkemailcontroller.h"

#include <QApplication>
#include <QClipboard>
#include <QColor>
#include <QFileInfo>
#include <QIcon>
#include <QRandomGenerator>
#include <QThread>
#include <QVBoxLayout>

#include <exception>
#include <iostream>
#include <memory>

#include "api/apimanager.h"
#include "fs/fileinfo.h"
#include "fs/folderlistsmanager.h"
#include "fs/namefilters.h"
#include "runtime/translations.h"
#include "sharingopeners.h"
#include "sharing/sharelinkemailwidget.h"
#include "sharing/sharingtoast.h"
#include "sharing/taskfolderpath.h"
#include "widgets/stylesheetdialog.h"

namespace {

using sharing_paths::shareTask;

SharedItem itemOf(const BaseFileInfo& node, bool folder, std::uint64_t size) {
  SharedItem item;
  item.id = node.id;
  item.parentId = node.parent_id;
  item.name = QString::fromStdString(node.name);
  item.size = size;
  item.isFolder = folder;
  return item;
}

bool editRight(std::int64_t folderId) {
  apifunctions client = apimanager::instance()->get_api_client();
  return client.get_rights_list(folderId, 8);
}

// What the platform calls take: file records by id, folder ids.
std::vector<std::unique_ptr<FileInfoCustom>> fileRecords(const std::vector<SharedItem>& files) {
  std::vector<std::unique_ptr<FileInfoCustom>> out;
  for (const SharedItem& f : files) {
    out.push_back(std::make_unique<FileInfoCustom>());
    out.back()->id = f.id;
  }
  return out;
}

std::vector<const FileInfoCustom*> pointers(const std::vector<std::unique_ptr<FileInfoCustom>>& records) {
  std::vector<const FileInfoCustom*> out;
  for (const auto& r : records) out.push_back(r.get());
  return out;
}

std::vector<std::uint64_t> unsignedIds(const std::vector<std::int64_t>& ids) {
  return std::vector<std::uint64_t>(ids.begin(), ids.end());
}

}  // namespace

std::atomic<int> ShareLinkEmailController::live{0};

// ---- worker --------------------------------------------------------------------------------

void UsersInfoWorker::fetchUsersInfo(const QString& query) {
  try {
    apifunctions client = apimanager::instance()->get_api_client();
    const user_search_result users = client.search_users(query);
    emit usersInfoFetched(users);
  } catch (const std::exception& e) {
    std::cerr << "Error fetching users: " << e.what() << std::endl;
  }
}

// ---- life ----------------------------------------------------------------------------------

void ShareLinkEmailController::open(const QStringList& paths) {
  if (!QCoreApplication::instance()) return;
  auto* controller = new ShareLinkEmailController(paths);
  emit controller->starting();
}

void ShareLinkEmailController::installOpener() { sharing_openers::install_share_link(&ShareLinkEmailController::open); }

ShareLinkEmailController::ShareLinkEmailController(const QStringList& paths) {
  ++live;
  register_share_link_meta_types();
  workerThread = new QThread(this);
  worker = new UsersInfoWorker();
  link.expirationDate = QDateTime::currentDateTime().addDays(ShareLinkEmailWidget::expirationLimitDays);
  link.flags = ShareLinkEmail::PreviewAndDownload;

  moveToThread(QCoreApplication::instance()->thread());
  connect(this, &ShareLinkEmailController::starting, this, &ShareLinkEmailController::openDialog, Qt::QueuedConnection);
  connect(this, &ShareLinkEmailController::loading, this, &ShareLinkEmailController::showNewItems,
          Qt::QueuedConnection);
  worker->moveToThread(workerThread);
  // The worker goes with its thread, whether or not a dialog was ever shown.
  connect(workerThread, &QThread::finished, worker, &QObject::deleteLater);
  connect(this, &ShareLinkEmailController::usersInfosRequested, worker, &UsersInfoWorker::fetchUsersInfo);
  connect(worker, &UsersInfoWorker::usersInfoFetched, this, &ShareLinkEmailController::handleUsersInfoFetched,
          Qt::QueuedConnection);
  workerThread->start(QThread::InheritPriority);

  for (const QString& path : paths) addPath(path);
}

ShareLinkEmailController::~ShareLinkEmailController() {
  workerThread->quit();
  workerThread->wait();
  --live;
}

// ---- items ---------------------------------------------------------------------------------

void ShareLinkEmailController::addPath(const QString& path) {
  const QFileInfo info(path);
  if (info.isFile())
    addFile(path);
  else if (info.isDir())
    addFolder(path);
}

void ShareLinkEmailController::addFile(const QString& path) {
  try {
    QString root;
    const QString resolved = sharing_paths::insideShareTask(path, &root);
    if (resolved.isEmpty()) return;
    // Hidden means below a dot-folder inside the task folder: the task folder's own place
    // does not make everything in it unshareable.
    if (is_ignored_path_in(resolved.toStdString(), root.toStdString(), true)) return;
    auto node = folderlistsmanager::get_instance()->find_node_by_path(shareTask, resolved.toStdString(),
                                                                       folderlistsmanager::local_tree);
    auto* file = dynamic_cast<FileInfoCustom*>(node.get());
    if (!file || file->id == 0) return;
    for (const SharedItem& known : sharedFiles)
      if (known.id == file->id) return;
    SharedItem item = itemOf(*file, false, file->size);
    item.canEdit = editRight(item.parentId);
    sharedFiles.push_back(item);
    filePaths[item.id] = resolved;
  } catch (const std::exception&) {
    // An item that cannot be resolved is left out.
  }
}

void ShareLinkEmailController::addFolder(const QString& path) {
  try {
    QString root;
    const QString resolved = sharing_paths::insideShareTask(path, &root);
    if (resolved.isEmpty()) return;
    folderlistsmanager* trees = folderlistsmanager::get_instance();
    const std::int64_t id =
        trees->get_id_by_path(shareTask, resolved.toStdString(), false, true, folderlistsmanager::local_tree);
    if (id == 0) return;
    // A folder given twice is listed and shared once.
    for (std::int64_t known : folderIds)
      if (known == id) return;
    auto folder = trees->find_folder_by_path(shareTask, resolved.toStdString(), folderlistsmanager::local_tree);
    if (!folder) return;
    SharedItem item = itemOf(*folder, true, folder->size);
    item.id = id;
    item.canEdit = editRight(id);
    folderIds.push_back(id);
    sharedFolders.push_back(item);
    folderPaths[id] = resolved;
  } catch (const std::exception&) {
  }
}

void ShareLinkEmailController::showNewItems() {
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

void ShareLinkEmailController::addNewFile(const QString& path) {
  addFile(path);
  showNewItems();
}

void ShareLinkEmailController::addNewFolder(const QString& path) {
  addFolder(path);
  showNewItems();
}

void ShareLinkEmailController::removeFile(qulonglong id) {
  const auto key = static_cast<std::int64_t>(id);
  for (auto it = sharedFiles.begin(); it != sharedFiles.end(); ++it)
    if (it->id == key) {
      sharedFiles.erase(it);
      filePaths.erase(key);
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
  if (!page) {
    apifunctions client = apimanager::instance()->get_api_client();
    auto* dialog = new StyleSheetDialog(nullptr, {Qt::WA_DeleteOnClose}, Qt::WindowFlags());
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto account = client.get_account_infos();
    std::unique_ptr<serverconfig> config = client.get_public_config();
    page = new ShareLinkEmailWidget(dialog, config.get());
    config.reset();
    dialog->setWindowTitle(translate_key(QStringLiteral("CV_GUI_SHARE")));
    dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/logo")));
    dialog->setModal(true);
    dialog->setWindowFlags(dialog->windowFlags() | Qt::Window | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint |
                           Qt::CustomizeWindowHint);
    layout->addWidget(page);
    page->setExpirationDate(link.expirationDate);
    page->setDefaultEmailBody(account.first.get());

    connect(this, &QObject::destroyed, page, &QObject::deleteLater);
    connect(dialog, &QDialog::finished, this, &QObject::deleteLater);
    connect(page, &ShareLinkEmailWidget::linkCopyRequested, this, &ShareLinkEmailController::copyLinkToclipboard);
    connect(page, &ShareLinkEmailWidget::emailSendRequested, this, &ShareLinkEmailController::sendLinkByEmail);
    connect(page, &ShareLinkEmailWidget::saveRequested, this, &ShareLinkEmailController::save);
    connect(page, &ShareLinkEmailWidget::randomPasswordRequested, this, &ShareLinkEmailController::generatePassword);
    connect(page, &ShareLinkEmailWidget::fileRemoved, this, &ShareLinkEmailController::removeFile);
    connect(page, &ShareLinkEmailWidget::folderRemoved, this, &ShareLinkEmailController::removeFolder);
    connect(page, &ShareLinkEmailWidget::fileRemoved, page, &ShareLinkEmailWidget::handleFileRemoved);
    connect(page, &ShareLinkEmailWidget::folderRemoved, page, &ShareLinkEmailWidget::handleFolderRemoved);
    connect(page, &ShareLinkEmailWidget::newFileAdded, this, &ShareLinkEmailController::addNewFile);
    connect(page, &ShareLinkEmailWidget::newFolderAdded, this, &ShareLinkEmailController::addNewFolder);

    workerThread->start();  // no effect while it runs
    connect(page, &ShareLinkEmailWidget::userSearchRequested, this, &ShareLinkEmailController::requestUsersInfos);
    connect(this, &ShareLinkEmailController::usersDataFetched, page, &ShareLinkEmailWidget::updateCompleter);
  }
  if (auto* dialog = qobject_cast<StyleSheetDialog*>(page->window())) {
    dialog->setWindowState((dialog->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    dialog->setFocus(Qt::OtherFocusReason);
  }
  emit loading();
}

// ---- platform ------------------------------------------------------------------------------

void ShareLinkEmailController::copyLinkToclipboard(ShareLinkEmail sent, QString url) {
  bool created = false;
  try {
    apifunctions client = apimanager::instance()->get_api_client();
    const QString asked = sent.key;
    const auto files = fileRecords(sharedFiles);
    created = client.create_share_link(sent, nullptr, pointers(files), unsignedIds(folderIds));
    // The platform may keep another key than the one asked: the link given is the one it made.
    if (created && !sent.key.isEmpty() && sent.key != asked && url.endsWith(asked))
      url = url.left(url.size() - asked.size()) + sent.key;
  } catch (const std::exception&) {
    created = false;
  }
  if (created) {
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(url, QClipboard::Clipboard);
    ShareLinkEmailWidget::showToast(translate_key(QStringLiteral("CV_GUI_NOTIFICATION_LINK_COPIED")), sharing_toast::success());
  } else {
    ShareLinkEmailWidget::showToast(translate_key(QStringLiteral("CV_GUI_NOTIFICATION_LINK_NOT_COPIED")), sharing_toast::failure());
  }
}

void ShareLinkEmailController::sendLinkByEmail(ShareLinkEmail sent, QString,
                                               std::vector<ShareLinkEmail::Recipient> recipients) {
  bool done = false;
  try {
    apifunctions client = apimanager::instance()->get_api_client();
    const auto files = fileRecords(sharedFiles);
    done = client.send_share_link_by_email(sent, nullptr, pointers(files), unsignedIds(folderIds), recipients);
  } catch (const std::exception&) {
    done = false;
  }
  ShareLinkEmailWidget::showToast(
      translate_key(done ? QStringLiteral("CV_GUI_NOTIFICATION_EMAIL_SENT") : QStringLiteral("CV_GUI_NOTIFICATION_EMAIL_NOT_SENT")),
      done ? sharing_toast::success() : sharing_toast::failure());
}

void ShareLinkEmailController::save(ShareLinkEmail& from) { link = from; }

void ShareLinkEmailController::generatePassword() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  QString password;
  for (int i = 0; i < passwordLength; ++i)
    password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(static_cast<quint32>(sizeof(alphabet) - 1))]);
  if (page) page->setGeneratedPassword(password);
}

// ---- search --------------------------------------------------------------------------------

void ShareLinkEmailController::requestUsersInfos(const QString& query) {
  if (query.size() >= searchMinimum) emit usersInfosRequested(query);
}

void ShareLinkEmailController::handleUsersInfoFetched(const user_search_result& users) { emit usersDataFetched(users); }
