/*
 * Makes two asynchronous steps look like one blocking call: the browser login, then the account
 * check that stores the settings. One local event loop waits for each in turn, and each callback
 * writes its result into a local before it quits the loop. A loop that ends without a result is
 * answered as interrupted.
 */
#include "firstlogin.h"

#include <QEventLoop>

#include <cstdio>

#include "api/apimanager.h"
#include "api/oauth.h"
#include "runtime/translations.h"
#include "runtime/version.h"
#include "services/platformaccount.h"
#include "store/configuration.h"

first_login_end first_login(const QString& address, QString& why) {
  configuration record;
  record.apiHost = normalise_platform_address(address).toStdString();
  OAuth* login = apimanager::instance()->start_oauth(record);
  login->clearUiFlag();
  QEventLoop loop;
  int result = OAuth::Undefined;
  QObject::connect(login, &OAuth::finished, &loop, [&](int value) {
    result = value;
    loop.quit();
  });
  // Without windows the terminal is where the user looks.
  QObject::connect(login, &OAuth::browserUnavailable, &loop, [](const QString& page, const QString& error) {
    std::printf("%s: no browser could be opened (%s); to sign in, open in a browser on this computer:\n%s\n",
                quelt::kProgramName, qUtf8Printable(error), qUtf8Printable(page));
    std::fflush(stdout);
  });
  login->authenticate();
  // finished may already have been emitted inside authenticate; quitting a loop that is not
  // running has no effect, so exec would then wait for a result already given.
  if (result == OAuth::Undefined) loop.exec();
  // Read before the delete, as the failure text needs it.
  const platform_reach reach = login->platformReach();
  delete login;
  if (result == OAuth::Undefined || result == OAuth::Interrupted) return first_login_end::interrupted;
  if (result != OAuth::Connected) {
    why = login_result_text(result, reach);
    if (why.isEmpty()) why = translate_key(QStringLiteral("CV_ERROR_UNKWON"));
    return first_login_end::failed;
  }
  AccountCheck checked;
  bool answered = false;
  programPlatformAccount().checkAndStore(record, &loop, [&](const AccountCheck& outcome) {
    checked = outcome;
    answered = true;
    loop.quit();
  });
  if (!answered) loop.exec();
  if (!answered) return first_login_end::interrupted;
  switch (checked.outcome) {
    case AccountCheck::Stored:
      return first_login_end::stored;
    case AccountCheck::Disabled:
      why = translate_key(QStringLiteral("CV_ERROR_CORVANE_DISABLED"));
      return first_login_end::failed;
    default:
      why = translate_key(QStringLiteral("CV_ERROR_UNKWON"));
      return first_login_end::failed;
  }
}
