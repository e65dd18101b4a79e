#include "sharing/uploadlinkcontroller.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QIcon>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <exception>
#include <iostream>

#include "api/apimanager.h"
#include "fs/folderlistsmanager.h"
#include "runtime/translations.h"
#include "sharing/sharelinkemailwidget.h"
#include "sharing/sharingtoast.h"
#include "sharing/taskfolderpath.h"
#include "sharing/uploadlinkwidget.h"
#include "sharingopeners.h"
#include "widgets/stylesheetdialog.h"

std::atomic<int> UploadLinkController::live{0};

void UploadLinkController::open(const QString& path) {
  if (!QCoreApplication::instance()) return;
  auto* controller = new UploadLinkController(path);
  emit controller->starting();
}

void UploadLinkController::installOpener() { sharing_openers::install_upload_link(&UploadLinkController::open); }

UploadLinkController::UploadLinkController(const QString& path) {
  ++live;
  link.path = path;
  link.expirationDate = QDateTime::currentDateTime().addDays(ShareLinkEmailWidget::expirationLimitDays);
  moveToThread(QCoreApplication::instance()->thread());
  connect(this, &UploadLinkController::starting, this, &UploadLinkController::openDialog, Qt::QueuedConnection);
  connect(this, &UploadLinkController::loading, this, &UploadLinkController::generateLink, Qt::QueuedConnection);
}

UploadLinkController::~UploadLinkController() { --live; }

void UploadLinkController::openDialog() {
  if (!page) {
    auto* dialog = new StyleSheetDialog(nullptr, {Qt::WA_DeleteOnClose}, Qt::WindowFlags());
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    page = new UploadLinkWidget(dialog);
    layout->addWidget(page);
    dialog->setWindowTitle(translate_key(QStringLiteral("CV_GUI_RECEIVE")));
    dialog->setWindowIcon(QIcon(QStringLiteral(":/icons/logo")));
    dialog->setModal(true);

    connect(this, &QObject::destroyed, page, &QObject::deleteLater);
    connect(dialog, &QDialog::finished, this, &QObject::deleteLater);
    connect(page, &UploadLinkWidget::linkCopyRequested, this, &UploadLinkController::copyLinkToclipboard);
    connect(page, &UploadLinkWidget::sendEmailRequested, this, &UploadLinkController::sendEmail);
    connect(page, &UploadLinkWidget::saveRequested, this, &UploadLinkController::save);
  }
  QWidget* dialog = page->window();
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
  // Queued: the dialog is on screen before the platform is asked.
  emit loading();
}

void UploadLinkController::generateLink() {
  try {
    apifunctions client = apimanager::instance()->get_api_client();
    // Only a folder inside the task's folder, named canonically, is looked up; anything else
    // gets no id and so no request.
    const QString folder = sharing_paths::insideShareTask(link.path);
    const std::int64_t id =
        folder.isEmpty() ? 0
                         : folderlistsmanager::get_instance()->get_id_by_path(
                               sharing_paths::shareTask, folder.toStdString(), false, true,
                               folderlistsmanager::local_tree);
    if (id != 0 && !client.create_upload_link(static_cast<std::uint64_t>(id), link)) {
      // The key stays empty (the platform never sets it without an id): the page refuses.
      std::cout << "error : create ulink" << std::endl;
    }
  } catch (const std::exception&) {
    std::cout << "error : create ulink" << std::endl;
  }
  if (page) page->setLink(link);
}

void UploadLinkController::save(UploadLink sent) {
  if (sent.key.isEmpty() || sent.id == 0) return;  // there is no link to update
  bool saved = false;
  try {
    apifunctions client = apimanager::instance()->get_api_client();
    saved = client.update_upload_link(sent);
  } catch (const std::exception&) {
    saved = false;
  }
  if (!saved) std::cout << "error : edit ulink" << std::endl;
}

void UploadLinkController::copyLinkToclipboard(QString url) {
  QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard) return;
  clipboard->setText(url, QClipboard::Clipboard);
  showToast(translate_key(QStringLiteral("CV_GUI_NOTIFICATION_LINK_COPIED")), sharing_toast::success());
}

void UploadLinkController::showToast(const QString& text, const QColor& colour) { sharing_toast::show(text, colour); }

void UploadLinkController::sendEmail(QString platform, QString url) {
  const QString name = UploadLinkWidget::folderName(link.path);
  const QString subject = QStringLiteral("[") + platform + QStringLiteral("] ") +
                          translate_key(QStringLiteral("CVV2_EMAIL_SUBJECT")) + name;
  const QString body = translate_key(QStringLiteral("CVV2_EMAIL_BODY")) + name + QStringLiteral("\n\n") + url;
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), subject);
  query.addQueryItem(QStringLiteral("body"), body);
  QUrl mail;
  mail.setScheme(QStringLiteral("mailto"));
  mail.setPath(QString());
  mail.setQuery(query);
  QDesktopServices::openUrl(mail);
}
