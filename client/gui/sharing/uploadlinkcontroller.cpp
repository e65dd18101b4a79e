/*
 * Takes a request from the calling thread to the GUI thread and then through the life of one
 * dialog, using queued signals. open creates the controller and emits starting, which runs
 * openDialog; that emits loading, which runs generateLink, and the answer fills the page. After
 * that the page's signals lead to copying, mailing and saving. The controller has no parent and
 * open keeps no pointer to it, so its end hangs on the dialog's finished signal.
 */
#include "sharing/uploadlinkcontroller.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QIcon>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include "runtime/translations.h"
#include "sharing/sharelinkemailwidget.h"
#include "sharing/sharingtoast.h"
#include "services/sharing.h"
#include "sharing/uploadlinkwidget.h"
#include "widgets/stylesheetdialog.h"

std::atomic<int> UploadLinkController::live{0};

void UploadLinkController::open(const QString& path) { open(path, programSharing()); }

void UploadLinkController::open(const QString& path, SharingService& sharing) {
  // Without an application object there is no GUI thread to move to, so the request is dropped.
  if (!QCoreApplication::instance()) return;
  auto* controller = new UploadLinkController(path, sharing);
  emit controller->starting();
}

UploadLinkController::UploadLinkController(const QString& path, SharingService& service) : sharing(service) {
  ++live;
  link.path = path;
  // A new link starts with the longest life the page allows.
  link.expirationDate = QDateTime::currentDateTime().addDays(ShareLinkEmailWidget::expirationLimitDays);
  // The constructor runs on the caller's thread. A queued slot runs on the thread its receiver
  // lives in, so this move is what brings openDialog to the GUI thread.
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

    // These two connections tie the lifetimes together: a finished dialog deletes the controller,
    // and a destroyed controller deletes the page.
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
  if (page) page->setBusy(true);
  sharing.createUploadLink(link, this, [this](const UploadLink& made) {
    link = made;
    // page is a QPointer and turns null when the dialog has deleted it.
    if (!page) return;
    // setLink comes before setBusy(false), which enables the buttons only if the page already
    // holds a link with a key.
    page->setLink(link);
    page->setBusy(false);
  });
}

void UploadLinkController::save(UploadLink sent) {
  if (sent.key.isEmpty() || sent.id == 0) return;  // there is no link to update
  if (page) page->setBusy(true);
  sharing.updateUploadLink(sent, this, [this](bool) {
    if (page) page->setBusy(false);
  });
}

void UploadLinkController::copyLinkToclipboard(QString url) {
  QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard) return;
  clipboard->setText(url, QClipboard::Clipboard);
  showToast(translate_key(QStringLiteral("CV_GUI_NOTIFICATION_LINK_COPIED")), sharing_toast::success());
}

void UploadLinkController::showToast(const QString& text, const QColor& colour) { sharing_toast::show(text, colour); }

// For platform "P" the subject starts with "[P] ", followed by the translated text and the folder
// name. The path of the mailto address stays empty, so the user fills in the recipient in the mail
// program.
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
