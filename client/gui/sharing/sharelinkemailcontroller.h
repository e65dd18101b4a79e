#pragma once
// Drives one share dialog: resolves the chosen paths to items of sync task 1, builds the dialog
// around the share page on the GUI thread, and answers the page: creates the share on the
// platform when the link is copied or sent by e-mail, makes passwords, adds and removes items,
// and searches recipients. Every platform call runs off the GUI thread through the sharing
// service, the page busy meanwhile; a dialog closed first drops the answers. Every request
// gets its own controller and dialog; the controller goes when its dialog closes.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "api/sharelinks.h"
#include "services/sharing.h"

class SharingService;
class ShareLinkEmailWidget;

class ShareLinkEmailController : public QObject {
  Q_OBJECT

 public:
  // Called on the local server's thread: resolves the paths there (one rights request per
  // item) and has the dialog shown on the GUI thread. Returns at once.
  static void open(const QStringList& paths);
  // The same with the platform and the trees reached through `sharing`, which must outlive
  // the dialog.
  static void open(const QStringList& paths, SharingService& sharing);

  ~ShareLinkEmailController() override;

  // Controllers alive in the process, for readers of their life.
  static int liveControllers() { return live.load(); }

  static constexpr int searchMinimum = 3;
  static constexpr int passwordLength = 16;

 signals:
  void starting();
  void loading();
  void usersDataFetched(const user_search_result& users);

 public slots:
  void copyLinkToclipboard(ShareLinkEmail link, QString url);
  void sendLinkByEmail(ShareLinkEmail link, QString url, std::vector<ShareLinkEmail::Recipient> recipients);
  void save(ShareLinkEmail& link);
  void generatePassword();
  void addNewFile(const QString& path);
  void addNewFolder(const QString& path);
  void removeFile(qulonglong id);
  void removeFolder(qulonglong id);
  void requestUsersInfos(const QString& query);
  void openDialog();

 private slots:
  void showNewItems();

 private:
  ShareLinkEmailController(const QStringList& paths, SharingService& sharing);
  // Builds the dialog once the platform's account and settings are in.
  void buildDialog(const ShareDialogData& data);
  // Takes a resolved item unless it is unknown or already listed.
  void addResolved(const ResolvedShareItem& resolved);
  void addLater(const QString& path);
  std::vector<std::int64_t> fileIds() const;
  KnownShareItems known() const;

  SharingService& sharing;
  bool dialogAsked = false;
  int searches = 0;

  std::vector<std::int64_t> folderIds;
  std::vector<SharedItem> sharedFolders;
  std::vector<SharedItem> sharedFiles;
  std::set<std::int64_t> shownFileIds;
  std::set<std::int64_t> shownFolderIds;
  std::map<std::int64_t, QString> filePaths;
  std::map<std::int64_t, QString> folderPaths;
  ShareLinkEmail link;
  QPointer<ShareLinkEmailWidget> page;

  static std::atomic<int> live;
};
