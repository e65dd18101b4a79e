/*
 * Registers the sharing types with Qt once per process, whichever thread asks first.
 */
#include "api/sharelinks.h"

#include <mutex>

void register_share_link_meta_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    qRegisterMetaType<ShareLinkEmail>("ShareLinkEmail");
    // Flags is only an integer alias, so signals declared with this name need it registered.
    qRegisterMetaType<ShareLinkEmail::Flags>("ShareLinkEmail::Flags");
    qRegisterMetaType<ShareLinkEmail::Recipient>("ShareLinkEmail::Recipient");
    qRegisterMetaType<std::vector<ShareLinkEmail::Recipient>>("std::vector<ShareLinkEmail::Recipient>");
    qRegisterMetaType<user_search_result>("user_search_result");
  });
}
