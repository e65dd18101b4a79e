/*
 * Builds small in-memory folder trees and temporary files, and gives each test a running local
 * server, a client and a task to work on. SetUp must run first, since it creates the server and
 * client that the other helpers use. add_task_from_platform then lists a remote folder through the
 * client, copies its folder structure, stores both trees and hands them to the tree registry.
 * Changes reported to the engine double end up in one mutex-guarded recorder. Much of the set-up
 * touches process-wide singletons and hooks, so TearDown has to undo it before the next test.
 */
#pragma once
// The folder-tree tests' set-up: fresh store files, the test double with its tree routes and
// one user, a client with that user's token, the registry's hooks installed, and recorders for
// the engine's own changes, queued remote events and overlay states.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/apifunctions.h"
#include "api/httptransport.h"
#include "fakeplatform.h"
#include "trees/foldersmanip.h"
#include "tasktreesdouble.h"
#include "trees/foldertrees.h"
#include "fs/appfolders.h"
#include "fs/fileoperations.h"
#include "fs/pathqueries.h"
#include "events/pendingoperations.h"
#include "events/rawevents.h"
#include "enginedoubles.h"
#include "runtimedoubles.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/errormanager.h"
#include "testenv.h"
#include "treeroutes.h"

namespace treetest {

// Allocates with new and links both ways: the child points at its parent and is appended to the
// parent's list. With a null parent it makes a root, whose parent_id stays as constructed and
// which the caller must take over.
inline FolderInfoCustom* folder(FolderInfoCustom* parent, std::int64_t id, const std::string& name, int sync_type = 7) {
  auto* f = new FolderInfoCustom();
  f->id = id;
  f->name = name;
  f->sync_type = sync_type;
  f->parent = parent;
  if (parent) {
    f->parent_id = parent->id;
    parent->folders.push_back(f);
  }
  return f;
}

// Unlike folder(), this dereferences parent unconditionally, so a file can't be made without one.
inline FileInfoCustom* file(FolderInfoCustom* parent, std::int64_t id, const std::string& name,
                            const std::string& hash = "") {
  auto* f = new FileInfoCustom();
  f->id = id;
  f->name = name;
  f->hash = hash;
  f->parent = parent;
  f->parent_id = parent->id;
  parent->files.push_back(f);
  return f;
}

// An existing file is truncated. The stream is a temporary, so it is flushed and closed before the
// function returns and the content can be read back at once.
inline void write_file(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A file that can't be opened gives an empty string, the same as an empty file; check existence
// separately where that matters.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What reached the engine's hooks, in order.
struct recorder {
  struct own {
    bool added;  // false: taken back
    int type;
    std::string path;
    // Shows whether the hook ran before or after the change on disk.
    bool path_existed;  // on disk at the time of the call
    std::string destination;  // of a move
  };
  std::mutex mutex;
  std::vector<own> owns;
  std::vector<RemoteEventEntity> remote;
  std::vector<RemoteEventEntity> front;
  std::vector<std::pair<std::string, int>> overlays;
};

class tree_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (translations::instance()->entries().empty()) translations::instance()->load_for_locale("fr_FR");
    cachemanager::dropInstance();
    cachemanager::getInstance();
    server = std::make_unique<fakeplatform::server>();
    fakeplatform::install_feed_routes(*server);
    fakeplatform::install_tree_routes(*server);
    server->start();
    // The certificate file comes from the running server, and its path is set outside the fixture,
    // so TearDown has to replace it.
    set_ca_bundle_path(server->write_ca_file(testenv::make_temp_dir("ca")));
    user = model().add_user("ada", "pw", "tok-ada", "Lovelace");
    other = model().add_user("bob", "pw", "tok-bob", "Bob");
    user_root = model().find_user(user)->root_id;
    client = std::make_unique<apifunctions>(true, "127.0.0.1", server->port());
    client->set_token("tok-ada");
    folder_names::use(&foldersmanip::name_lookup());
    task_trees::use(&foldertrees::task_trees());
    // The hooks capture a pointer to the rec member, so they must not be called once the fixture
    // is gone.
    auto* r = &rec;
    engine.add_own = [r](const LocalEvent& e) {
      std::lock_guard<std::mutex> g(r->mutex);
      r->owns.push_back({true, e.type, e.source, genericfilesystem::exists(e.source), e.destination});
    };
    engine.remove_own = [r](const LocalEvent& e) {
      std::lock_guard<std::mutex> g(r->mutex);
      r->owns.push_back({false, e.type, e.source, genericfilesystem::exists(e.source), e.destination});
    };
    engine.add_remote = [r](const RemoteEventEntity& e, bool) {
      std::lock_guard<std::mutex> g(r->mutex);
      r->remote.push_back(e);
      return true;
    };
    engine.push_front_remote = [r](const RemoteEventEntity& e) {
      std::lock_guard<std::mutex> g(r->mutex);
      r->front.push_back(e);
    };
    engine_handed = std::make_unique<commands_handed>(engine);
    runtimetest::overlay_states().onSyncState = ([r](int, const std::string& path, int state, bool) {
      std::lock_guard<std::mutex> g(r->mutex);
      r->overlays.emplace_back(path, state);
    });
    root_path = testenv::make_temp_dir("task") + "/Sync";
    boost::filesystem::create_directories(root_path);
  }

