/*
 * Stands in for the engine during upload tests, so a case can set what the engine knows beforehand
 * and read back what a transfer asked of it. The fixture starts the platform double, logs a client
 * in as one user, makes a task folder on disk and fills the engine double with its path and root
 * id. Installing the engine double then routes tree lookups, overlay states, pauses, path locks
 * and event manager calls to its fields, under one mutex. Tear-down withdraws those routes before
 * the engine double is destroyed, since they point into it.
 */
#pragma once
// Set-up of the conflict and block upload tests: a double with the file, folder and upload
// routes whose ids are seeded below 2^32 (the stream carries ids in 32 bits), a task root folder
// on disk, and the engine's services the upload calls up to: the task's trees, the path locks
// and the event manager's entry points, recorded for the tests to look at.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/apifunctions.h"
#include "blockroutes.h"
#include "fs/appfolders.h"
#include "tasktreesdouble.h"
#include "filelayerdoubles.h"
#include "fs/lockstates.h"
#include "fs/platformfeatures.h"
#include "platformtestsupport.h"
#include "enginedoubles.h"
#include "runtime/applogger.h"
#include "runtime/corvaneexception.h"
#include "runtimedoubles.h"
#include "runtime/filehelpers.h"
#include "runtime/translations.h"
#include "store/configurationmanager.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/transferbroadcast.h"
#include "treeroutes.h"
#include "uploadroutes.h"

// The size is passed along, so zero bytes inside the content are hashed too.
inline std::string md5_of(const std::string& bytes) { return md5_hex(bytes.data(), bytes.size()); }

// The path names something, a dangling link included.
inline bool present(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and fail on a missing target. Any
  // other failure, such as a parent folder that can't be searched, also reads as absent.
  return ::lstat(path.c_str(), &st) == 0;
}

// One call of the overlay state store.
struct overlay_call {
  std::string kind;  // "sync", "path" (setPathStates) or "update"
  int task_id = 0;
  std::string path;
  // Stays 0 for "update", which carries no state.
  int state = 0;
  // Filled for "path" calls; "sync" and "update" record 0.
  int lock = 0;
};

// What the engine holds of one task, and what the transfers asked of it.
struct engine_double final : LockStates, PlatformFeatures {
  // Held by every callback set in install(). It isn't recursive: a test that locks it to read the
  // fields must not call overlays_of() or start anything that comes back into the engine on the
  // same thread, or it deadlocks.
  std::mutex mutex;
  std::string root_path;
  qint64 root_id = 0;
  // A file missing from the table is answered with code 1 and an empty hash, a listed one with
  // code 0 and its hash.
  std::map<std::string, std::string> local_hashes;   // relative path -> MD5 of a known file
  std::map<std::string, std::string> remote_hashes;
  std::map<std::string, qint64> remote_folder_ids;   // relative folder path -> id ("" the root)
  // Makes the root path and normalisation conflict questions throw; the other lookups go on
  // answering.
  bool trees_throw = false;
  std::vector<std::string> removed_local;
  // A withdrawn change is not taken out of this list, only added to the next one, so a test has to
  // compare the two to know what still stands.
  std::vector<LocalEvent> own_changes;
  std::vector<LocalEvent> withdrawn;
  std::vector<std::pair<RemoteEventEntity, bool>> queued;  // addRemoteEvent: event, duplicate check
  // In call order, so the event pushed last is at the back, and kept apart from the queued ones.
  std::vector<RemoteEventEntity> pushed_front;
  // Sum of what was announced. Removals add up separately in pending_removed: announcing 3 and
  // removing 1 leaves 3 here and 1 there, not 2.
  int pending_downloads = 0;
  std::set<std::string> locks;
  // Refused requests are listed too, since the entry is made before the check.
  std::vector<std::pair<std::string, int>> lock_requests;  // path, owner key, in order
  // Handed out as it stands, so a test can give yes, no or, by leaving it empty, no answer.
  std::optional<bool> rights_answer;
  std::map<std::string, std::vector<std::string>> files_by_hash;  // MD5 -> local paths
  // Keyed by full path, unlike the hash tables above, which take paths relative to the task root.
  std::map<std::string, std::unique_ptr<FileInfoCustom>> remote_nodes;  // full path -> node
  std::map<std::pair<qint64, std::string>, std::string> variants;   // (folder id, name) -> stored name
  std::map<qint64, std::string> local_folders;                      // folder id -> full path
  bool normalisation_conflict = false;
  std::vector<std::pair<std::string, std::int64_t>> recorded;       // add_remote_file_to_lists
  std::map<std::string, int> lock_states;                           // lock registry
  std::vector<std::pair<std::string, bool>> toggles;
  std::vector<std::string> removed_locks;
  std::vector<overlay_call> overlays;
  int pending_removed = 0;
  std::vector<quint64> ignored;
  std::vector<std::string> synced_marks;
  int pauses = 0;
  commands_double commands;
  // Built from commands once its callbacks are set. Being declared after commands, it is also
  // destroyed before it.
  std::unique_ptr<commands_double_handed> handed;

