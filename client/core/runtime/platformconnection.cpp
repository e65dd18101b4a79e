/*
 * Passes requests about the platform connection on to the object handed in through use(). Each
 * call looks the object up afresh; a pause, resume or disconnect made before one is handed is
 * dropped and not repeated later.
 */
#include "runtime/platformconnection.h"

#include "runtime/handedservice.h"

namespace platform_connection {
namespace {
handed_service<PlatformConnection> g_connection("the store and the requests need the platform connection");
}  // namespace

void use(PlatformConnection* connection) { g_connection.use(connection); }
PlatformConnection* handed() { return g_connection.get(); }

std::string base_url(const configuration& record) {
  PlatformConnection* c = handed();
  return c ? c->baseUrl(record) : std::string();
}
void pause() {
  if (PlatformConnection* c = handed()) c->pause();
}
void resume() {
  if (PlatformConnection* c = handed()) c->resume();
}
void disconnect(bool logout) {
  if (PlatformConnection* c = handed()) c->disconnect(logout);
}
}  // namespace platform_connection