  void TearDown() override {
    // Withdrawn first, so the engine double is no longer handed out while the singletons below are
    // dropped.
    engine_handed.reset();
    // This callback lives outside the fixture and holds a pointer to rec; left in place, it would
    // dangle in the next test.
    runtimetest::overlay_states().onSyncState = nullptr;
    trees_test::hand();
    foldertrees::drop_instance();
    raweventqueues::drop_instance();
    PendingOperationRegistry::dropInstance();
    server->stop();
    set_ca_bundle_path(":/ca-bundle.crt");
  }

  fakeplatform::platform_model& model() { return server->platform(); }
  foldertrees* trees() { return foldertrees::get_instance(); }

  // A task whose remote root is `remote_root_id` (the user's root by default): the remote tree is
  // the platform's listing of it, the local tree a copy of its folders (names and ids) with no
  // files; both written to folderscache.db.
  void add_task_from_platform(std::int64_t remote_root_id = 0) {
    // Zero stands for the user's root, so it can't be used as a real folder id here.
    if (remote_root_id == 0) remote_root_id = user_root;
    folder_result listed = client->get_folder_infos(remote_root_id, -1, ListFull);
    // A fatal assertion only returns from this helper; the calling test carries on without a task
    // unless it checks for the failure.
    ASSERT_TRUE(listed.first) << "listing the task root";
    std::unique_ptr<FolderInfoCustom> remote = std::move(listed.first);
    remote->parent_id = 0;  // the task's root has no parent row
    // Done before the copy, so the local tree gets type 7 as well.
    set_sync_types(remote.get(), 7);
    std::unique_ptr<FolderInfoCustom> local(copy_folders(remote.get(), nullptr));
    // Both trees are stored before add_task, because the moves there leave these pointers null.
    cachemanager::getInstance()->add_folder(remote.get(), task, false, true, false);
    cachemanager::getInstance()->add_folder(local.get(), task, true, true, false);
    trees()->add_task(task, root_path, std::move(local), std::move(remote));
  }

  static void set_sync_types(FolderInfoCustom* f, int t) {
    f->sync_type = t;
    for (auto* s : f->folders) set_sync_types(s, t);
  }

  // Works depth first. folder() attaches each copy to its parent, so the recursive result can be
  // ignored: a root with two subfolders yields one new root listing two new children. Only the
  // outermost call's return value needs an owner.
  static FolderInfoCustom* copy_folders(const FolderInfoCustom* from, FolderInfoCustom* parent) {
    FolderInfoCustom* f = folder(parent, from->id, from->name, from->sync_type);
    for (auto* s : from->folders) copy_folders(s, f);
    return f;
  }

  std::string at(const std::string& relative) const { return root_path + "/" + relative; }

  std::unique_ptr<fakeplatform::server> server;
  std::unique_ptr<apifunctions> client;
  std::int64_t user = 0, other = 0, user_root = 0;
  // add_task_from_platform files everything under this id, so a second task in the same test needs
  // another value set first.
  int task = 1;
  std::string root_path;
  // Declared before engine and engine_handed: members are destroyed in reverse, so the recorder
  // outlives the hooks pointing at it, and engine outlives the object built from it.
  recorder rec;
  commands_double engine;
  std::unique_ptr<commands_handed> engine_handed;
};

}  // namespace treetest
