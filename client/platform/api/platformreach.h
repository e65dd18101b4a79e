#pragma once
// Why an address gave no platform: the first question of a login, whose answer the user
// reads on the setup's platform page.
#include <string>

struct http_response;

enum class platform_reach {
  answered,               // a platform answered
  offline,                // this computer has no network beside its loopback
  host_not_found,         // the name resolves to no address
  unreachable,            // nothing answers at the address (refused, no route)
  timed_out,              // the request found no answer in time
  untrusted_certificate,  // the certificate is not one this computer trusts
  not_a_platform,         // something answered, but not a platform
};

// What a request that brought no platform's answer tells of the address `host`.
platform_reach reach_of(const http_response& answer, const std::string& host);

// Whether any network interface other than the loopback is up with an address.
bool has_network();
