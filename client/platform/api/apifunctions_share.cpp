// Sharing calls: share links (also sent by e-mail), upload links, the user search with the
// users' pictures, and the account's own picture.
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

#include "api/apifunctions.h"
#include "api/jsonparsing_share.h"
#include "fs/fileinfo.h"
#include "runtime/conversions.h"

namespace {

using json_writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// Returns 0 when the transfer itself failed; the two share link calls also hand that 0 to their
// caller through `status`.
int status_of(const http_response& r) { return r.transfer_state == 0 ? r.http_status : 0; }

void text_member(json_writer& w, const char* name, const QString& value) {
  // The bytes need a named variable, because constData() points into it until the writer has taken
  // them. The explicit size spares a search for the terminator.
  const QByteArray bytes = value.toUtf8();
  w.Key(name);
  w.String(bytes.constData(), static_cast<rapidjson::SizeType>(bytes.size()));
}

// Unset fields are left out instead of being sent empty, so a body never carries an empty password
// or an invalid date.
void link_members(json_writer& w, const ShareLinkEmail& link) {
  if (!link.name.isEmpty()) text_member(w, "name", link.name);
  if (!link.key.isEmpty()) text_member(w, "key", link.key);
  if (link.expirationDate.isValid()) text_member(w, "expiration_date", link.expirationDate.toString(Qt::ISODate));
  if (!link.password.isEmpty()) text_member(w, "password", link.password);
  if (link.flags != 0) {
    w.Key("flags");
    w.Int(static_cast<int>(link.flags));
  }
}

// The type tells the two kinds of root apart: share_link_body passes 1 for a file and 0 for a
// folder.
void root_entry(json_writer& w, std::int64_t id, int type) {
  w.StartObject();
  w.Key("id");
  w.Int64(id);
  w.Key("type");
  w.Int(type);
  w.EndObject();
}

// Builds the body for both share link calls. With `email` false, the object, the content and the
// recipients are not written, whatever the link holds.
std::string share_link_body(const ShareLinkEmail& link, const std::vector<const FileInfoCustom*>& files,
                            const std::vector<std::uint64_t>& folder_ids, bool email,
                            const std::vector<ShareLinkEmail::Recipient>& recipients) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  w.StartObject();
  link_members(w, link);
  if (email) {
    if (!link.object.isEmpty()) text_member(w, "object", link.object);
    if (!link.content.isEmpty()) text_member(w, "content", link.content);
  }
  w.Key("roots");
  w.StartArray();
  // Null pointers and entries with id 0 are skipped here, and folders with id 0 below. If nothing
  // remains, "roots" is still written, as an empty array.
  for (const FileInfoCustom* file : files)
    if (file && file->id != 0) root_entry(w, file->id, 1);
  for (std::uint64_t id : folder_ids)
    if (id != 0) root_entry(w, static_cast<std::int64_t>(id), 0);
  w.EndArray();
  if (email) {
    w.Key("recipients");
    w.StartArray();
    for (const auto& r : recipients) {
      w.StartObject();
      // The address is written for each recipient, even when empty; the phone only when there is
      // one.
      text_member(w, "email", r.email);
      if (!r.phone.isEmpty()) text_member(w, "phone", r.phone);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

// The pointer separates the two uses: creation passes the folder, even when its id is 0, and an
// update passes null so that the body has no folder_id at all.
std::string upload_link_body(const UploadLink& link, const std::uint64_t* folder_id) {
  rapidjson::StringBuffer out;
  json_writer w(out);
  w.StartObject();
  if (folder_id) {
    w.Key("folder_id");
    w.Uint64(*folder_id);
  }
  if (!link.key.isEmpty()) text_member(w, "key", link.key);
  if (link.expirationDate.isValid()) text_member(w, "expiration_date", link.expirationDate.toString(Qt::ISODate));
  w.EndObject();
  return std::string(out.GetString(), out.GetSize());
}

}  // namespace

// The link works both ways: its fields make the request, and after a 201 the answer is read back
// into the same object.
bool apifunctions::create_share_link(ShareLinkEmail& link, int* status,
                                     const std::vector<const FileInfoCustom*>& files,
                                     const std::vector<std::uint64_t>& folder_ids) {
  auto r = rest_call("create_share_link", "/api/share", 2, share_link_body(link, files, folder_ids, false, {}));
  const int code = status_of(*r);
  // Written before the test, so the caller learns the code of a refusal too.
  if (status) *status = code;
  if (code != 201) return false;
  jsonparsing::get_share_link(r->body, link);
  return true;
}

// Follows the same path as create_share_link, with the mail's text and the recipients added to the
// body; here too the link is filled only after a 201.
bool apifunctions::send_share_link_by_email(ShareLinkEmail& link, int* status,
                                            const std::vector<const FileInfoCustom*>& files,
                                            const std::vector<std::uint64_t>& folder_ids,
                                            std::vector<ShareLinkEmail::Recipient> recipients) {
  auto r = rest_call("send_share_link_by_email", "/api/share/email", 2,
                      share_link_body(link, files, folder_ids, true, recipients));
  const int code = status_of(*r);
  if (status) *status = code;
  if (code != 201) return false;
  jsonparsing::get_share_link(r->body, link);
  return true;
}

bool apifunctions::delete_share_link(const ShareLinkEmail& link) {
  auto r = rest_call("delete_share_link", "/api/share/" + std::to_string(link.id), 4, std::string());
  return status_of(*r) == 204;
}

bool apifunctions::create_upload_link(std::uint64_t folder_id, UploadLink& link) {
  auto r = rest_call("create_upload_link", "/api/ulink?_query=ulink.id,ulink.key", 2,
                      upload_link_body(link, &folder_id));
  if (status_of(*r) != 201) return false;
  // Unlike the share link calls, success here also needs the parser to accept the answer.
  return jsonparsing::get_upload_link(r->body, link);
}

bool apifunctions::update_upload_link(const UploadLink& link) {
  // The link is named by the id in the path, so its id must already be set; the body carries only
  // a key and a date that are filled in.
  auto r = rest_call("update_upload_link", "/api/ulink/" + std::to_string(static_cast<std::uint64_t>(link.id)) + "?_query=ulink.id", 3,
                      upload_link_body(link, nullptr));
  return status_of(*r) == 200;
}

bool apifunctions::delete_upload_link(std::uint64_t link_id) {
  auto r = rest_call("delete_upload_link", "/api/ulink/" + std::to_string(link_id), 4, std::string());
  return status_of(*r) == 204;
}

user_search_result apifunctions::search_users(const QString& query) {
  user_search_result out;
  // The query is free text: unencoded, a character such as & would end the search value early.
  auto r = rest_call("search_users", "/api/invite/workflow?search=" + percent_encode(query.toUtf8().toStdString()),
                      1, std::string());
  // A failed search gives the same empty result as one that finds nobody.
  if (status_of(*r) != 200) return out;
  for (auto& user : jsonparsing::get_found_users(r->body)) {
    if (user.numeric_id) {
      // Each user with a numeric id costs one more request, made in turn: ten such users mean
      // eleven calls in all.
      auto picture = rest_call("search_users", "/api/user/" + std::to_string(user.key) + "/picture", 1, std::string());
      // A picture that cannot be fetched only leaves out the "picture" value; the user stays in
      // the result. QByteArray copies the bytes, so they outlive the answer.
      if (status_of(*picture) == 200)
        user.values.insert(QStringLiteral("picture"),
                           QByteArray(picture->body.data(), static_cast<int>(picture->body.size())));
    }
    out.insert(user.key, user.values);
  }
  return out;
}

void apifunctions::download_account_picture(const QString& path) {
  // The new picture goes to a file of its own beside the old one and replaces it only once the
  // platform sent a whole, checked 200 answer: a failed download keeps the previous picture.
  const QFileInfo target(path);
  // The temporary file must lie in the target's own folder: rename() only replaces a file within
  // one file system. Qt puts a unique part in place of the X characters.
  QTemporaryFile partial(target.absoluteDir().filePath(target.fileName() + QStringLiteral(".XXXXXX")));
  if (!partial.open()) return;
  const std::string partial_path = QFile::encodeName(partial.fileName()).toStdString();
  // Only the handle is closed. The file keeps its name for the download, and the destructor
  // removes it on every return while auto-removal is on.
  partial.close();
  if (!api.download_to_file("/api/account/picture", partial_path)) return;
  // After the rename the temporary name no longer belongs to this object, so auto-removal is
  // switched off; if the rename fails it stays on and the new download is removed.
  if (std::rename(partial_path.c_str(), QFile::encodeName(target.absoluteFilePath()).constData()) == 0)
    partial.setAutoRemove(false);
}
