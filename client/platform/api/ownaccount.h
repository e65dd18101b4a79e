#pragma once

#include <string>

#include "api/apimanager.h"
#include "store/configurationmanager.h"

// The account of this client, as the platform writes events' authors: the live account's, or
// the stored one's before the first login answered.
inline std::string own_account_id() {
  std::string id = apimanager::instance()->get_account_infos().id;
  if (id.empty()) id = configurationmanager::getInstance()->getConfiguration().accountid;
  return id;
}
