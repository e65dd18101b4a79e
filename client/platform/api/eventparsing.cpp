/*
 * Turns the JSON bodies of the event feed into records. get_events() walks a page and hands each
 * item to get_event(), which copies ids and author from the object, then looks up its action and
 * object type in kEventTable to set type, option, task id and urgency. Each reader parses its own
 * document, so calls share nothing but that constant table.
 */
#include "api/eventparsing.h"

#include <QString>

#include "runtime/applogger.h"
#include "runtime/filehelpers.h"

namespace jsonparsing {

namespace {

// A "type" of nullptr matches any object type; the first matching row wins.
struct event_row {
  const char* action;
  const char* object_type;
  // Goes only into the log line; the record does not carry it.
  const char* label;
  quint32 type;
  // Tells apart rows that share a type: the three REINIT_CV rows are all RemoteReinit and differ
  // for the receiver only here.
  quint32 option;
  // 1 in every row but RESTART_CV, which has 0.
  qint32 task_id;
  bool urgent;
};

// The two labels of unhandled orders carry U+FFFD where the platform's text lost letters.
const event_row kEventTable[] = {
    {"NEW", "Fichier", "ajout_fichier", RemoteAddFile, 0, 1, false},
    {"NEW", "Dossier", "ajout_dossier", RemoteAddDir, 0, 1, false},
    {"EDIT", "Fichier", "mod_fichier", RemoteModFile, 0, 1, false},
    {"EDIT", "Dossier", "mod_dossier", RemoteModDir, 0, 1, false},
    {"DELETE", "Fichier", "suppr_fichier", RemoteDelFile, 0, 1, false},
    {"DELETE", "Dossier", "suppr_dossier", RemoteDelDir, 0, 1, false},
    {"NEW", "Lock", "verrouillage", RemoteLock, 0, 1, false},
    {"DELETE", "Lock", "deverrouillage", RemoteUnlock, 0, 1, false},
    {"UPLOAD_REPORT", nullptr, "envoi_rapport", RemoteReport, RemoteOptionReport, 1, true},
    {"NEW", "Droit", "ajout_droit", RemoteAddRights, 0, 1, false},
    {"EDIT", "Droit", "mod_droit", RemoteModRights, 0, 1, false},
    {"DELETE", "Droit", "suppr_droit", RemoteDelRights, 0, 1, false},
    {"DELETE", "Utilisateur", "suppr_utilisateur", RemoteDelUser, 0, 1, false},
    {"DELETE", "ContenuUtilisateur", "suppr_contenu_utilisateur", RemoteDelUserContent, 0, 1, false},
    {"EDIT", "Utilisateur", "mod_utilisateur", RemoteModUser, 0, 1, false},
    {"UPLOAD_FILE_REQUEST", nullptr, "envoi_fichier", RemoteUploadRequest, 0, 1, true},
    {"DOWNLOAD_FILE_REQUEST", "Fichier", "requete_telechargement->ajout_fichier", RemoteAddFile, 0, 1, true},
    {"DOWNLOAD_FILE_REQUEST", nullptr, "requete_telechargement->?", RemoteNone, 0, 1, false},
    {"CLEAN_REQUEST", "Clean", "nettoyage_droit", RemoteCleanRights, 0, 1, false},
    {"CLEAN_REQUEST", "Reset", "reset_droit", RemoteResetRights, 0, 1, false},
    {"REINIT_CV", "remote", "reinit(remote)", RemoteReinit, RemoteOptionReinitRemote, 1, true},
    {"REINIT_CV", "local", "reinit(local)", RemoteReinit, RemoteOptionReinitLocal, 1, true},
    {"REINIT_CV", nullptr, "reinit(bidir)", RemoteReinit, RemoteOptionReinitBoth, 1, true},
    {"FULLREINIT_CV", nullptr, "reinit(full)", RemoteFullReinit, 0, 1, true},
    {"PARTIAL_SYNC", "NO_REC", "sync_partielle(non recursive)", RemotePartialSync, PartialSyncNotRecursive, 1, true},
    {"PARTIAL_SYNC", nullptr, "sync_partielle(recursive)", RemotePartialSync, PartialSyncRecursive, 1, true},
    {"LOCAL_PARTIAL_SYNC", "NO_REC", "sync_partielle_locale(non recursive)", RemoteLocalPartialSync,
     PartialSyncNotRecursive, 1, true},
    {"LOCAL_PARTIAL_SYNC", nullptr, "sync_partielle_locale(recursive)", RemoteLocalPartialSync,
     PartialSyncRecursive, 1, true},
    {"RESTART_CV", nullptr, "redemarrage", RemoteRestart, 0, 0, true},
    {"CORVANE_PAUSE", nullptr, "pause", RemotePause, 0, 1, false},
    {"DELETE_TEMP_FILES", nullptr, "suppr_temp", RemoteDelTempFiles, 0, 1, true},
    {"CO_CALC", "move_to", "co_calc(non g\xEF\xBF\xBDr\xEF\xBF\xBD)", RemoteNone, 0, 1, false},
    {"CORVANE_MAX_THREAD", nullptr, "max_thread(non g\xEF\xBF\xBDr\xEF\xBF\xBD)", RemoteNone, 0, 1, false},
};

// The value must be an object, as FindMember requires. A missing member and one of another type
// both read as empty text; the explicit length keeps text with an embedded zero byte whole.
std::string string_member(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Ids are kept whole: the platform's ids do not fit 32 bits.
qint64 id_member(const rapidjson::Value& object, const char* name) {
  // A quoted number, a fraction or a value beyond the signed 64-bit range reads as 0, which for
  // "id" makes get_events() drop the event.
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsInt64()) return 0;
  return it->value.GetInt64();
}

}  // namespace

std::uint64_t get_latest_event_id(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) return 0;
  const char* const names[] = {"latest"};
  const int codes[] = {json_uint64};
  // Has to come before the read below: operator[] on a missing member, or GetUint64() on another
  // type, breaks a rapidjson precondition.
  if (!json_members_have_types(doc, names, codes, 1)) return 0;
  return doc["latest"].GetUint64();
}

