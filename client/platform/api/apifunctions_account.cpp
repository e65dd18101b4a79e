// What the platform says about the account and about itself.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QString>
#include <QUrl>

#include "api/apifunctions.h"
#include "api/platformreach.h"
#include "api/callstack.h"
#include "api/platformservices.h"
#include "runtime/applogger.h"
#include "runtime/conversions.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"

namespace {

// The platform's version header of the final answer, when it has one.
bool version_header(const http_response& answer, std::string* value) {
  return find_header_value(final_header_block(answer.header_lines), "X-Fenwaldtech-Version", value);
}

// The length is passed along so that a NUL byte inside the JSON string does not cut the text
// short. The value must already be known to be a string, since GetString() asserts on other types.
std::string text_of(const rapidjson::Value& v) { return std::string(v.GetString(), v.GetStringLength()); }

// A member read as a 32-bit integer; `fallback` when the object, the member or an integer is missing.
int int_member(const rapidjson::Value& object, const char* outer, const char* name, int fallback) {
  // Presence is tested before each operator[], because rapidjson asserts when the member does not
  // exist. IsInt() also turns away fractions and numbers outside the 32-bit range: 3000000000
  // gives the fallback, not a wrapped value.
  if (!object.HasMember(outer) || !object[outer].IsObject()) return fallback;
  const rapidjson::Value& o = object[outer];
  if (!o.HasMember(name) || !o[name].IsInt()) return fallback;
  return o[name].GetInt();
}

// Returns a pointer into the document, so it is valid only while that document lives unchanged. It
// proves presence, not type: a member holding JSON null still gives a non-null pointer, and the
// caller has to test the type itself.
const rapidjson::Value* member(const rapidjson::Value& object, const char* outer, const char* name) {
  if (!object.HasMember(outer) || !object[outer].IsObject()) return nullptr;
  const rapidjson::Value& o = object[outer];
  return o.HasMember(name) ? &o[name] : nullptr;
}

}  // namespace

namespace jsonparsing {

// All or nothing: a body that fails the type check, or a single bad root, gives nullptr rather
// than a half-filled record. The body is parsed once by the check and once more here to read the
// values.
std::unique_ptr<accountinfos> get_account_infos(const std::string& body) {
  // names and codes are parallel arrays: entry i of one belongs to entry i of the other. A new
  // member needs an entry at the same position in both, and the count passed to parse_json_checked
  // raised with them.
  static const char* const names[] = {"id",    "lastname",     "firstname", "login",  "email",
                                      "roots", "organization", "phone",     "active", "language",
                                      "quota", "expire",       "can_admin"};
  static const int codes[] = {json_string, json_string, json_string, json_string, json_string,
                              json_array,  json_string, json_string, json_bool,   json_string,
                              json_uint64_or_null, json_string_or_null, json_bool};
  // This has to come before the reads below, which use operator[] and GetString() without testing
  // the members again.
  if (!parse_json_checked(body, names, codes, 13)) return nullptr;
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  auto rec = std::make_unique<accountinfos>();
  rec->id = text_of(doc["id"]);
  rec->lastname = QString::fromUtf8(doc["lastname"].GetString(), static_cast<int>(doc["lastname"].GetStringLength()));
  rec->firstname = QString::fromUtf8(doc["firstname"].GetString(), static_cast<int>(doc["firstname"].GetStringLength()));
  rec->login = text_of(doc["login"]);
  rec->email = text_of(doc["email"]);
  for (const auto& root : doc["roots"].GetArray()) {
    // The elements are tested one by one, as GetUint() needs an unsigned 32-bit number. A list
    // such as [4, -1] therefore rejects the whole account, not just the second entry.
    if (!root.IsUint()) return nullptr;
    rec->roots.push_back(root.GetUint());
  }
  rec->organization = text_of(doc["organization"]);
  rec->phone = text_of(doc["phone"]);
  rec->active = doc["active"].IsTrue();
  rec->language = text_of(doc["language"]);
  // quota and expire may be null; the record then keeps the default of the field.
  if (doc["quota"].IsUint64()) rec->quota = doc["quota"].GetUint64();
  if (doc["expire"].IsString()) rec->expire = text_of(doc["expire"]);
  rec->can_admin = doc["can_admin"].IsTrue();
  return rec;
}

// Needs a "features" object with "lock_read" in it; without them the result is nullptr. The other
// settings are optional and leave the record's defaults in place when absent.
std::unique_ptr<serverconfig> get_public_config(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("features") || !doc["features"].IsObject())
    return nullptr;
  static const char* const names[] = {"lock_read"};
  static const int codes[] = {json_bool};
  const rapidjson::Value& features = doc["features"];
  if (!json_members_have_types(features, names, codes, 1)) return nullptr;