  std::vector<overlay_call> overlays_of(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<overlay_call> out;
    for (const auto& o : overlays)
      if (o.path == path) out.push_back(o);
    return out;
  }

  // The callbacks capture this and read the fields when called, so a test may change an answer
  // after set-up. The object must stay in place until remove() has run.
  void install() {
    trees_test::Answers h;
    h.get_root_path = [this](int) {
      std::lock_guard<std::mutex> g(mutex);
      if (trees_throw) throw corvaneexception(12, "no tree", "");
      return root_path;
    };
    h.get_root_folder_id = [this](int, bool) {
      std::lock_guard<std::mutex> g(mutex);
      return root_id;
    };
    h.get_file_hash_by_path = [this](int, const std::string& relative, bool remote) {
      std::lock_guard<std::mutex> g(mutex);
      const auto& table = remote ? remote_hashes : local_hashes;
      auto it = table.find(relative);
      return it == table.end() ? std::pair<int, std::string>(1, "") : std::pair<int, std::string>(0, it->second);
    };
    h.get_id_by_path = [this](int, const std::string& path, bool, bool folder, int tree) -> qint64 {
      std::lock_guard<std::mutex> g(mutex);
      // Only remote folders have ids here: a file, or a question about the local tree, gets 0, the
      // same answer as an unknown folder.
      if (!folder || tree == folderlistsmanager::local_tree) return 0;
      auto it = remote_folder_ids.find(path);
      return it == remote_folder_ids.end() ? 0 : it->second;
    };
    // Recorded only; local_hashes keeps its entry, so a later hash lookup still finds the file.
    h.remove_local_path = [this](int, const std::string& relative) {
      std::lock_guard<std::mutex> g(mutex);
      removed_local.push_back(relative);
    };
    h.find_local_files_by_hash = [this](int, const std::string& md5) {
      std::lock_guard<std::mutex> g(mutex);
      auto it = files_by_hash.find(md5);
      return it == files_by_hash.end() ? std::vector<std::string>() : it->second;
    };
    h.find_node_by_path = [this](int, const std::string& path, int tree) -> std::unique_ptr<BaseFileInfo> {
      std::lock_guard<std::mutex> g(mutex);
      auto it = remote_nodes.find(path);
      if (tree != folderlistsmanager::remote_tree || it == remote_nodes.end()) return nullptr;
      // A copy, as the trees give: the caller never holds a node of ours.
      auto copy = std::make_unique<FileInfoCustom>();
      // Only these six fields are carried over. A test that relies on another field of the node
      // must add it here, or the caller sees its default.
      copy->name = it->second->name;
      copy->id = it->second->id;
      copy->parent_id = it->second->parent_id;
      copy->local_path = it->second->local_path;
      copy->modification = it->second->modification;
      copy->creation = it->second->creation;
      return copy;
    };
    h.find_normalization_variant_name = [this](int, qint64 folder, const std::string& name) {
      std::lock_guard<std::mutex> g(mutex);
      auto it = variants.find({folder, name});
      return it == variants.end() ? std::string() : it->second;
    };
    h.get_local_folder_path = [this](int, qint64 folder) {
      std::lock_guard<std::mutex> g(mutex);
      auto it = local_folders.find(folder);
      return it == local_folders.end() ? std::string() : it->second;
    };
    h.has_normalization_conflict = [this](int, const std::string&) {
      std::lock_guard<std::mutex> g(mutex);
      if (trees_throw) throw corvaneexception(12, "no tree", "");
      return normalisation_conflict;
    };
    // The file is not added to remote_nodes, so a later lookup by path won't find it unless the
    // test puts it there.
    h.add_remote_file_to_lists = [this](int, const std::string& path, const FileInfoCustom& file, apifunctions*,
                                        const boost::posix_time::ptime&) {
      std::lock_guard<std::mutex> g(mutex);
      recorded.emplace_back(path, file.id);
    };
    trees_test::hand(h);
    ::lock_states::use(this);
    // Copied into the three handlers below, which outlive this call; the copy holds nothing but
    // the pointer to the engine.
    const auto overlay = [this](overlay_call c) {
      std::lock_guard<std::mutex> g(mutex);
      overlays.push_back(std::move(c));
    };
    runtimetest::overlay_states().onSyncState = ([overlay](int task, const std::string& path, int state, bool) {
      overlay({"sync", task, path, state, 0});
    });
    runtimetest::overlay_states().onPathStates = (
        [overlay](int task, const std::string& path, int state, int lock, bool) { overlay({"path", task, path, state, lock}); });
    runtimetest::overlay_states().onUpdatePath = (
        [overlay](int task, const std::string& path, bool) { overlay({"update", task, path, 0, 0}); });
    commands.remove_pending = [this](int n) {
      std::lock_guard<std::mutex> g(mutex);
      pending_removed += n;
    };
    commands.ignore_object = [this](quint64 id, bool) {
      std::lock_guard<std::mutex> g(mutex);
      ignored.push_back(id);
    };
    commands.mark_synced = [this](const std::string& path) {
      std::lock_guard<std::mutex> g(mutex);
      synced_marks.push_back(path);
    };
    runtimetest::platform_connection().onPause = ([this] {
      std::lock_guard<std::mutex> g(mutex);
      ++pauses;
    });
    commands.add_own = [this](const LocalEvent& e) {
      std::lock_guard<std::mutex> g(mutex);
      own_changes.push_back(e);
    };
    commands.remove_own = [this](const LocalEvent& e) {
      std::lock_guard<std::mutex> g(mutex);
      withdrawn.push_back(e);
    };
    // Always accepted, even when the check is asked for and the same event is already queued; the
    // flag is just noted.
    commands.add_remote = [this](const RemoteEventEntity& e, bool check) {
      std::lock_guard<std::mutex> g(mutex);
      queued.emplace_back(e, check);
      return true;
    };
    commands.push_front_remote = [this](const RemoteEventEntity& e) {
      std::lock_guard<std::mutex> g(mutex);
      pushed_front.push_back(e);
    };
    commands.add_pending = [this](int n) {
      std::lock_guard<std::mutex> g(mutex);
      pending_downloads += n;
    };
    // A path is refused while it, a folder above it or a path below it is locked.
    commands.take_lock = [this](const std::string& path, int key) {
      std::lock_guard<std::mutex> g(mutex);
      // The key is noted but plays no part in the verdict: an owner asking again for a path it
      // holds is refused.
      lock_requests.emplace_back(path, key);
      for (const auto& held : locks) {
        if (held == path) return false;
        // The added slash keeps the match to whole names. With "/r/a" held, "/r/a/b" starts with
        // "/r/a/" and is refused, while "/r/ab" passes. The next line tests the other direction:
        // "/r" is refused because "/r/a" lies below it.
        if (path.compare(0, held.size() + 1, held + "/") == 0) return false;
        if (held.compare(0, path.size() + 1, path + "/") == 0) return false;
      }
      locks.insert(path);
      return true;
    };
    commands.release_lock = [this](const std::string& path) {
      std::lock_guard<std::mutex> g(mutex);
      // Frees exactly this path; one that isn't held is ignored.
      locks.erase(path);
    };
    handed = std::make_unique<commands_double_handed>(commands);
    platform_features::use(this);
  }