QList<RemoteEventEntity> get_events(const std::string& body, std::uint64_t& resume, bool* readable) {
  QList<RemoteEventEntity> out;
  // Cleared up front so that both early returns report an unreadable body. It turns true only once
  // the events array is found, which lets a caller tell an empty page from a broken one.
  if (readable) *readable = false;
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) {
    log_error("[EVT] erreur parsing");
    return out;
  }
  if (!doc.IsObject() || !doc.HasMember("events") || !doc["events"].IsArray()) {
    log_error("[EVT] JSON invalide ou imcomplet");
    return out;
  }
  if (readable) *readable = true;
  auto r = doc.FindMember("resume");
  // A "resume" that is negative, fractional or quoted counts as absent and replaces the caller's
  // value with 0.
  resume = (r != doc.MemberEnd() && r->value.IsUint64()) ? r->value.GetUint64() : 0;
  for (const auto& item : doc["events"].GetArray()) {
    RemoteEventEntity e = get_event(item);
    // An unknown action with an id still passes, as RemoteNone, so its number reaches the caller.
    if (e.eventId != 0) out.append(e);
  }
  return out;
}

RemoteEventEntity get_event(const rapidjson::Value& event) {
  RemoteEventEntity e(RemoteOriginPlatform);
  // Set before any return, so a non-object item or an unknown action leaves a record of type
  // RemoteNone with task 1.
  e.setTaskId(1);
  e.setType(RemoteNone);
  if (!event.IsObject()) return e;  // no id: dropped by the page reader
  e.eventId = id_member(event, "id");
  e.setObjectId(id_member(event, "id_cible"));
  e.setParentId(id_member(event, "id_parent"));
  e.setAuthor(string_member(event, "auteur"));
  const std::string action = string_member(event, "action");
  const std::string object_type = string_member(event, "type");

  const event_row* row = nullptr;
  // Order in the table matters: a row with a nullptr type must follow the specific rows of its
  // action. PARTIAL_SYNC with "NO_REC" stops at the non-recursive row, and with any other type
  // falls through to the recursive one; swapped, the nullptr row would take both.
  for (const auto& r : kEventTable) {
    if (action != r.action) continue;
    if (r.object_type && object_type != r.object_type) continue;
    row = &r;
    break;
  }
  if (!row) {
    log_error("[EVT] evenemnt inconnu \"" + action + "/" + object_type + "\"");
    return e;
  }
  if (action == "CORVANE_PAUSE") log_info("[DBG] Evenement distant de mise en pause");
  if (action == "UPLOAD_FILE_REQUEST") log_info("[DBG] Evenement distant support d'upload de fichier");
  e.setType(row->type);
  e.option = row->option;
  e.setTaskId(row->task_id);
  e.setUrgent(row->urgent);
  log_info(QStringLiteral("[EVT] nouveau evenement id=%1 cible=%2 parent=%3 auteur=%4 type=%5")
               .arg(e.eventId)
               .arg(e.objectId)
               .arg(e.parentId)
               .arg(QString::fromStdString(e.author), QString::fromUtf8(row->label)));
  return e;
}

// Only a string counts: {"error": 403} gives empty text, as does a body that is not a JSON object.
std::string get_error(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return {};
  return string_member(doc, "error");
}

}  // namespace jsonparsing
