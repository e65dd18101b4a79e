/*
 * Holds two replaceable dialog openers under one mutex; a request copies its opener under the
 * lock, then calls the copy, or logs the request when none is installed.
 */
#include "sharingopeners.h"

#include <mutex>

#include "runtime/applogger.h"

namespace sharing_openers {
namespace {

std::mutex g_mutex;
ShareLinkOpener g_share_link;
UploadLinkOpener g_upload_link;

}  // namespace

void install(ShareLinkOpener share_link, UploadLinkOpener upload_link) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_share_link = std::move(share_link);
  g_upload_link = std::move(upload_link);
}

void install_share_link(ShareLinkOpener share_link) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_share_link = std::move(share_link);
}

void install_upload_link(UploadLinkOpener upload_link) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_upload_link = std::move(upload_link);
}

// Empty functions test false, so requests made after this fall to the log line.
void uninstall() { install({}, {}); }

void open_share_link(const QStringList& paths) {
  // The copy is called after the lock is released: an opener that installed or removed openers
  // would otherwise lock this non-recursive mutex twice.
  ShareLinkOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    opener = g_share_link;
  }
  if (opener) {
    opener(paths);
  } else {
    log_info(QStringLiteral("[SVR] Dialogue de partage par lien indisponible : '%1'").arg(paths.join(QStringLiteral("', '"))));
  }
}

void open_upload_link(const QString& folder) {
  UploadLinkOpener opener;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    opener = g_upload_link;
  }
  if (opener) {
    opener(folder);
  } else {
    log_info(QStringLiteral("[SVR] Dialogue de lien de depot indisponible : '%1'").arg(folder));
  }
}

}  // namespace sharing_openers