  int lockState(const std::string& path) override {
    std::lock_guard<std::mutex> g(mutex);
    auto it = lock_states.find(path);
    // A path without an entry reads as 1, so tests list only the files whose state should differ.
    return it == lock_states.end() ? 1 : it->second;
  }
  void toggleHandle(const std::string& path, bool close) override {
    std::lock_guard<std::mutex> g(mutex);
    toggles.emplace_back(path, close);
  }
  bool removeLock(const std::string& path) override {
    std::lock_guard<std::mutex> g(mutex);
    removed_locks.push_back(path);
    // From here on lockState() gives 1 for the path. Success is returned even if there was no
    // entry.
    lock_states.erase(path);
    return true;
  }
  std::optional<bool> rights() override {
    std::lock_guard<std::mutex> g(mutex);
    return rights_answer;
  }
  int forcedDepth() override { return -1; }

  // Must run before the engine is destroyed, because the callbacks cleared here hold a pointer to
  // it. The recorded fields are kept and can still be read.
  void remove() {
    trees_test::hand();
    handed.reset();
    filelayer_test::hand_features();
    filelayer_test::hand_no_locks();
    runtimetest::overlay_states().onSyncState = nullptr;
    runtimetest::overlay_states().onPathStates = nullptr;
    runtimetest::overlay_states().onUpdatePath = nullptr;
    runtimetest::platform_connection().onPause = nullptr;
  }
};

