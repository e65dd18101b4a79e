/*
 * Completes a first login in one pool job: fetch the account, copy it into the connection
 * settings, save them, and confirm the save by reading the account id back. Each failure returns
 * early with its own outcome, so the reload and the autostart setting are reached only after a
 * confirmed save.
 */
#include "services/platformaccount.h"

#include "api/apimanager.h"
#include "fs/registryvalues.h"
#include "runtime/applogger.h"
#include "runtime/translations.h"
#include "services/jobs.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"

namespace {

// Takes its own copy of the settings and fills in the account fields; the caller's record stays
// unchanged.
AccountCheck check(configuration config) {
  AccountCheck out;
  apifunctions client = apimanager::instance()->get_api_client();
  auto [account, status] = client.get_account_infos();
  // Tested before the general failure, which would otherwise report a refused client as
  // Unreadable.
  if (status == accountinfos::client_forbidden) {
    out.outcome = AccountCheck::Disabled;
    return out;
  }
  // An ok status without an account also ends here, since the fields are read through the pointer
  // below.
  if (status != accountinfos::ok || !account) {
    applogger::instance()->log(get_message("CV_GUI_CONFLOCK_ACCOUNT_ERROR"), 4, guilogging::ERROR_TEXT);
    out.outcome = AccountCheck::Unreadable;
    return out;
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
  // Set before the read-back, so NotStored carries the filled record too, while Disabled and
  // Unreadable leave it at its defaults.
  out.record = config;
  if (store->getAccountId().toStdString() != config.accountid) {
    log_error("[GUI] les parametres de connexion n'ont pas pu etre enregistres");
    out.outcome = AccountCheck::NotStored;
    return out;
  }
  // Comes after the confirmed save, so that the holder reloads with the new row in place.
  live->reload();
  set_autostart(true);
  out.outcome = AccountCheck::Stored;
  return out;
}

class ProgramPlatformAccount : public PlatformAccount {
 public:
  void checkAndStore(const configuration& record, QObject* receiver, std::function<void(AccountCheck)> done) override {
    appjobs::run(receiver, [record] { return check(record); }, std::move(done));
  }
};

}  // namespace

PlatformAccount& programPlatformAccount() {
  static ProgramPlatformAccount account;
  return account;
}
