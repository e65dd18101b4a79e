#include "setup/changepasswordmodal.h"

#include <QCoreApplication>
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
#include "widgets/corvanelineedit.h"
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
  QLabel* body = makeLabel("MessageBoxText", QRect(90, 35, 265, 55), appfonts::font2(), background);
  body->setWordWrap(true);
  body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The platform address comes from the settings: never markup.
  body->setTextFormat(Qt::PlainText);
  const int fieldY = body->y() + body->height() + 30;
  QLabel* passwordLabel = makeLabel("MessageBoxText", QRect(90, fieldY, 93, 20), appfonts::font2(), background);
  passwordEdit = new CorvaneLineEdit(background);
  passwordEdit->setGeometry(200, fieldY, 113, 20);
  passwordEdit->setFont(appfonts::font2());
  passwordEdit->setEchoMode(QLineEdit::Password);

  const QString titleText = text("CV_GUI_CHANGE_PASSWORD_MODAL_TITLE");
  fitFontToHeight(titleText, title, 0);
  title->setText(titleText);
  const std::string host = holder ? holder->getConfiguration().apiHost : std::string();
  body->setText(text("CV_GUI_CHANGE_PASSWORD_MODAL_TEXT") + QString::fromStdString(host) +
                text("CV_GUI_CHANGE_PASSWORD_MODAL_TEXT2"));
  const QString passwordText = text("CV_GUI_PASSWORD_FORM");
  fitFontToWidth(passwordText, passwordLabel, 5);
  passwordLabel->setText(passwordText);
  uniformFontSize({body, passwordLabel, passwordEdit});

  // The login's error, under the field; empty and hidden until a login fails.
  errorLbl = new QLabel(background);
  errorLbl->setObjectName(QStringLiteral("errorMsg"));
  errorLbl->setProperty("class", QStringLiteral("ErrorMessage"));
  errorLbl->setTextFormat(Qt::PlainText);
  errorLbl->setGeometry(90, fieldY + 22, 265, 16);
  errorLbl->hide();

  acceptBtn = new CorvaneButton(background, QStringLiteral("MessageBoxAcceptButton"), QStringLiteral(":/check-ico.png"),
                                QSize(97, 22), QSize(97, 22), true, CorvaneButton::ImageBeforeText);
  acceptBtn->setEnabled(false);
  changeUserBtn = new CorvaneButton(background, QStringLiteral("MessageBoxCancelButton"),
                                    QStringLiteral(":/change-user-icon.png"), QSize(185, 22), QSize(185, 22), true,
                                    CorvaneButton::ImageBeforeText);
  acceptBtn->move(background->width() - acceptBtn->width() - 10, background->height() - acceptBtn->height() - 10);
  changeUserBtn->move(10, acceptBtn->y());
  acceptBtn->setText(text("CV_GUI_ACCEPT_BUTTON"), true);
  changeUserBtn->setText(text("CV_GUI_CHANGE_PASSWORD_MODAL_CHG_USER"), true);

  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  passwordEdit->setFocus(Qt::OtherFocusReason);

  connect(passwordEdit, SIGNAL(returnPressed()), this, SLOT(validate_clicked()));
  connect(acceptBtn, SIGNAL(clicked()), this, SLOT(validate_clicked()));
  connect(changeUserBtn, SIGNAL(clicked()), this, SLOT(change_user_clicked()));
  connect(passwordEdit, SIGNAL(textChanged(const QString&)), this, SLOT(onTextChanged(const QString&)));
}

ChangePasswordModal::~ChangePasswordModal() {
  // The login writes into this dialog's record.
  if (login) {
    login->disconnect(this);
    delete login;
  }
}

int ChangePasswordModal::exec() { return execModal(this, false); }

void ChangePasswordModal::onTextChanged(const QString& typed) {
  const bool empty = typed.toUtf8().isEmpty();
  if (empty && acceptBtn->isEnabled())
    acceptBtn->setEnabled(false);
  else if (!empty && !acceptBtn->isEnabled())
    acceptBtn->setEnabled(true);
}

void ChangePasswordModal::validate_clicked() {
  // Enter in an empty field, or a second Accept while the login runs, does nothing.
  if (login || !acceptBtn->isEnabled()) return;
  // The password itself is never used: the platform signs the user in through the browser.
  passwordEdit->clear();
  errorLbl->clear();
  errorLbl->hide();
  record = holder ? holder->getConfiguration() : configuration();
  login = apimanager::instance()->start_oauth(record);
  login->clearUiFlag();
  connect(login, &OAuth::finished, this, &ChangePasswordModal::handleLoginResult);
  log_info("[GUI] nouvelle connexion demandee par l'utilisateur");
  login->authenticate();
}

void ChangePasswordModal::dropLogin() {
  if (!login) return;
  login->disconnect(this);
  login->deleteLater();
  login = nullptr;
}

void ChangePasswordModal::handleLoginResult(int result) {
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
  QString message = text("CV_GUI_RESET_CONFIG_MSG").toHtmlEscaped();
  message.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  CorvaneMessageBox box(get_message("CV_GUI_WARNING_TITLE"), message.toStdString(), false, this, 500, 0);
  if (box.exec() == 0) return;
  cachemanager::getInstance()->setProperty("disconnectmode", "true");
  QCoreApplication::quit();
  reject();
}