class upload_fixture : public platform_fixture {
 protected:
  void SetUp() override {
    // The base goes first: the routes, the model and the client's port below all come from its
    // server.
    platform_fixture::SetUp();
    // Process-wide state that cases run in one process would otherwise pass on: the transfer
    // registers, and the temporary files left for a later call (the model gives the same ids).
    ConnectionSpeedManager::testing::reset();
    TransferBroadcast::testing::reset();
    for (const std::string& folder : {downloads_temp_folder(), uploads_temp_folder()}) {
      QDir dir(QString::fromStdString(folder));
      // The names are listed before the first removal, so deleting doesn't disturb the loop.
      // Folders are not in the filter and stay.
      for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
    }
    translations::instance()->load_for_locale("fr_FR");
    // Set ahead of the user and of anything a test creates, so that ids are the same from one case
    // to the next.
    model().set_next_id(1000);
    fakeplatform::add_block_routes(*server);
    fakeplatform::install_tree_routes(*server);
    tasks = fakeplatform::install_upload_routes(*server);
    me = model().add_user("lea", "pw", "tok-lea", "Lea");
    my_root = model().find_user(me)->root_id;
    configurationmanager::getInstance()->setUsername("lea");
    client = std::make_unique<apifunctions>(true, "127.0.0.1", server->port());
    client->set_token("tok-lea");
    root = testenv::make_temp_dir("task");
    engine.root_path = root;
    engine.root_id = my_root;
    // The empty relative path is the task root, so looking up the parent of a top-level file gives
    // the user's root folder.
    engine.remote_folder_ids[""] = my_root;
    engine.install();
  }
  void TearDown() override {
    // Withdrawn first, so nothing in the base's tear-down can reach the engine through the
    // callbacks.
    engine.remove();
    // The configuration manager is a process-wide singleton; the name would otherwise carry over
    // to the next case.
    configurationmanager::getInstance()->setUsername("");
    platform_fixture::TearDown();
  }

  fakeplatform::platform_model& model() { return server->platform(); }
  // Writes the file on disk only. A test that wants the trees to know it must also fill the
  // engine's tables, for example local_hashes with md5_of(content). A failed write marks the test
  // as failed but still returns the path.
  std::string local(const std::string& relative, const std::string& content) {
    const std::string path = root + "/" + relative;
    EXPECT_TRUE(testenv::write_file(path, content));
    return path;
  }

  std::shared_ptr<fakeplatform::upload_tasks> tasks;
  std::int64_t me = 0;
  std::int64_t my_root = 0;
  std::unique_ptr<apifunctions> client;
  std::string root;
  engine_double engine;
};