  auto rec = std::make_unique<serverconfig>();
  rec->lock_read = features["lock_read"].IsTrue();
  // A member that is present but not literally true, a number or a string included, sets rights to
  // false. An absent one changes nothing.
  if (const rapidjson::Value* v = member(doc, "corvane", "rights")) rec->rights = v->IsTrue();
  // Service mode overrides the platform's value, so this line must stay after the one that reads
  // it.
  if (platform_services::service_mode()) rec->rights = false;
  // Without a length from the platform the links keep their usual 32 characters.
  rec->dlink_min_length = int_member(doc, "config", "dlink_min_length", rec->dlink_min_length);
  // The fallback 0 fails the "> 2" tests below, so a missing count, a non-integer and a count that
  // is too small all end the same way: the default stays. A sent 2 is ignored, a sent 3 is taken.
  const int init_thread = int_member(doc, "corvane", "init_thread", 0);
  const int presync_thread = int_member(doc, "corvane", "presync_thread", 0);
  const int sync_thread = int_member(doc, "corvane", "sync_thread", 0);
  if (init_thread > 2) rec->init_thread = init_thread;
  if (presync_thread > 2) rec->presync_thread = presync_thread;
  if (sync_thread > 2) rec->sync_thread = sync_thread;
  if (const rapidjson::Value* v = member(doc, "corvane", "server")) rec->server = v->IsTrue();
  // Presence is tested separately to keep two cases apart: no member leaves the default, while a
  // member that is not an integer, such as "3" in quotes, gives -1.
  if (member(doc, "corvane", "forced_depth")) rec->forced_depth = int_member(doc, "corvane", "forced_depth", -1);
  // Unlike rights, a watermark of another type is ignored and does not count as false.
  if (const rapidjson::Value* v = member(doc, "features", "watermark"); v && v->IsBool()) rec->watermark = v->GetBool();
  // Logged after the tests above, so the line shows the counts in force, not those the platform
  // sent.
  log_info("[API] Thread configuration : IT=" + std::to_string(rec->init_thread) +
           " PT=" + std::to_string(rec->presync_thread) + " ST=" + std::to_string(rec->sync_thread));
  return rec;
}

}  // namespace jsonparsing

