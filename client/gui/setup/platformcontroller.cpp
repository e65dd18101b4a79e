#include "setup/platformcontroller.h"

#include <QDialog>
#include <QRegularExpression>

#include "api/apimanager.h"
#include "api/oauth.h"
#include "fs/registryvalues.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "settings/settingcontroller.h"
#include "setup/platformwidget.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"

namespace {

QString text(const char* key) { return translate_key(QString::fromLatin1(key)); }

// The error line of each login result; null: no line (connected, interrupted, undefined).
const char* resultKey(int result) {
  switch (result) {
    case OAuth::AddressNotFound: return "CV_ERROR_HOST_NOT_FOUND";
    case OAuth::NotAPlatform: return "CV_ERROR_INVALID_HOST";
    case OAuth::IncompatiblePlatform: return "CV_ERROR_OUTDATED_HOST_7_1";
    case OAuth::InvalidToken: return "CV_ERROR_UNKWON";
    case OAuth::Timeout: return "CV_ERROR_TIME_OUT";
    case OAuth::PaymentRequired: return "CV_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED";
    case OAuth::WatermarkEnabled: return "CV_ERROR_WATERMARK_ENABLED";
    case OAuth::UnknownError: return "CV_ERROR_UNKWON";
    default: return nullptr;
  }
}

}  // namespace

PlatformController::PlatformController(QWidget* parent) : WidgetController(new PlatformWidget(parent)) {
  PlatformWidget* form = page();
  connect(form, &PlatformWidget::proxyButtonClicked, this, &PlatformController::editProxy);
  connect(form, &PlatformWidget::connectionButtonClicked, this, &PlatformController::onConnectionButtonClicked);
  connect(this, &PlatformController::errorRaised, form, &PlatformWidget::setErrorMessage);
  form->setConnectText(text("WIZZARD_PLATFORM_CONNECT"));
}

PlatformController::~PlatformController() {
  // The proxy settings work on this record too: they end first, writing nothing.
  if (proxyDialog)
    if (QDialog* dialog = proxyDialog->getDialog()) dialog->reject();
  // The login writes into this controller's record: it goes first.
  if (login) {
    login->disconnect(this);
    delete login;
  }
}

PlatformWidget* PlatformController::page() const { return qobject_cast<PlatformWidget*>(widget()); }

QString PlatformController::normaliseAddress(const QString& address) {
  static const QRegularExpression scheme(QStringLiteral("^https?://"));
  static const QRegularExpression trailing(QStringLiteral("/+$"));
  QString out = address.trimmed();
  out.remove(scheme);
  out.remove(trailing);
  return out;
}

void PlatformController::dropLogin() {
  if (!login) return;
  login->disconnect(this);
  login->deleteLater();
  login = nullptr;
}

void PlatformController::onConnectionButtonClicked(const QString& address) {
  emit errorRaised(QString());
  PlatformWidget* form = page();
  if (login) {
    // A click while the login runs ends it, without a message.
    if (form) form->setConnectText(text("WIZZARD_PLATFORM_CONNECT"));
    dropLogin();
    return;
  }
  const QString host = normaliseAddress(address);
  if (form) form->setConnectText(text("WIZZARD_PLATFORM_CANCEL"));
  config.apiHost = host.toStdString();
  login = apimanager::instance()->start_oauth(config);
  login->clearUiFlag();
  connect(login, &OAuth::finished, this, &PlatformController::handleConnectionResult);
  login->authenticate();
}

void PlatformController::handleConnectionResult(int result) {
  if (PlatformWidget* form = page()) {
    form->setConnectEnabled(true);
    form->setConnectText(text("WIZZARD_PLATFORM_CONNECT"));
  }
  dropLogin();
  if (result == OAuth::Connected) {
    checkAccount();
    return;
  }
  if (result == OAuth::Interrupted) {
    emit errorRaised(QString());
    return;
  }
  if (resultKey(result)) emit errorRaised(resultText(result));
}

QString PlatformController::resultText(int result) {
  const char* key = resultKey(result);
  return key ? text(key) : QString();
}

void PlatformController::checkAccount() {
  apifunctions client = apimanager::instance()->get_api_client();
  auto [account, status] = client.get_account_infos();
  if (status == accountinfos::client_forbidden) {
    emit errorRaised(text("CV_ERROR_CORVANE_DISABLED"));
    return;
  }
  if (status != accountinfos::ok || !account) {
    applogger::instance()->log(get_message("CV_GUI_CONFLOCK_ACCOUNT_ERROR"), 4, guilogging::ERROR_TEXT);
    emit errorRaised(text("CV_ERROR_UNKWON"));
    return;
  }
  config.username = account->login;
  config.accountid = account->id;
  config.firstname = account->firstname;
  config.lastname = account->lastname;
  config.email = QString::fromStdString(account->email);
  configurationmanager* live = configurationmanager::getInstance();
  live->setUsername(config.username);
  live->setAccountId(config.accountid);
  // The save answers false when no task is stored yet, row written or not: the row is read
  // back instead. Going on without it would leave a setup whose next start knows no platform.
  cachemanager* store = cachemanager::getInstance();
  store->saveConfiguration(config);
  if (store->getAccountId().toStdString() != config.accountid) {
    log_error("[GUI] les parametres de connexion n'ont pas pu etre enregistres");
    emit errorRaised(text("CV_ERROR_UNKWON"));
    return;
  }
  live->reload();
  set_autostart(true);
  emit connected();
}

void PlatformController::editProxy() {
  // Null while another settings dialog is open: nothing happens then.
  SettingController* settings = SettingController::openProxyPage(&config);
  if (settings) proxyDialog = settings;
}
