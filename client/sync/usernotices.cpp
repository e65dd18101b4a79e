/*
 * Keeps one process-wide pointer to the windows' notices; posts made before it is handed are
 * dropped.
 */
#include "usernotices.h"

#include "runtime/handedservice.h"

namespace user_notices {
namespace {
handed_service<UserNotices> g_notices("the engine needs the windows' notices");
}  // namespace

void use(UserNotices* notices) { g_notices.use(notices); }
UserNotices* handed() { return g_notices.get(); }

void notify(const QString& title, const QString& text, const QString& icon) {
  // One read of the pointer serves both the test and the call.
  if (UserNotices* n = g_notices.get()) n->notify(title, text, icon);
}

void warn_grouped(int type, const QString& text) {
  if (UserNotices* n = g_notices.get()) n->warnGrouped(type, text);
}
}  // namespace user_notices