// The outcome starts as unhandled, and the cases below replace it where they know better. The
// record is non-null only after a 200 whose body could be read, so callers should go by the second
// member to learn why there is none.
std::pair<std::unique_ptr<accountinfos>, accountinfos::accountreturntype> apifunctions::get_account_infos() {
  return passing_call_stack("apifunctions::get_account_infos()", [&] {
    std::pair<std::unique_ptr<accountinfos>, accountinfos::accountreturntype> result{nullptr, accountinfos::unhandled};
    std::unique_ptr<http_response> answer =
        api.request("/api/account", 1, nullptr, std::string(), nullptr, basic_http_client::content_json);
    // A failed transfer counts as status 0 whatever HTTP status came with it: a 200 whose transfer
    // then broke off ends as no_answer, and its body is not parsed.
    const int status = answer->transfer_state == 0 ? answer->http_status : 0;
    switch (status) {
      case 200: {
        std::string version;
        // Done before the body is parsed, so the version is noted even when the account data turns
        // out to be unreadable.
        if (version_header(*answer, &version)) set_platform_version_text(version);
        result.first = jsonparsing::get_account_infos(answer->body);
        if (result.first) {
          result.second = accountinfos::ok;
        } else {
          // The outcome stays unhandled here, with a null record.
          log_error(QString("[API] get_account_infos: HTTP 200 mais parsing impossible. state=%1 errorMsg=\"%2\" body=\"%3\"")
                        .arg(answer->transfer_state)
                        .arg(QString::fromStdString(answer->error_message))
                        .arg(format_body_for_log(answer->body, 800)));
        }
        break;
      }
      case 400:
      case 401:
        log_error("[API] (401) get_account_infos token invalide");
        result.second = accountinfos::invalid_token;
        break;
      case 402:
        log_info(get_message("CV2_PAYMENT_REQUIRED_NO_TOKEN"));
        result.second = accountinfos::payment_required;
        break;
      // Gives the same outcome as 401, so callers cannot tell the two apart; only the log does.
      case 403:
        log_info("[API] (403) get_account_infos acces non autorise");
        result.second = accountinfos::invalid_token;
        break;
      case 503:
        log_info("[ERROR] La plateforme est indisponible. Code 503");
        result.second = accountinfos::unavailable;
        break;
      // A redirect that reaches this switch is taken as the sign of a deleted platform and is not
      // followed here.
      case 302:
        log_info("[ERROR] La plateforme a ete supprimee. Code 302");
        result.second = accountinfos::platform_deleted;
        break;
      case 0:
        result.second = accountinfos::no_answer;
        break;
      default:
        log_error(QString("[API] get_account_infos: réponse non gérée. state=%1 http=%2 errorMsg=\"%3\" body=\"%4\"")
                      .arg(answer->transfer_state)
                      .arg(answer->http_status)
                      .arg(QString::fromStdString(answer->error_message))
                      .arg(format_body_for_log(answer->body, 800)));
        break;
    }
    // Tested after the switch so that it wins over the outcome chosen from the status, no_answer
    // included.
    if (answer->error_message == "C_CONNECT_CORVANE_FORBIDDEN") {
      log_info("[ERROR] La plateforme n'autorise pas l'utilisation de QueltDadaz");
      result.second = accountinfos::client_forbidden;
    }
    return result;
  });
}

// Uses the account request only for its version header. The HTTP status is not looked at, so a
// refusal such as 401 still yields a version if it carries the header.
ApiResponse apifunctions::get_platform_version(version_triple* out) {
  return passing_call_stack("apifunctions::get_platform_version()", [&] {
    std::unique_ptr<http_response> answer =
        api.request("/api/account", 1, nullptr, std::string(), nullptr, basic_http_client::content_json);
    std::string text;
    if (answer->transfer_state != 0 || !version_header(*answer, &text)) return ApiResponse::unknown_error;
    // The raw text is passed on before it is split, so it is recorded even when the parts below
    // cannot be read as numbers.
    set_platform_version_text(text);
    const std::vector<std::string> parts = split_string(text, '.');
    std::string patch;
    if (parts.size() == 3) {
      patch = parts[2];
    } else if (parts.size() > 3) {
      // A beta suffix with its own number adds a dot: "3.1.4-beta.2" splits into "3", "1",
      // "4-beta" and "2". The third part is cut to "4", giving 3.1.4, and the parts after it are
      // ignored.
      patch = parts[2];
      if (to_lower(patch).find("beta") != std::string::npos) {
        const std::size_t cut = patch.find("-beta");
        if (cut != std::string::npos) patch.erase(cut);
      }
    } else {
      return ApiResponse::unknown_error;
    }
    version_triple version;
    // All three conversions happen before out is written, so a failure leaves the caller's version
    // untouched.
    try {
      version.major = string_to_uint(parts[0]);
      version.minor = string_to_uint(parts[1]);
      version.patch = string_to_uint(patch);
    } catch (const std::exception&) {
      // A part without leading digits: no version, and the caller tries again.
      return ApiResponse::unknown_error;
    }
    // Set before the comparison, so the caller also gets the number of a version that is too old.
    if (out) *out = version;
    return compare_versions(minimum_platform_version, version) == 1 ? ApiResponse::version_too_old : ApiResponse::ok;
  });
}

