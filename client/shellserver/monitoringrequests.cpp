/*
 * Turns each monitoring request into calls on the managers that hold the data, and writes at most
 * one answer through TcpServer's static writers. The functions keep no state of their own: task
 * requests go to the configuration, the cache and the task manager, the JSON lists come from the
 * platform through an API client made for the request, and the report goes to the engine as an
 * event. A new task's folder is brought to one canonical form before it is compared with anything.
 * Refusals are answered with a number or "KO", and some cases end without an answer, so the client
 * must be ready for silence.
 */
#include "monitoringrequests.h"

#include <QTextStream>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <list>
#include <vector>

#include "api/apimanager.h"
#include "events/eventmanager.h"
#include "fs/namefilters.h"
#include "handlers/controlevents.h"
#include "records/enginecommands.h"
#include "records/remoteevententity.h"
#include "runtime/applogger.h"
#include "fs/pathqueries.h"
#include "runtime/genericcontainer.h"
#include "runtime/modeflags.h"
#include "runtime/taskremoval.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "runtime/version.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "tcpserver.h"
#include "transfer/connectionspeedmanager.h"
#include "trees/taskmanager.h"

namespace monitoring_requests {
namespace {

using fields = genericcontainer<std::string>;

QString doubled_backslashes(QString text) { return text.replace(QLatin1Char('\\'), QStringLiteral("\\\\")); }

// An empty result means the folder cannot be used, and callers must test for it. Links and ".."
// are resolved for the part of the path that exists, so a folder that is still to be created gets
// a result too. Trailing slashes go, except for the root itself: "/data/docs/" becomes
// "/data/docs", while "/" stays "/".
std::string canonical_folder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The overload with an error code reports a failure there instead of throwing file system errors
  // through the request.
  const fs::path path = fs::weakly_canonical(fs::path(folder), error);
  if (error || !path.is_absolute()) return {};
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// One folder holds the other, or they are the same.
bool nested(const std::string& a, const std::string& b) {
  return genericfilesystem::is_inside(a, b, true) || genericfilesystem::is_inside(b, a, true);
}

// "name", "nb_folders" and "id" of the sub-folders that came back under "folders".
QString folder_entries(const fields& folder) {
  // Gives the objects separated by commas but without the brackets, which folders_json adds. No
  // sub-folders give an empty text, and so "[]" in the answer.
  QString out;
  QTextStream stream(&out);
  bool first = true;
  for (const fields& sub : folder.get<std::vector<fields>>("folders")) {
    if (!first) stream << ',';
    first = false;
    stream << "{\"name\": " << json_string(QString::fromStdString(sub.get<std::string>("name")))
           << ",\"nb_folders\": " << sub.get<std::int32_t>("nb_folders")
           << ",\"id\": " << static_cast<quint64>(sub.get<std::uint64_t>("id")) << '}';
  }
  return out;
}

// The reply carries its own status under "return_value", next to the folder's fields. `out` is
// overwritten even when the call failed, so read it only after a true result.
bool fetch_folder(apifunctions& client, std::int64_t id, fields& out) {
  out = client.get_folder_fields(id, 1, std::list<std::string>{"id", "name", "folders", "nb_folders"});
  return out.get<ApiResponse>("return_value") == ApiResponse::ok;
}

}  // namespace

QString json_string(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"': out += QStringLiteral("\\\""); break;
      case '\\': out += QStringLiteral("\\\\"); break;
      case '\b': out += QStringLiteral("\\b"); break;
      case '\f': out += QStringLiteral("\\f"); break;
      case '\n': out += QStringLiteral("\\n"); break;
      case '\r': out += QStringLiteral("\\r"); break;
      case '\t': out += QStringLiteral("\\t"); break;
      default:
        if (c.unicode() < 0x20)
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
          out += c;
    }
  }
  return out + QLatin1Char('"');
}

void is_service(TcpServer&, QIODevice& connection, const QStringList&) {
  TcpServer::writeNumber(connection, modes::service_mode() ? 1 : 0);
}

