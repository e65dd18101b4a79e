/*
 * Asks the user to log in again or to switch to another user, in a frameless modal dialog. Accept
 * copies the stored configuration into record, starts an OAuth login on it and waits for its
 * finished signal; success accepts the dialog, while a failure shows its text and allows another
 * try. login is non-null only while an attempt runs, which is what blocks a second one. The other
 * button, after a confirmation, sets the disconnectmode property and quits the application.
 */
#include "setup/changepasswordmodal.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QVariant>

#include "api/apimanager.h"
#include "api/oauth.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "setup/platformcontroller.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "widgets/appfonts.h"
#include "widgets/corvanebutton.h"
#include "widgets/corvanemessagebox.h"
#include "widgets/guihelpers.h"
#include "widgets/guiresources.h"

namespace {

QString text(const char* key) { return translate_key(QString::fromLatin1(key)); }

QLabel* makeLabel(const char* name, const QRect& geometry, const QFont& font, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->setFont(font);
  return label;
}

}  // namespace

ChangePasswordModal::ChangePasswordModal(configurationmanager* configHolder, QWidget* parent)
    : QDialog(parent), holder(configHolder) {
  init_gui_resources();
  if (objectName().isEmpty()) setObjectName(QStringLiteral("ChangePasswordModal"));
  resize(441, 200);
  setWindowTitle(QCoreApplication::translate("ChangePasswordModal", "ChangePasswordModal"));
  QMetaObject::connectSlotsByName(this);
  // This size is the one that counts: the 365 x 185 background with 10 free on each side gives 385
  // x 205.
  resize(385, 205);

  auto* background = new QWidget(this);
  background->setObjectName(QStringLiteral("MessageBoxTransparentBlackBackground"));
  background->setGeometry(10, 10, 365, 185);
  // Painted by the style sheet: the window around it is see-through.
  background->setAttribute(Qt::WA_StyledBackground);

  QLabel* title = makeLabel("MessageBoxTitle", QRect(10, 5, 251, 20), appfonts::font4(), background);
  auto* icon = new QLabel(background);
  icon->setObjectName(QStringLiteral("MessageBoxIcon"));
  icon->setGeometry(10, 45, 75, 62);
  icon->setPixmap(QPixmap(QStringLiteral(":/information-icon.png")));
  // The body takes the room of the password line: the browser login needs no password.
  QLabel* body = makeLabel("MessageBoxText", QRect(90, 30, 265, 100), appfonts::font2(), background);
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The platform address comes from the settings: never markup.
  body->setTextFormat(Qt::PlainText);

  const QString titleText = text("CV_GUI_CHANGE_PASSWORD_MODAL_TITLE");
  fitFontToHeight(titleText, title, 0);
  title->setText(titleText);
  const std::string host = holder ? holder->getConfiguration().apiHost : std::string();
  // What Accept does, naming the button by its label.
  body->setText(text("CV_GUI_CHANGE_PASSWORD_MODAL_TEXT") + QString::fromStdString(host) +
                QString::fromStdString(get_message("CV_GUI_CHANGE_PASSWORD_MODAL_TEXT2", get_message("CV_GUI_ACCEPT_BUTTON"))));

  // The login's error, under the text; empty and hidden until a login fails.
  errorLbl = new QLabel(background);
  errorLbl->setObjectName(QStringLiteral("errorMsg"));
  errorLbl->setProperty("class", QStringLiteral("ErrorMessage"));
  errorLbl->setTextFormat(Qt::PlainText);
  // Sits 2 below the body: 30 + 100 + 2 = 132, ending at 148. A button 22 high starts at 185 - 22
  // - 10 = 153, so the line fits between.
  errorLbl->setGeometry(90, body->y() + body->height() + 2, 265, 16);
  errorLbl->hide();

  acceptBtn = new CorvaneButton(background, QStringLiteral("MessageBoxAcceptButton"), QStringLiteral(":/check-ico.png"),
                                QSize(97, 22), QSize(97, 22), true, CorvaneButton::ImageBeforeText);
  changeUserBtn = new CorvaneButton(background, QStringLiteral("MessageBoxCancelButton"),
                                    QStringLiteral(":/change-user-icon.png"), QSize(185, 22), QSize(185, 22), true,
                                    CorvaneButton::ImageBeforeText);
  acceptBtn->move(background->width() - acceptBtn->width() - 10, background->height() - acceptBtn->height() - 10);
  changeUserBtn->move(10, acceptBtn->y());
  acceptBtn->setText(text("CV_GUI_ACCEPT_BUTTON"), true);
  changeUserBtn->setText(text("CV_GUI_CHANGE_PASSWORD_MODAL_CHG_USER"), true);

  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  acceptBtn->setFocus(Qt::OtherFocusReason);

  // These string-based connections are checked at run time only; renaming a slot still compiles
  // but leaves its button dead.
  connect(acceptBtn, SIGNAL(clicked()), this, SLOT(validate_clicked()));
  connect(changeUserBtn, SIGNAL(clicked()), this, SLOT(change_user_clicked()));
}

ChangePasswordModal::~ChangePasswordModal() {
  // The login writes into this dialog's record.
  if (login) {
    // Disconnecting first keeps a signal sent during the deletion from reaching this
    // half-destroyed dialog.
    login->disconnect(this);
    delete login;
  }
}

int ChangePasswordModal::exec() { return execModal(this, false); }

void ChangePasswordModal::keyPressEvent(QKeyEvent* event) {
  // Both Enter keys start the login instead of going to QDialog's default button; other keys,
  // Escape among them, keep QDialog's handling.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    validate_clicked();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ChangePasswordModal::validate_clicked() {
  // A second Accept while the login runs does nothing.
  if (login) return;
  errorLbl->clear();
  errorLbl->hide();
  // A member rather than a local, since the login goes on using it after this function returns.
  record = holder ? holder->getConfiguration() : configuration();
  login = apimanager::instance()->start_oauth(record);
  login->clearUiFlag();
  // Connected before authenticate(), so that a result reported at once is not missed.
  connect(login, &OAuth::finished, this, &ChangePasswordModal::handleLoginResult);
  log_info("[GUI] nouvelle connexion demandee par l'utilisateur");
  login->authenticate();
}

void ChangePasswordModal::dropLogin() {
  if (!login) return;
  login->disconnect(this);
  // handleLoginResult() comes here from inside the login's own finished signal, so the object may
  // be deleted only once control is back in the event loop.
  login->deleteLater();
  login = nullptr;
}

void ChangePasswordModal::handleLoginResult(int result) {
  // Dropped whatever the result, so that Accept can start a fresh attempt after a failure.
  dropLogin();
  // The login itself refuses another account than the stored one.
  if (result == OAuth::Connected) {
    accept();
    return;
  }
  const QString message = PlatformController::resultText(result);
  errorLbl->setText(message);
  errorLbl->setVisible(!message.isEmpty());
}

void ChangePasswordModal::change_user_clicked() {
  // Escaping comes before the line breaks are replaced; the other way round the inserted break
  // tags would be escaped too and show as text.
  QString message = text("CV_GUI_RESET_CONFIG_MSG").toHtmlEscaped();
  message.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  CorvaneMessageBox box(get_message("CV_GUI_WARNING_TITLE"), message.toStdString(), false, this, 500, 0);
  // 0 is a refusal: this dialog stays open and the property is not set.
  if (box.exec() == 0) return;
  cachemanager::getInstance()->setProperty("disconnectmode", "true");
  // quit() only asks the event loop to end and then returns, so reject() still runs and closes
  // this dialog.
  QCoreApplication::quit();
  reject();
}