// reach may be null. When given, it is set on each normal return: answered with a record, or the
// verdict of reach_of together with nullptr.
std::unique_ptr<serverconfig> apifunctions::get_public_config(platform_reach* reach) {
  return passing_call_stack("apifunctions::get_public_config()", [&]() -> std::unique_ptr<serverconfig> {
    std::unique_ptr<http_response> answer =
        api.request("/api/publicconfig", 1, nullptr, std::string(), nullptr, basic_http_client::content_json);
    if (reach) *reach = platform_reach::answered;
    std::unique_ptr<serverconfig> rec;
    if (answer->transfer_state == 0 && answer->http_status == 200) rec = jsonparsing::get_public_config(answer->body);
    // One test covers a failed transfer, a status other than 200 and a body that could not be
    // read.
    if (!rec) {
      if (reach) *reach = reach_of(*answer, QUrl(QString::fromStdString(api.get_base_url())).host().toStdString());
      return nullptr;
    }
    static const QString name = QStringLiteral("X-Fenwaldtech-Version");
    for (const auto& line : final_header_block(answer->header_lines)) {
      const QString text = QString::fromUtf8(line.data(), static_cast<int>(line.size()));
      // HTTP header names are case-insensitive, so the comparison must be too.
      if (!text.startsWith(name, Qt::CaseInsensitive)) continue;
      rec->version = text.split(':').last();
      // The first matching line wins. Without one, the record is still returned, with its version
      // left at the default.
      break;
    }
    return rec;
  });
}

// On success text receives the raw body, not parsed here; on failure it keeps what it held.
bool apifunctions::get_platform_notices(std::string& text) {
  return passing_call_stack("apifunctions::get_platform_notices()", [&] {
    std::unique_ptr<http_response> answer = api.request("/api/platform-notices/status/dadaz", 1, nullptr,
                                                        std::string(), nullptr, basic_http_client::content_json);
    const int status = answer->transfer_state == 0 ? answer->http_status : 0;
    if (status == 200) {
      text = answer->body;
      return true;
    }
    // A code of 0 in this line means that the transfer itself failed.
    log_debug(QString("[NEWS] Impossible de recuperer les actualites, code=%1").arg(status));
    return false;
  });
}

// Sends, for ids "a" and "b", the body {"key":"dadaz","ids":["a","b"]}. An empty list is not
// special: the request still goes out, with an empty array.
bool apifunctions::acknowledge_platform_notices(const std::vector<std::string>& ids) {
  return passing_call_stack("apifunctions::acknowledge_platform_notices()", [&] {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    writer.StartObject();
    writer.Key("key");
    writer.String("dadaz");
    writer.Key("ids");
    writer.StartArray();
    for (const auto& id : ids) writer.String(id.data(), static_cast<rapidjson::SizeType>(id.size()));
    writer.EndArray();
    writer.EndObject();
    std::unique_ptr<http_response> answer =
        api.request("/api/platform-notices/acknowledge", 2, nullptr, std::string(out.GetString(), out.GetSize()),
                    nullptr, basic_http_client::content_json);
    // The whole 2xx range counts as success, so an answer without content, 204, is accepted as
    // well.
    return answer->transfer_state == 0 && answer->http_status >= 200 && answer->http_status <= 299;
  });
}
