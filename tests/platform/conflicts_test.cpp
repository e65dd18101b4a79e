/*
 * Checks how the client settles a clash between a local file and its remote counterpart, for
 * downloads and for uploads. A test puts a remote file into the fake platform's model, a local
 * file on disk and hashes into the engine's trees, then calls handle_download_conflict or
 * handle_upload_conflict. The returned kind and ok flag are compared with the disk, the captured
 * log and what the engine was told. Tables cover the ordinary outcomes; further tests cover
 * failing lookups, copy names and a remote folder with another name. Hashes, faults and queued
 * events last for a whole test, so the steps inside one clear or replace what the next depends on.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include <optional>

#include "logtap.h"
#include "uploadsupport.h"

namespace {

// kOld and kNew are the two versions the platform holds; kMine matches neither. They have to stay
// distinct, because outcomes turn on comparing their MD5s.
const std::string kOld = "old content";
const std::string kNew = "new content";
const std::string kMine = "my own edit";

// The names in the folder that are conflict copies of `stem`.ext in `word`.
std::vector<std::string> conflict_copies(const std::string& folder, const std::string& stem, const std::string& word,
                                         const std::string& ext) {
  // Matches names such as "report Conflit 05.03.2024 14.07.09 (2).docx", with the number in
  // brackets optional. Stem, word and extension are escaped so that the dot of ".docx" is taken
  // literally, and the anchors keep longer names out.
  const QRegularExpression re("^" + QRegularExpression::escape(QString::fromStdString(stem + " " + word)) +
                              " \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d( \\(\\d+\\))?" +
                              QRegularExpression::escape(QString::fromStdString(ext)) + "$");
  std::vector<std::string> out;
  for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
    if (re.match(name).hasMatch()) out.push_back(name.toStdString());
  return out;
}

}  // namespace

// Gives each remote file a two-step history, so that a local file can equal the current version,
// an older one or none.
class conflict_test : public upload_fixture {
 protected:
  // A remote file with an older and a current version; returns its id.
  std::int64_t remote_file(const std::string& name, std::int64_t parent = 0) {
    // A parent of 0 means my_root. The order matters: kOld goes in first, so that add_version
    // makes kNew current and leaves kOld as history.
    const std::int64_t id = model().add_file(parent ? parent : my_root, name, kOld, me);
    model().add_version(id, kNew);
    return id;
  }
};

// Each row pairs what the local tree remembers with what is on disk. In row e the recorded hash is
// that of "x" and the disk holds kMine, so the file was modified; kMine equals no version, so it
// is kept as a copy and ok is false. Row d differs only in holding kOld, which the platform
// already has, so no copy is needed. An empty local file, row j, is no conflict even though its
// hash differs from the recorded one.
TEST_F(conflict_test, download_outcomes_by_tree_state_and_local_content) {
  struct row {
    const char* name;
    std::optional<std::string> recorded;  // the local tree knows the file with this MD5
    std::optional<std::string> content;   // the local file; none: missing
    bool force;
    ConflictKind kind;
    bool ok;
    // In this table a copy is made exactly where ok is false.
    bool copy;
  } rows[] = {
      {"a.docx", md5_of(kMine), kMine, false, ConflictKind::NoConflict, true, false},
      // Forced: the versions are read even though the file did not change locally.
      {"b.docx", md5_of(kOld), kOld, true, ConflictKind::FileModified, true, false},
      {"c.docx", md5_of("x"), std::nullopt, false, ConflictKind::FileDeleted, true, false},
      {"d.docx", md5_of("x"), kOld, false, ConflictKind::FileModified, true, false},
      {"e.docx", md5_of("x"), kMine, false, ConflictKind::FileModified, false, true},
      {"f.docx", std::nullopt, std::nullopt, false, ConflictKind::NoConflict, true, false},
      {"g.docx", std::nullopt, kNew, false, ConflictKind::NoConflict, true, false},
      {"h.docx", std::nullopt, kOld, false, ConflictKind::FileCreated, true, false},
      {"i.docx", std::nullopt, kMine, false, ConflictKind::FileCreated, false, true},
      {"j.docx", md5_of("x"), std::string(), false, ConflictKind::NoConflict, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    logtap tap;
    const std::int64_t id = remote_file(r.name);
    const std::string path = root + "/" + r.name;
    if (r.content) local(r.name, *r.content);
    // The key is the path relative to the root. A row without a recorded hash leaves the key out,
    // which is how the tree does not know the file.
    if (r.recorded) engine.local_hashes[r.name] = *r.recorded;
    const std::size_t version_reads = requests_to("GET", "/api/file/" + std::to_string(id) + "/versions");
    // The 1 is the task id, which comes back in the own-change event below; md5_of(kNew) is the
    // hash of the current remote version.
    const conflictresult result = client->handle_download_conflict(id, path, 1, md5_of(kNew), "", r.force);
    EXPECT_EQ(result.kind, r.kind);
    EXPECT_EQ(result.ok, r.ok);
    const std::string stem = std::string(r.name).substr(0, 1);
    const auto copies = conflict_copies(root, stem, "Conflit", ".docx");
    // Keeping a copy means moving the file: the copy holds the edit, the original path is free,
    // and the engine is told that the name is gone.
    if (r.copy) {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(testenv::read_file(root + "/" + copies[0]), kMine);
      EXPECT_FALSE(present(path));
      ASSERT_FALSE(engine.removed_local.empty());
      EXPECT_EQ(engine.removed_local.back(), r.name);
      ASSERT_FALSE(engine.own_changes.empty());
      // The move is announced as a delete of the full path, whereas removed_local holds the name
      // relative to the root.
      const LocalEvent& own = engine.own_changes.back();
      EXPECT_EQ(own.origin, LocalOriginOwnChange);
      EXPECT_EQ(own.type, LocalDelete);
      EXPECT_EQ(own.source, path);
      EXPECT_EQ(own.taskId, 1);
      // A move that succeeds leaves its announcement standing; the refused copy in the numbering
      // test shows the opposite case.
      EXPECT_TRUE(engine.withdrawn.empty());
      EXPECT_TRUE(tap.has(logtap::info, "[API] fina=\"" + path + "\" Téléchargement du fichier - Conflit détecté : raison=" +
                                            (r.kind == ConflictKind::FileCreated ? "FileCreated" : "FileModified") +
                                            ", false."))
          << tap.dump();
    } else {
      EXPECT_TRUE(copies.empty());
      // The call decides but does not overwrite: row d still holds kOld afterwards, although the
      // log says the local file will be replaced.
      if (r.content) {
        EXPECT_EQ(testenv::read_file(path), *r.content);
      }
    }
    // Leaves rows b, d and h, where a change was reported but the content is the older version.
    if (result.ok && result.kind != ConflictKind::NoConflict && result.kind != ConflictKind::FileDeleted) {
      EXPECT_TRUE(tap.has(logtap::warn, "[API] fiid=" + std::to_string(id) +
                                            " Lors du téléchargement du fichier distant, le fichier local a été créé/modifié "
                                            "entre temps, mais il s'agit d'une ancienne version : le fichier local sera "
                                            "écrasé."))
          << tap.dump();
    }
    if (r.force) {
      EXPECT_GT(requests_to("GET", "/api/file/" + std::to_string(id) + "/versions"), version_reads);
    }
  }
}

TEST_F(conflict_test, download_failures_keep_the_local_file) {
  const std::int64_t id = remote_file("v.txt");
  const std::string path = local("v.txt", kMine);
  // A recorded hash that differs from kMine makes the file count as modified, so the call goes on
  // to read the version list, where the first two failures are placed.
  engine.local_hashes["v.txt"] = md5_of("x");
  {
    logtap tap;
    answer_next("/api/file/{id}/versions", 500);
    const conflictresult r = client->handle_download_conflict(id, path, 1, md5_of(kNew), "", false);
    // This kind has no word of its own in the log; the reason appears as Undetermined_8.
    EXPECT_EQ(r.kind, ConflictKind::VersionsUnavailable);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(tap.has(logtap::warn, "[API] fina=\"" + path +
                                          "\" Téléchargement du fichier - Conflit détecté : raison=Undetermined_8, false."))
        << tap.dump();
  }
  // Versions without an MD5 match nothing and are named in the log: a real conflict.
  {
    logtap tap;
    server->clear_faults();
    // One version has an empty hash and the other has no hash field; both ids must appear in the
    // warning.
    answer_next("/api/file/{id}/versions", 0, "[{\"id\": 1, \"hash\": \"\"}, {\"id\": 2}]", true);
    const conflictresult r = client->handle_download_conflict(id, path, 1, md5_of(kNew), "", false);
    EXPECT_EQ(r.kind, ConflictKind::FileModified);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(tap.has(logtap::warn, "[DCH] hash de version manquant, fichier=" + std::to_string(id) +
                                          " versions={ 1, 2 }"))
        << tap.dump();
  }
  // The real conflict above moved the file to a copy name, so it is written again for the last
  // call.
  ASSERT_TRUE(testenv::write_file(path, kMine));
  // An exception from the tree lookup has to come back as a result kind, with the file left in
  // place.
  engine.trees_throw = true;
  const conflictresult r = client->handle_download_conflict(id, path, 1, md5_of(kNew), "", false);
  EXPECT_EQ(r.kind, ConflictKind::TreeError);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(testenv::read_file(path), kMine);
}

TEST_F(conflict_test, conflict_copies_of_one_second_are_numbered_and_stay_in_their_folder) {
  const std::int64_t id = remote_file("report.docx");
  const std::string path = root + "/report.docx";
  // Every name of the next seconds is taken, so that the copy gets " (2)" whichever second
  // the test runs in.
  const QDateTime now = QDateTime::currentDateTime();
  // Takes thirty names, from the current second to 29 seconds later; the call below has to run
  // within that span to meet a taken name.
  for (int s = 0; s < 30; ++s)
    local("report Conflit " + now.addSecs(s).toString("dd.MM.yyyy hh.mm.ss").toStdString() + ".docx", "taken");
  // No hash is recorded for this name, so the edit counts as a locally created file that matches
  // no version, like row i of the download table.
  local("report.docx", kMine);
  const conflictresult r = client->handle_download_conflict(id, path, 1, md5_of(kNew), "", false);
  EXPECT_FALSE(r.ok);
  const auto copies = conflict_copies(root, "report", "Conflit", ".docx");
  // The pattern also matches the thirty taken names, so the new copy is picked out by its number.
  // Numbering starts at 2.
  std::vector<std::string> numbered;
  for (const auto& c : copies)
    if (c.find(" (2).docx") != std::string::npos) numbered.push_back(c);
  ASSERT_EQ(numbered.size(), 1u);
  EXPECT_EQ(testenv::read_file(root + "/" + numbered[0]), kMine);

  // A word that would make a path of the name is refused: the file stays where it is.
  translations::instance()->merge({{"CV_CONFLICT", "../../Conflit"}});
  // The first copy moved the file away, so it is written again. The refused call leaves it there,
  // which is why the English call needs no rewrite.
  local("report.docx", kMine);
  // Counted after the rewrite, so an equal count later shows that the refusal neither added nor
  // removed a file in the root.
  const std::size_t before = QDir(QString::fromStdString(root)).entryList(QDir::Files).size();
  const conflictresult refused = client->handle_download_conflict(id, path, 1, md5_of(kNew), "", false);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(testenv::read_file(path), kMine);
  EXPECT_EQ(QDir(QString::fromStdString(root)).entryList(QDir::Files).size(), before);
  // The announced own change is withdrawn.
  ASSERT_FALSE(engine.withdrawn.empty());
  EXPECT_EQ(engine.withdrawn.back().source, path);

  // English catalogue: the other word.
  translations::instance()->load_for_locale("en_US");
  const conflictresult english = client->handle_download_conflict(id, path, 1, md5_of(kNew), "", false);
  EXPECT_FALSE(english.ok);
  EXPECT_EQ(conflict_copies(root, "report", "Conflict", ".docx").size(), 1u);
}

// Here the recorded hash is compared with the platform's current version. Row a records kNew,
// which is current, so the local edit may go up. Row c records another hash, so the remote file
// changed; its local kOld is an old version, and the newer one is fetched instead. Row d has the
// same remote change but an edit of its own, which is kept as a copy. All rows return ok, so they
// differ by kind, copy and queue.
TEST_F(conflict_test, upload_outcomes_by_tree_state_and_local_content) {
  struct row {
    const char* name;
    bool remote_exists;
    std::optional<std::string> recorded;  // the remote tree knows the file with this MD5
    std::string content;
    ConflictKind kind;
    bool ok;
    bool copy;
    // Independent of copy: c and f queue without a copy, d copies without queueing, and g does
    // both.
    bool download_queued;
  } rows[] = {
      {"a.txt", true, md5_of(kNew), kMine, ConflictKind::NoConflict, true, false, false},
      {"b.txt", false, md5_of(kNew), kMine, ConflictKind::FileDeleted, true, false, false},
      {"c.txt", true, md5_of("x"), kOld, ConflictKind::FileModified, true, false, true},
      {"d.txt", true, md5_of("x"), kMine, ConflictKind::FileModified, true, true, false},
      {"e.txt", true, std::nullopt, kNew, ConflictKind::NoConflict, true, false, false},
      {"f.txt", true, std::nullopt, kOld, ConflictKind::FileCreated, true, false, true},
      // The platform's file, which no tree knows, comes down at the path the copy freed.
      {"g.txt", true, std::nullopt, kMine, ConflictKind::FileCreated, true, true, true},
      {"h.txt", false, std::nullopt, kMine, ConflictKind::NoConflict, true, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    logtap tap;
    // Emptied for each row, so that queued[0] can only be this row's event.
    engine.queued.clear();
    const std::int64_t id = r.remote_exists ? remote_file(r.name) : 0;
    const std::string path = local(r.name, r.content);
    if (r.recorded) engine.remote_hashes[r.name] = *r.recorded;
    // An output that starts with a value no row accepts: the call must leave it empty or set it to
    // the hash of the local content.
    std::string md5 = "stale";
    const conflictresult result = client->handle_upload_conflict(path, 2, md5, false);
    EXPECT_EQ(result.kind, r.kind);
    EXPECT_EQ(result.ok, r.ok);
    EXPECT_TRUE(md5.empty() || md5 == md5_of(r.content));
    const auto copies = conflict_copies(root, std::string(r.name).substr(0, 1), "Conflit", ".txt");
    EXPECT_EQ(copies.size(), r.copy ? 1u : 0u);
    EXPECT_EQ(present(path), !r.copy);
    if (r.kind == ConflictKind::FileDeleted) {
      EXPECT_TRUE(tap.has(logtap::info, "[DBG] Conflit FileDeleted detecte pour le fichier : fpath=\"" + path +
                                            "\" taid=2"))
          << tap.dump();
    }
    ASSERT_EQ(engine.queued.size(), r.download_queued ? 1u : 0u);
    if (r.download_queued) {
      const auto& [event, checked] = engine.queued[0];
      EXPECT_TRUE(checked);
      // The event is made by the client and not read from the feed, hence the generated origin and
      // the event id of 0.
      EXPECT_EQ(event.origin, RemoteOriginGenerated);
      EXPECT_EQ(event.eventId, 0);
      EXPECT_EQ(event.objectId, id);
      EXPECT_EQ(event.parentId, my_root);
      EXPECT_EQ(event.type, RemoteAddFile);
      EXPECT_EQ(event.taskId, 2);
      // Row g ends here, since the log line below concerns old versions. That leaves c and f,
      // whose content is kOld.
      if (r.copy) continue;
      EXPECT_EQ(md5, md5_of(kOld));
      EXPECT_TRUE(tap.has(logtap::warn, "[API] fina=\"" + path +
                                            "\" Lors de l'envoi du fichier local, le fichier distant a été créé/modifié "
                                            "entre temps, mais on tentait d'envoyer un ancienne version du fichier : le "
                                            "fichier local ne sera pas uploadé."))
          << tap.dump();
    }
  }
}

// Goes through the refusals one after another on the same file. Each step undoes the fault or flag
// of the step before, because a leftover would decide the next kind.
TEST_F(conflict_test, upload_refusals_before_any_comparison) {
  remote_file("r.txt");
  const std::string path = local("r.txt", kMine);
  std::string md5;
  {
    logtap tap;
    const conflictresult r = client->handle_upload_conflict(root, 2, md5, false);
    EXPECT_EQ(r.kind, ConflictKind::TaskRoot);
    // The question marks belong to the expected text and have to match as they stand.
    EXPECT_TRUE(tap.has(logtap::fatal, "[API] lors de la g?n?ration des conflits, le path correspond a un dossier de base"));
  }
  struct row {
    int status;
    ConflictKind kind;
  } rows[] = {{403, ConflictKind::RemoteForbidden},
              {402, ConflictKind::PaymentRequired},
              {500, ConflictKind::RemoteInfoError}};
  for (const auto& r : rows) {
    fakeplatform::fault f;
    f.path = "/api/path";
    f.status = r.status;
    f.times = -1;
    server->clear_faults();
    server->add_fault(f);
    const conflictresult result = client->handle_upload_conflict(path, 2, md5, false);
    EXPECT_EQ(result.kind, r.kind) << r.status;
    EXPECT_FALSE(result.ok);
  }
  server->clear_faults();
  // The parent id of an older version's file cannot be read.
  {
    // With kOld on disk this is row c of the upload table, which needs the parent folder's id for
    // the download it queues. If that id cannot be read, nothing is queued and the upload is
    // refused.
    engine.remote_hashes["r.txt"] = md5_of("x");
    ASSERT_TRUE(testenv::write_file(path, kOld));
    fakeplatform::fault f;
    f.path = "/api/file/{id}";
    // Limits the fault to the read of the parent id, so that other reads of the same file still
    // succeed.
    f.query = "_query=file.parent_id";
    f.status = 500;
    server->add_fault(f);
    const conflictresult r = client->handle_upload_conflict(path, 2, md5, false);
    EXPECT_EQ(r.kind, ConflictKind::ParentUnknown);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(engine.queued.empty());
  }
  engine.trees_throw = true;
  EXPECT_EQ(client->handle_upload_conflict(path, 2, md5, false).kind, ConflictKind::TreeError);
  // Reset first, so that the unknown root, given as a root id of 0, decides the next result and
  // not the throwing trees.
  engine.trees_throw = false;
  engine.root_id = 0;
  {
    logtap tap;
    EXPECT_EQ(client->handle_upload_conflict(path, 2, md5, false).kind, ConflictKind::RootUnknown);
    EXPECT_TRUE(tap.has(logtap::warn, "[UCH] dossier racine inconnu, fichier=\"" + path + "\" tache=2"));
  }
}

// The remote path differs from the local one: the file is found by name in the folder the
// remote tree gives the local parent.
TEST_F(conflict_test, upload_finds_the_remote_file_through_the_parent_folder) {
  const std::int64_t elsewhere = model().add_folder(my_root, "Renamed", me);
  remote_file("s.txt", elsewhere);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/Local")));
  // Links the local folder to the remote one. The platform has Renamed/s.txt and no Local/s.txt,
  // so a lookup by the local path finds nothing and the parent id is the way left.
  engine.remote_folder_ids["Local"] = elsewhere;
  const std::string path = local("Local/s.txt", kNew);
  logtap tap;
  std::string md5;
  const conflictresult r = client->handle_upload_conflict(path, 2, md5, false);
  // A file absent from the platform would give NoConflict too, as in row h of the upload table;
  // the log line below shows that the lookup by parent took place.
  EXPECT_EQ(r.kind, ConflictKind::NoConflict);
  EXPECT_EQ(md5, md5_of(kNew));
  EXPECT_TRUE(tap.has(logtap::error,
                      "[DBG] Recuperation des informations du fichier impossible car le path distant semble etre "
                      "different du path local. Recuperation par id du dossier parent. fina=\"" +
                          path + "\""))
      << tap.dump();
}