// Without an argument nothing is answered. "P" takes the place of a number while the initial
// progress is still running, because the counts below would not be complete yet.
void work_left(TcpServer&, QIODevice& connection, const QStringList& arguments) {
  if (arguments.isEmpty()) return;
  if (ConnectionSpeedManager::getInstance()->hasInitProgress()) {
    TcpServer::writeText(connection, QStringLiteral("P"));
    return;
  }
  // Stays 0 when there is no event manager yet; this request does not create one. Pending
  // downloads are taken out of the queued events: 10 queued, 4 of them pending downloads, and 2
  // running give 8.
  int left = 0;
  if (EventManager* events = EventManager::existingInstance())
    left = events->queuedEventCount() - events->pendingDownloads() + events->runningEventCount();
  // The three counts are read one after the other while events may move on, so the sum can dip
  // below zero: 3 - 5 + 1 gives -1, which is answered as 0.
  TcpServer::writeNumber(connection, left < 0 ? 0 : left);
}

// Answers 0 when the request went through, 1 for a folder that is refused, 2 for an ignored name,
// 3 for a network location and 4 for a wrong number of arguments. The first check that fails
// decides the code, and nothing is stored before the last one has passed.
void add_task(TcpServer&, QIODevice& connection, const QStringList& arguments) {
  if (arguments.size() != 4) {
    TcpServer::writeNumber(connection, 4);
    return;
  }
  // The later checks and the stored task use this canonical form, so a folder reached through a
  // link or written with ".." is judged by where it really lies.
  const std::string folder = canonical_folder(TcpServer::wirePath(arguments.at(0)).toStdString());
  if (folder.empty() || is_ignored_path_remote(folder)) {
    TcpServer::writeNumber(connection, 1);
    return;
  }
  // Never the whole disk, the home folder or above it, or a folder of the system's own.
  if (!controlevents::isDeletableTaskFolder(folder)) {
    log_info(QStringLiteral("[DBG] Dossier refuse pour une tache de synchronisation : \"%1\"")
                 .arg(QString::fromStdString(folder)));
    TcpServer::writeNumber(connection, 1);
    return;
  }
  configurationmanager* config = configurationmanager::getInstance();
  for (const taskconfig& task : config->getConfiguration().tasks) {
    // Both sides must be in canonical form for the comparison to hold. A task on "/data/docs"
    // refuses "/data/docs/a" as well as "/data", since two tasks would otherwise handle the same
    // files. A root that gives no canonical form is skipped.
    const std::string root = canonical_folder(task.local_folder);
    if (!root.empty() && nested(root, folder)) {
      log_info(QStringLiteral("[DBG] Dossier refuse, il contient ou se trouve dans une tache existante : \"%1\"")
                   .arg(QString::fromStdString(folder)));
      TcpServer::writeNumber(connection, 1);
      return;
    }
  }
  // Only the last component of the third argument counts here; the argument is not used again
  // after this check.
  if (is_ignored_name_off(genericfilesystem::filename(TcpServer::wirePath(arguments.at(2)).toStdString()))) {
    TcpServer::writeNumber(connection, 2);
    return;
  }
  if (is_network_location(folder)) {
    log_info("[DBG] Impossible d'ajouter cette tache de synchronisation car l'utilisateur tente de synchroniser un "
             "lecteur reseau.");
    TcpServer::writeNumber(connection, 3);
    return;
  }
  // A second argument that is no number gives the remote id 0 instead of a refusal.
  bool number = false;
  const quint64 remote = arguments.at(1).toULongLong(&number);
  const int id = config->addTask(folder, number ? static_cast<std::int64_t>(remote) : 0, TwoWays, OverrideAuto);
  log_info(QStringLiteral("[DBG] Demande d'ajout d'une tache de synchronisation recue par le ServiceMonitoring "
                          "taid=%1 fona=\"%2\" syncdir=%3")
               .arg(id)
               .arg(QString::fromStdString(folder), arguments.at(3)));
  // The entry is filed under the new task's id, so it can only be written after addTask;
  // remove_task deletes it by the same id.
  if (id != 0) cachemanager::getInstance()->addTaskSync(id, arguments.at(3).toStdString(), false);
  TcpServer::writeNumber(connection, 0);
}

