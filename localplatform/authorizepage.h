#pragma once
// The browser login's page, "/oauth2/authorize": asked with the client's parameters, it shows
// a sign-in form; a right login and password issue an authorisation code bound to the client's
// PKCE challenge and send the browser to the client's redirect address with the code (and the
// "state" the client gave, unchanged). Wrong credentials show the form again, after a pause.
#include "accountroutes.h"
#include "fakeplatform.h"

namespace fakeplatform {

// Registers GET and POST "/oauth2/authorize"; the service must outlive the server.
void install_authorize_page(server& s, account_service& accounts);

}  // namespace fakeplatform
