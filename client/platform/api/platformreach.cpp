/*
 * Explains why a request brought no platform answer, judging by the transfer state first and by
 * the curl error only when the state leaves the question open. The interface scan is consulted
 * just for the two errors that a missing network produces as well.
 */
#include "api/platformreach.h"

#include <curl/curl.h>

#include <QNetworkInterface>

#include "api/httptransport.h"
#include "api/urljoin.h"

bool has_network() {
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    // The loopback is skipped because it can be up with an address on a machine that has no
    // network.
    if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
        (flags & QNetworkInterface::IsLoopBack))
      continue;
    if (!nic.addressEntries().isEmpty()) return true;
  }
  return false;
}

platform_reach reach_of(const http_response& answer, const std::string& host) {
  if (answer.transfer_state == 0) return platform_reach::not_a_platform;
  if (answer.transfer_state == 1) return platform_reach::timed_out;
  switch (answer.transport_error) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      // Without any network every name and address fails: say that rather than blame the address.
      if (!is_loopback_host(host) && !has_network()) return platform_reach::offline;
      // A loopback host needs no network, so a refused connection to this machine reads as
      // unreachable even when offline.
      return answer.transport_error == CURLE_COULDNT_RESOLVE_HOST ? platform_reach::host_not_found
                                                                  : platform_reach::unreachable;
    case CURLE_OPERATION_TIMEDOUT:
      return platform_reach::timed_out;
    case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
    // From curl 7.62.0 this name is an alias of CURLE_PEER_FAILED_VERIFICATION, and a second equal
    // case label would not compile.
    case CURLE_SSL_CACERT:
#endif
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return platform_reach::untrusted_certificate;
    default:
      return platform_reach::not_a_platform;
  }
}
