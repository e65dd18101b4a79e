#pragma once
// What the share and upload-link dialogs ask of the platform and of the engine's trees. The
// calls that take a receiver run as jobs of the application's pool and answer on the receiver's
// thread, not at all once the receiver is gone; the others run on the calling thread, which
// must not be the GUI's (the local server resolves a request's paths on its own).
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "api/accountinfos.h"
#include "api/sharelinks.h"
#include "services/shareditem.h"

// One path of task 1 found in its tree, with the platform's edit right; `item.id` is 0 when
// the path cannot be shared (outside the task, hidden, unknown to the tree).
struct ResolvedShareItem {
  SharedItem item;
  QString path;  // as the tree knows it
};

// The items a dialog lists already: found again, they are left out before the platform is
// asked for their rights.
struct KnownShareItems {
  std::set<std::int64_t> files;
  std::set<std::int64_t> folders;
};

// What the share dialog shows beside its items: the account (for the e-mail's signature) and
// the platform's settings (the length of a link's key). Each null when the platform did not
// answer.
struct ShareDialogData {
  std::shared_ptr<accountinfos> account;
  std::shared_ptr<serverconfig> config;
};

// A created share link: `ok` false when the platform refused or could not be reached.
struct CreatedShareLink {
  bool ok = false;
  ShareLinkEmail link;  // with the key the platform kept
};

class SharingService {
 public:
  virtual ~SharingService() = default;

  // On the calling thread (never the GUI's).
  virtual ResolvedShareItem resolve(const QString& path, const KnownShareItems& known) = 0;

  virtual void resolveLater(const QString& path, KnownShareItems known, QObject* receiver,
                            std::function<void(ResolvedShareItem)> done) = 0;
  virtual void dialogData(QObject* receiver, std::function<void(ShareDialogData)> done) = 0;
  virtual void createShareLink(ShareLinkEmail link, std::vector<std::int64_t> fileIds,
                               std::vector<std::int64_t> folderIds, QObject* receiver,
                               std::function<void(CreatedShareLink)> done) = 0;
  virtual void sendShareLink(ShareLinkEmail link, std::vector<std::int64_t> fileIds,
                             std::vector<std::int64_t> folderIds, std::vector<ShareLinkEmail::Recipient> recipients,
                             QObject* receiver, std::function<void(bool sent)> done) = 0;
  virtual void searchUsers(const QString& query, QObject* receiver, std::function<void(user_search_result)> done) = 0;

  // The upload link of the folder at `link.path` (inside task 1's folder only); its key stays
  // empty when none was made.
  virtual void createUploadLink(UploadLink link, QObject* receiver, std::function<void(UploadLink)> done) = 0;
  virtual void updateUploadLink(UploadLink link, QObject* receiver, std::function<void(bool saved)> done) = 0;
};

// The program's: the platform client of the connection manager, the engine's trees of task 1.
SharingService& programSharing();
