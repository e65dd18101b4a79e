#pragma once
// The records of the sharing calls: a share link with its shared items, an upload link, and
// what a user search finds. The sharing dialogs own and show them; the platform client reads
// and fills the fields its calls need.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QMetaType>
#include <QVariantMap>

#include <cstdint>
#include <vector>

// One share link while the share dialog is open: what the user chose and what the platform
// answered. A plain value: the dialog's signals and the controller's slots pass copies.
struct ShareLinkEmail {
  // One access value (exclusive) OR-ed with option bits; sent unchanged as "flags".
  using Flags = std::uint32_t;
  static constexpr Flags DownloadOnly = 0x1;
  static constexpr Flags PreviewOnly = 0x2;
  static constexpr Flags PreviewAndDownload = 0x4;
  static constexpr Flags Modify = 0x8;
  static constexpr Flags PasswordProtection = 0x10;
  static constexpr Flags SmsProtection = 0x20;
  static constexpr Flags DownloadNotification = 0x40;
  static constexpr Flags SingleDownload = 0x80;

  struct Recipient {
    QString email;
    QString phone;  // sent only when not empty
  };

  // One shared object as the platform lists it.
  struct Item {
    std::uint64_t id = 0;
    QString name;
    std::uint64_t size = 0;
    int version = 0;
    QDateTime date;  // not filled from the answer
  };

  // The shared items below one shared folder, with their total size.
  struct FolderGroup {
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    QString name;
    std::vector<Item> items;
  };

  QString name;
  std::int64_t id = 0;
  QString key;
  QDateTime expirationDate;  // local time; null: not sent
  QString password;
  bool downloadNotification = false;
  bool singleDownload = false;
  std::vector<Item> rootItems;          // "roots" entries of type 1
  std::vector<FolderGroup> rootGroups;  // "roots" entries of type 0, by first path component
  Flags flags = 0;
  QString object;   // subject of the e-mail
  QString content;  // message of the e-mail
};

// Makes the record, its recipients, "ShareLinkEmail::Flags" and the user search's result known
// to queued signals; any thread may call it, any number of times.
void register_share_link_meta_types();

// One upload link: anybody holding its address may send files into one synchronised folder.
// A plain value the upload-link dialog and its controller pass by copy.
struct UploadLink {
  std::int64_t id = 0;       // the platform's
  QString key;               // the address's last segment; empty: no link exists
  QString path;              // the local folder, as the request gave it
  QDateTime expirationDate;  // local time; null: not sent
};

// A user search: per user key, "firstname", "lastname", "phone", "email" (texts) and, when it
// was fetched, "picture" (the picture file's bytes).
using user_search_result = QMap<qint64, QVariantMap>;

Q_DECLARE_METATYPE(ShareLinkEmail)
Q_DECLARE_METATYPE(ShareLinkEmail::Recipient)
Q_DECLARE_METATYPE(std::vector<ShareLinkEmail::Recipient>)
