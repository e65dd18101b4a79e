#pragma once
// The records of the sharing calls: a share link with its shared items, an upload link, and
// what a user search finds. The sharing dialogs own and show them; the platform client reads
// and fills the fields its calls need.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <vector>

struct ShareLinkEmail {
  // Option bits the dialogs set; the calls pass them through.
  using Flags = std::uint32_t;

  struct Recipient {
    QString email;
    QString phone;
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
  std::uint64_t id = 0;
  QString key;
  QDateTime expiration_date;  // invalid: not set
  QString password;
  Flags flags = 0;
  std::vector<Item> files;
  std::vector<FolderGroup> folders;
  QString object;   // subject of the e-mail
  QString content;  // message of the e-mail
};

struct UploadLink {
  std::uint64_t id = 0;
  QString key;
  QDateTime expiration_date;  // invalid: not set
  QString text;               // the dialog's own
};

// A user search: per user key, "firstname", "lastname", "phone", "email" (texts) and, when it
// was fetched, "picture" (the picture file's bytes).
using user_search_result = QMap<qint64, QVariantMap>;