// Answers 0 only when arguments are missing. A 1 means that the request was handled, and is also
// sent when no configured task has the id.
void remove_task(TcpServer&, QIODevice& connection, const QStringList& arguments) {
  if (arguments.size() < 2) {
    TcpServer::writeNumber(connection, 0);
    return;
  }
  // Text that is no number becomes 0, which the loop below skips. The path in the second argument
  // is only logged; the folder to remove comes from the configuration.
  const int id = arguments.at(0).toInt();
  log_info(QStringLiteral("[DBG] Demande de suppression d'une tache de synchronisation recue par le ServiceMonitoring "
                          "taid=%1 fona=\"%2\"")
               .arg(id)
               .arg(TcpServer::wirePath(arguments.at(1))));
  // Only a configured task is removed, at its configured folder; any other id waits for nothing.
  for (const taskconfig& task : configurationmanager::getInstance()->getConfiguration().tasks) {
    if (task.id != id || id == 0) continue;
    task_removal::remove_sync_task(id, task.local_folder, true);
    cachemanager::getInstance()->deleteTaskSync(id);
    TaskManager::getInstance()->removeTask(id);
    break;
  }
  TcpServer::writeNumber(connection, 1);
}

// Asks the platform once per task, one after the other, so the time to answer grows with the
// number of tasks.
void tasks_json(TcpServer&, QIODevice& connection, const QStringList&) {
  const configuration config = configurationmanager::getInstance()->getConfiguration();
  apifunctions client = apimanager::instance()->get_api_client();
  client.api_client().set_interruptible(true);  // a stop of the server ends the call
  QStringList objects;
  for (const taskconfig& task : config.tasks) {
    folder_result folder = client.get_folder_infos(task.remote_folder_id, 0, ListStructure);
    QString remote;
    // Three outcomes: a folder that came back gives its name, an unknown error ends the request,
    // and any other failure puts a translated text in place of the name so that the task still
    // shows in the list.
    if (folder.first) {
      remote = QString::fromStdString(folder.first->name);
    } else if (folder.second == ApiResponse::unknown_error) {
      return;  // the platform cannot be reached: no line at all
    } else {
      remote = translate_key(QStringLiteral("CV_GUI_TASK_REMOTE_FOLDER_NOT_FOUND"));
    }
    objects << QStringLiteral("{\"lfoldername\" : %1,\"lfolderid\" : %2,\"rfoldername\" : %3,\"rfolderid\" : %4}")
                   .arg(json_string(QString::fromStdString(task.local_folder)))
                   .arg(task.id)
                   .arg(json_string(remote))
                   .arg(static_cast<qint64>(task.remote_folder_id));
  }
  // Without tasks the line is still valid JSON, with an empty array under "tasks".
  TcpServer::writeText(connection, QStringLiteral("{ \"tasks\" :[") + objects.join(QLatin1Char(',')) +
                                       QStringLiteral("]}"));
}

