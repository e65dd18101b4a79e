/*
 * Takes a typed address through a login to a stored account. A click gives a copy of the page's
 * record to the login thread; its result callback brings the tokens back and calls
 * handleConnectionResult, which ends the login and then either starts the account check or raises
 * an error line. A non-null `login` marks a running login and turns the next click into a cancel.
 * `lastReach` has to be set before handleConnectionResult, which reads and resets it.
 */
#include "setup/platformcontroller.h"

#include <QDialog>
#include <QRegularExpression>

#include "api/oauth.h"
#include "main/messagedialog.h"
#include "runtime/translations.h"
#include "services/loginthread.h"
#include "services/platformaccount.h"
#include "settings/settingcontroller.h"
#include "setup/platformwidget.h"

namespace {

QString text(const char* key) { return translate_key(QString::fromLatin1(key)); }

}  // namespace

PlatformController::PlatformController(QWidget* parent) : PlatformController(parent, programPlatformAccount()) {}

PlatformController::PlatformController(QWidget* parent, PlatformAccount& checker)
    : WidgetController(new PlatformWidget(parent)), account(checker) {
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
  // The login goes with its thread, before the records it writes.
  dropLogin();
  // Members are destroyed in reverse order of declaration, so the thread would go before
  // loginRecords anyway; the explicit reset keeps that true if the fields are ever reordered.
  loginThread.reset();
}

// qobject_cast gives null for a null widget, so methods that can run from a late callback test the
// result; the constructor need not, having just made the page.
PlatformWidget* PlatformController::page() const { return qobject_cast<PlatformWidget*>(widget()); }

QString PlatformController::normaliseAddress(const QString& address) { return normalise_platform_address(address); }

void PlatformController::showManualSignIn(const QString& pageAddress, const QString& error) {
  // A report that comes in after the login was dropped opens no box.
  if (!login) return;
  if (manualSignIn) manualSignIn->close();
  // The address in full, selectable, however long it is.
  auto* box = new MessageDialog(MessageDialog::Info, MessageDialog::Ok,
                                text("MSGBOX_OAUTH_OPEN_BY_HAND").replace(QStringLiteral("%s"), error),
                                widget() ? widget()->window() : nullptr);
  box->setDetails(pageAddress, true);
  box->show();
  manualSignIn = box;
}

void PlatformController::dropLogin() {
  if (manualSignIn) manualSignIn->close();
  if (!login) return;
  // A non-null `login` came from loginThread->start(), so the thread exists here. The destructor
  // relies on this and drops the login before it resets the thread.
  loginThread->drop(login, this);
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
  if (!loginThread) loginThread = std::make_unique<LoginThread>();
  // Each login writes a copy of its own, taken after apiHost is set so that it carries the new
  // address. The list never moves its records, so the raw pointer held by the callback stays valid
  // when later logins add theirs.
  loginRecords.push_back(std::make_unique<configuration>(config));
  configuration* record = loginRecords.back().get();
  login = loginThread->start(record, this, [this, record](int result, platform_reach reach) {
    // The tokens the login stored come over to the page's record.
    if (result == OAuth::Connected) {
      config.access_token = record->access_token;
      config.refresh_token = record->refresh_token;
    }
    // handleConnectionResult takes only the result code, so the reason travels through this field.
    lastReach = reach;
    handleConnectionResult(result);
  }, [this](const QString& pageAddress, const QString& error) { showManualSignIn(pageAddress, error); });
}

void PlatformController::handleConnectionResult(int result) {
  const platform_reach reach = lastReach;
  // Reset once read, so that a later call of this slot without a new reason does not show the one
  // of an earlier login.
  lastReach = platform_reach::not_a_platform;
  if (PlatformWidget* form = page()) {
    // Has to come before checkAccount, which disables the button again until the account has been
    // read.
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
  const QString line = resultText(result, reach);
  // Results without a line, such as undefined, leave the page's error line as it is; the click
  // that started the login already cleared it.
  if (!line.isEmpty()) emit errorRaised(line);
}

QString PlatformController::resultText(int result, platform_reach reach) { return login_result_text(result, reach); }

void PlatformController::checkAccount() {
  checking = true;
  if (PlatformWidget* form = page()) form->setConnectEnabled(false);
  account.checkAndStore(config, this, [this](const AccountCheck& checked) {
    checking = false;
    if (PlatformWidget* form = page()) form->setConnectEnabled(true);
    // Only Stored replaces the page's record. The other outcomes leave `config` with the address
    // and tokens of the login just made.
    switch (checked.outcome) {
      case AccountCheck::Disabled:
        emit errorRaised(text("CV_ERROR_CORVANE_DISABLED"));
        return;
      case AccountCheck::Unreadable:
      case AccountCheck::NotStored:
        emit errorRaised(text("CV_ERROR_UNKWON"));
        return;
      case AccountCheck::Stored:
        // Replaced before `connected` goes out, so that listeners calling record() already see the
        // stored account.
        config = checked.record;
        emit connected();
        return;
    }
  });
}

void PlatformController::editProxy() {
  // Null while another settings dialog is open: nothing happens then.
  SettingController* settings = SettingController::openProxyPage(&config);
  // On null the old pointer stays, so a dialog this page opened earlier is still rejected by the
  // destructor.
  if (settings) proxyDialog = settings;
}
