#pragma once
// Readers of the sharing calls' answers.
#include <QString>

#include <string>
#include <vector>

#include "api/sharelinks.h"

namespace jsonparsing {

// Fills the link from a share-link answer: "name", "id", "key", "flags" and
// "expiration_date" when present, and the shared "roots" split into files and folder groups
// (groups by the first element of the item's name, in name order). The lists are replaced
// only when at least one file or group came out. An unreadable body changes nothing.
void get_share_link(const std::string& body, ShareLinkEmail& link);

// Fills the link's id from "id" and, when "key" is there too, its key: true only then.
bool get_upload_link(const std::string& body, UploadLink& link);

// One user of a search answer, before its picture is fetched.
struct found_user {
  qint64 key = 0;
  bool numeric_id = false;  // the id text is a decimal number: the user has a picture address
  QVariantMap values;
};
// The "objects" of a search answer, in order; none when the body holds no such array.
std::vector<found_user> get_found_users(const std::string& body);

// An ISO 8601 date and time; invalid when the text is not one.
QDateTime read_iso_date(const std::string& text);

}  // namespace jsonparsing
