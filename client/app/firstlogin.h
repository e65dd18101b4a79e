#pragma once
// A first start given a platform address and a task on its command line logs in without the
// setup's windows, as the platform page does: the browser login, then the account read and the
// connection settings stored by the same account service.
#include <QString>

// The browser login to `address` (as typed, made plain as the platform page makes it), then the
// account step. Runs an event loop until it ends; a quit of the application ends it as
// interrupted. On failure `why` holds the reason in the user's language. Where no browser can
// be opened, the address to open by hand is printed on the standard output.
enum class first_login_end { stored, failed, interrupted };
first_login_end first_login(const QString& address, QString& why);