// Without an argument it lists the account's roots, each with its direct sub-folders; with an id,
// only that folder's sub-folders, so a client can open the tree level by level. The answer is
// built in `out` and written once at the end, which keeps "KO" from following half a JSON text.
void folders_json(TcpServer&, QIODevice& connection, const QStringList& arguments) {
  apifunctions client = apimanager::instance()->get_api_client();
  client.api_client().set_interruptible(true);  // a stop of the server ends the call
  QString out;
  // A folder that is unknown, out of reach or answered in another shape: "KO".
  try {
    if (arguments.isEmpty()) {
      const auto account = client.get_account_infos();
      if (!account.first || account.first->roots.empty()) {
        TcpServer::writeText(connection, QStringLiteral("KO"));
        return;
      }
      QStringList roots;
      for (const std::uint64_t root : account.first->roots) {
        fields folder;
        // One root that cannot be fetched fails the whole answer; a partial list would look
        // complete to the client.
        if (!fetch_folder(client, static_cast<std::int64_t>(root), folder)) {
          TcpServer::writeText(connection, QStringLiteral("KO"));
          return;
        }
        roots << QStringLiteral("{\"name\": %1,\"id\": %2,\"subdirs\": [%3]}")
                     .arg(json_string(QString::fromStdString(folder.get<std::string>("name"))))
                     .arg(static_cast<quint64>(root))
                     .arg(folder_entries(folder));
      }
      out = QStringLiteral("{ \"dir\" :[") + roots.join(QLatin1Char(',')) + QStringLiteral("]}");
    } else {
      bool number = false;
      // "4294967296" is one too large for 32 bits, so `number` becomes false and the answer is
      // "KO" without a call to the platform.
      const quint32 id = arguments.front().toUInt(&number);
      fields folder;
      // An id that is no 32-bit number names no folder: nothing to ask.
      if (!number || id == 0 || !fetch_folder(client, id, folder)) {
        TcpServer::writeText(connection, QStringLiteral("KO"));
        return;
      }
      out = QStringLiteral("{\"subdirs\": [") + folder_entries(folder) + QStringLiteral("]}");
    }
  } catch (const std::exception&) {
    TcpServer::writeText(connection, QStringLiteral("KO"));
    return;
  }
  TcpServer::writeText(connection, out);
}

// Writes nothing to the connection, whether the report is requested or not.
void report(TcpServer&, QIODevice&, const QStringList&) {
  log_info("[DBG] Demande de generation de rapport d'erreur depuis CorvaneServiceMonitoring");
  const std::string account = configurationmanager::getInstance()->getConfiguration().accountid;
  bool number = false;
  // The event needs the account id as a number, so an empty or non-numeric id, or one beyond 32
  // bits, ends here with a warning.
  const qint32 id = QString::fromStdString(account).toInt(&number);
  if (!number) {
    log_warning(QStringLiteral("[DBG] Rapport non demande, identifiant de compte invalide : \"%1\"")
                    .arg(QString::fromStdString(account)));
    return;
  }
  RemoteEventEntity event(RemoteOriginGenerated);
  event.setType(RemoteReport);
  event.eventId = 0;
  // The account id fills three fields: object, parent and, as text, the file name.
  event.setObjectId(id);
  event.setParentId(id);
  event.fileName = account;
  event.option = RemoteOptionReport;  // a requested report
  event.setUrgent(true);
  engine_commands::get().pushFrontRemoteEvent(event);
}

void installer_path(TcpServer&, QIODevice& connection, const QStringList&) {
  const QString dir = QString::fromStdString(application_dir());
  // Adds the slash only when the folder lacks one. The path is answered without checking that the
  // file exists.
  TcpServer::writeText(connection, doubled_backslashes(dir + (dir.endsWith('/') ? "" : "/") + "FWServiceInstaller"));
}

void update_path(TcpServer& server, QIODevice& connection, const QStringList&) {
  UpdateOffer& updates = server.updates();
  // Without an update the path is empty, and that empty text is still sent as the answer.
  const std::string path = updates.updateAvailable() ? updates.updatePath() : std::string();
  TcpServer::writeText(connection, doubled_backslashes(QString::fromStdString(path)));
}

// The first field tells how many follow: "0|2.1.0" when there is no update, "1|2.1.0|2.2.0" with
// the running version before the latest one.
void update_state(TcpServer& server, QIODevice& connection, const QStringList&) {
  UpdateOffer& updates = server.updates();
  const QString version =
      QStringLiteral("%1.%2.%3").arg(quelt::kReleaseMajor).arg(quelt::kReleaseMinor).arg(quelt::kReleasePatch);
  if (updates.updateAvailable()) {
    const std::string latest = updates.latestVersion();
    TcpServer::writeText(connection, QStringLiteral("1|") + version + QLatin1Char('|') + QString::fromStdString(latest));
  } else {
    TcpServer::writeText(connection, QStringLiteral("0|") + version);
  }
}

}  // namespace monitoring_requests
