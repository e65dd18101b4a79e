// The folder-tree registry's entries and lookups, the hooks the lower libraries call, raw
// events with their store, the pending-operation registry, and sync types with overlays.
#include "treetestsupport.h"

#include <QDateTime>

#include <thread>

#include "fs/folderlistsmanager.h"
#include "runtime/conversions.h"

using namespace treetest;

namespace {

// The two spellings look alike but differ in bytes: é is C3 A9 in the first (5 bytes in all) and e
// followed by the combining accent CC 81 in the second (6 bytes). A plain string comparison
// therefore tells them apart, and only a comparison after normalising to NFC sees one name.
const std::string kComposed = "Caf\xC3\xA9";      // "Café", NFC
const std::string kDecomposed = "Cafe\xCC\x81";   // "Café", NFD

// root(1) / Docs(10) / a.txt(100) ; root / Docs / Sub(12) ; root / same(13) and file same(101)
// root / Café.txt(103) stored decomposed on both sides.
// Remote: the same, plus the folder Café(11) stored composed. Local: Café(11) stored decomposed.
struct small_trees {
  // Ids are the same in both trees, so a lookup can be asked of either one and checked against one
  // expected id.
  std::unique_ptr<FolderInfoCustom> local{folder(nullptr, 1, "root")};
  std::unique_ptr<FolderInfoCustom> remote{folder(nullptr, 1, "root")};
  small_trees() {
    for (auto* r : {local.get(), remote.get()}) {
      auto* docs = folder(r, 10, "Docs");
      file(docs, 100, "a.txt", "hash-a");
      folder(docs, 12, "Sub");
      folder(r, 13, "same");
      file(r, 101, "same", "hash-same");
      // Has the hash of Docs/a.txt on purpose, so that a search by hash must find more than one
      // file, in different folders.
      file(r, 102, "b.txt", "hash-a");
      // Sent from here under its decomposed name, which the platform keeps as it was sent.
      file(r, 103, kDecomposed + ".txt", "hash-d");
    }
    folder(local.get(), 11, kDecomposed);
    // Folder 11 is the one entry whose spelling differs between the trees; the lookups below use
    // it to show which side normalises names.
    folder(remote.get(), 11, kComposed);
  }
};

// Each test starts with the small trees registered under one task and written to the store, so
// removals and sync type changes have records to act on.
class foldertrees_lookups : public tree_fixture {
 protected:
  void SetUp() override {
    tree_fixture::SetUp();
    small_trees t;
    // The store is filled first, while the fixture still owns both trees: add_task below takes
    // them over and leaves these pointers empty.
    cachemanager::getInstance()->add_folder(t.remote.get(), task, false, true, false);
    cachemanager::getInstance()->add_folder(t.local.get(), task, true, true, false);
    trees()->add_task(task, root_path, std::move(t.local), std::move(t.remote));
  }
};

}  // namespace

TEST_F(foldertrees_lookups, paths_name_files_folders_and_ids_in_either_tree) {
  nodecopy c;
  EXPECT_FALSE(trees()->find_node_by_path(task, at("Docs"), LocalTreeIndex, c)) << "a folder is no file node";
  ASSERT_TRUE(trees()->find_node_by_path(task, at("Docs/a.txt"), LocalTreeIndex, c));
  EXPECT_EQ(c.id, 100);
  EXPECT_EQ(c.hash, "hash-a");
  EXPECT_EQ(c.parent_id, 10);
  EXPECT_EQ(c.full_path, at("Docs/a.txt"));
  // The task root's own path resolves to the root node itself, with id 1.
  ASSERT_TRUE(trees()->find_folder_by_path(task, root_path, RemoteTreeIndex, c));
  EXPECT_EQ(c.id, 1);

  // One row is one lookup: the path, whether files and folders may match, the tree to search and
  // the id expected. An id of 0 means nothing was found.
  struct {
    std::string path;
    bool files, folders;
    TreeIndex tree;
    std::int64_t id;
  } cases[] = {
      {root_path, false, false, LocalTreeIndex, 0},  // nothing searched, not even the root
      {root_path, true, false, LocalTreeIndex, 1},
      {at("same"), true, true, LocalTreeIndex, 13},   // a folder wins over a file of its name
      {at("same"), true, false, LocalTreeIndex, 101},
      {at("Docs/Sub"), false, true, RemoteTreeIndex, 12},
      {"Docs/a.txt", true, false, LocalTreeIndex, 100},  // relative to the task root
      {at("Nope/a.txt"), true, true, LocalTreeIndex, 0},
      {"/elsewhere/Sync/Docs", true, true, LocalTreeIndex, 0},  // not below the task root
      {at(kDecomposed), false, true, RemoteTreeIndex, 11},      // remote names compare as NFC first
      {at(kComposed), false, true, LocalTreeIndex, 0},          // local names byte for byte
      {at(kDecomposed + ".txt"), true, false, RemoteTreeIndex, 103},  // ... or as stored
  };
  for (const auto& k : cases)
    EXPECT_EQ(trees()->get_id_by_path(task, k.path, k.files, k.folders, k.tree), k.id) << k.path;

  // For the root there is no element to append, so the path is the task root unchanged; for folder
  // 12 the names of its parents are joined on the way, giving Docs/Sub.
  EXPECT_EQ(trees()->get_local_folder_path(task, 1), root_path);
  EXPECT_EQ(trees()->get_local_folder_path(task, 12), at("Docs/Sub"));
  EXPECT_EQ(trees()->get_file_path(task, 100, false), at("Docs/a.txt"));
  EXPECT_EQ(trees()->get_file_parent_id(task, 100, true), 10);
  // The root has no parent, which is told as 0 and not as an error.
  EXPECT_EQ(trees()->get_folder_parent_id(task, 1, true), 0);
  // The vectors are compared in order: the file directly in the root comes before the one in the
  // subfolder Docs.
  EXPECT_EQ(trees()->find_local_files_by_hash(task, "hash-a"),
            (std::vector<std::string>{at("b.txt"), at("Docs/a.txt")}));

  // The result's path field carries the hash here, not a path. Status 0 means found, 2 that the
  // path is a folder; the root path and an unknown task both give 1.
  folderoperationresult h = trees()->get_file_hash_by_path(task, at("Docs"), false);
  EXPECT_EQ(h.status, 2);
  EXPECT_EQ(h.path, "");
  h = trees()->get_file_hash_by_path(task, at("Docs/a.txt"), true);
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.path, "hash-a");
  h = trees()->get_file_hash_by_path(task, at(kDecomposed + ".txt"), true);
  EXPECT_EQ(h.status, 0) << "a name the platform keeps decomposed";
  EXPECT_EQ(h.path, "hash-d");
  EXPECT_EQ(trees()->get_file_hash_by_path(task, root_path, true).status, 1);
  EXPECT_EQ(trees()->get_file_hash_by_path(99, at("Docs/a.txt"), true).status, 1);
}

// A task id may have several entries. Queries go to the one added first, and remove_task takes
// away one entry per call, so the second entry shows up only after the first removal.
TEST_F(foldertrees_lookups, entries_of_one_task_answer_from_the_first_and_unknown_tasks_give_neutral_answers) {
  // The second entry has an empty local tree and no remote tree at all, so queries on it must cope
  // with a null tree.
  trees()->add_task(task, root_path + "2", std::make_unique<FolderInfoCustom>(), nullptr);
  EXPECT_EQ(trees()->get_root_path(task), root_path);
  trees()->remove_task(task);
  EXPECT_EQ(trees()->get_root_path(task), root_path + "2");
  EXPECT_EQ(trees()->get_root_folder_id(task, true), 0) << "no remote tree: the local root's id";
  trees()->remove_task(task);
  // With the last entry gone, queries answer with an empty string or false, while the operations
  // that change something report FolderOpNoTask.
  EXPECT_EQ(trees()->get_root_path(task), "");
  EXPECT_FALSE(trees()->contains_folder(task, 1, true));
  EXPECT_EQ(trees()->remove_local_file(task, 100, DiskKeep).status, FolderOpNoTask);
  EXPECT_EQ(trees()->delete_remote_path(task, at("Docs"), client.get(), true).status, FolderOpNoTask);
}

TEST_F(foldertrees_lookups, the_lower_libraries_reach_the_trees_and_get_copies_that_outlive_the_nodes) {
  auto* hooks = folderlistsmanager::get_instance();
  EXPECT_EQ(hooks->get_root_path(task), root_path);
  // Both a folder (13) and a file (101) are called "same"; asking for files only must skip the
  // folder.
  EXPECT_EQ(hooks->get_id_by_path(task, at("same"), true, false, folderlistsmanager::local_tree), 101);
  EXPECT_EQ(hooks->get_id_by_path_unlocked(task, at(kDecomposed), false, true, folderlistsmanager::remote_tree), 11);
  EXPECT_EQ(hooks->get_folder_parent_id_unlocked(task, 12, folderlistsmanager::local_tree), 10);
  EXPECT_EQ(hooks->get_file_hash_by_path(task, "Docs/a.txt", false), std::make_pair(0, std::string("hash-a")));
  EXPECT_EQ(hooks->get_root_folder_id(task, true), 1);
  // The caller owns the returned node. That is what lets it be read further down, after both trees
  // have dropped file 100.
  std::unique_ptr<BaseFileInfo> node = hooks->find_node_by_path(task, at("Docs/a.txt"), folderlistsmanager::remote_tree);
  ASSERT_TRUE(node);
  // The removal through the hook (full and relative paths alike) frees the tree's node; the
  // copy stays whole.
  hooks->remove_remote_file(task, 100);
  // The remote node was removed by id, the local one goes by a path relative to the task root.
  hooks->remove_local_path(task, "Docs/a.txt");
  EXPECT_FALSE(trees()->contains_file(task, 100, true));
  EXPECT_FALSE(trees()->contains_file(task, 100, false));
  EXPECT_EQ(node->name, "a.txt");
  // The cast holds because the path named a file, so the copy keeps its full file type, hash
  // included, and is not cut down to the base.
  EXPECT_EQ(static_cast<FileInfoCustom*>(node.get())->hash, "hash-a");
  EXPECT_EQ(node->local_path.toStdString(), at("Docs/a.txt"));
  hooks->remove_local_path(task, at("same"));
  // One call removes one entry: folder 13 goes, and file 101 of the same name needs a call of its
  // own.
  EXPECT_FALSE(trees()->contains_folder(task, 13, true)) << "a folder goes before a file of its name";
  EXPECT_TRUE(trees()->contains_file(task, 101, true));
}

TEST_F(foldertrees_lookups, lookups_and_removals_from_several_threads_see_whole_trees) {
  // Readers walk while a writer takes files out and puts folders in: the registry's one lock
  // keeps every reader on live nodes (a thread checker run sees any gap).
  std::atomic<bool> stop{false};
  // The threads capture this test's locals by reference, so they must be joined before the
  // function ends.
  std::vector<std::thread> readers;
  std::atomic<long> reads{0};
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      nodecopy c;
      // Each pass searches by path, by hash and by id, so the readers cover files and folders in
      // both trees while nodes come and go.
      while (!stop) {
        trees()->find_node_by_path(task, at("Docs/a.txt"), LocalTreeIndex, c);
        trees()->find_local_files_by_hash(task, "hash-a");
        trees()->get_id_by_path(task, at("Docs/Sub"), false, true, RemoteTreeIndex);
        ++reads;
      }
    });
  // Ids run from 5000 to 5199 and names from n0 to n199, clear of the fixture's entries. The
  // shared hash "hash-a" makes the hash search run into nodes that are about to be freed.
  for (int round = 0; round < 200; ++round) {
    FileInfoCustom record;
    record.id = 5000 + round;
    record.name = "n" + std::to_string(round);
    record.hash = "hash-a";
    trees()->add_remote_file_to_lists(task, at("Docs/" + record.name), record, client.get());
    trees()->remove_local_file(task, record.id, DiskKeep);
    trees()->remove_remote_file(task, record.id);
  }
  // Makes sure the readers have really done some passes before they are told to stop; otherwise a
  // fast writer could finish with nothing read.
  testenv::wait_until([&] { return reads > 10; });
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  // Just b.txt and Docs/a.txt are left, so each added file was taken out of the local tree again.
  EXPECT_EQ(trees()->find_local_files_by_hash(task, "hash-a").size(), 2u);
}

// ---- raw events, their store, pending operations ----

TEST(rawevents, the_store_holds_move_pairs_until_released_or_the_task_is_removed) {
  auto* store = raweventqueues::get_instance();
  auto a = std::make_unique<rawlocalevent>("/t/a", RawMoveSource, 3);
  EXPECT_EQ(a->task_id(), 3);
  EXPECT_EQ(a->type(), RawMoveSource);
  EXPECT_EQ(a->id, 0);
  // The store takes ownership with hold, so the plain pointer is kept as the key for releasing
  // this event later.
  const raweventbase* held = a.get();
  store->hold(std::move(a));
  store->hold(std::make_unique<rawlocalevent>("/t/b", RawMoveTarget, 3));
  store->hold(std::make_unique<rawlocalevent>("/u/b", RawMoveTarget, 4));
  // Same task and same kind as a held event, but another object: release goes by address, not by
  // what the event says.
  rawlocalevent stranger("/t/c", RawMoveSource, 3);
  store->release(&stranger);
  EXPECT_EQ(store->held_count(2), 3u) << "a pointer not held changes nothing";
  // The flags after the task id pick kinds in order, and the second one stands for kind 2, the
  // move pairs. With only that flag off, the held events of task 3 stay unseen.
  EXPECT_FALSE(store->has_task_events(3, true, false, true, true, false, false)) << "kind 2 not asked";
  EXPECT_TRUE(store->has_task_events(3, false, true, false, false, false, false));
  store->release(held);
  EXPECT_EQ(store->held_count(2, 3), 1u);
  // Starting a removal drops the task's held pairs at once.
  EXPECT_FALSE(store->begin_task_removal(3));
  EXPECT_EQ(store->held_count(2, 3), 0u);
  EXPECT_EQ(store->held_count(2, 4), 1u) << "another task's pair stays";
  store->begin_task_removal(3);
  store->end_task_removal(3);
  // The removal was begun twice above, so it is ended twice as well.
  store->end_task_removal(3);
  EXPECT_EQ(activeworkerslot::get_instance()->get_worker_state(), 2);
  // The store is a singleton; dropping it keeps its state from reaching the next test.
  raweventqueues::drop_instance();
}

TEST(pendingoperations, partial_syncs_merge_per_task_and_a_task_being_removed_gets_none) {
  auto* reg = PendingOperationRegistry::getInstance();
  reg->add(std::make_unique<evuploadbugreport>("reason", "text"));
  EXPECT_FALSE(reg->hasTaskOperations(0, true, true)) << "reports are not a task's work";
  auto first = std::make_unique<evpartialsync>(3);
  first->folders = {10};
  reg->add(std::move(first));
  // Taken between the two additions, so an updated time not earlier than this shows that the merge
  // refreshed the operation's time.
  const QDateTime before = QDateTime::currentDateTime();
  auto second = std::make_unique<evpartialsync>(3);
  second->folders = {11};
  reg->add(std::move(second));
  int partials = 0;
  // Two additions for task 3 must leave one queued operation holding both folders, in the order
  // they were added.
  reg->forEachQueued([&](const eventbase& op) {
    if (op.type() != OperationPartialSync) return;
    ++partials;
    // The type check above is what makes this cast valid.
    const auto& p = static_cast<const evpartialsync&>(op);
    EXPECT_EQ(p.folders, (std::vector<std::uint64_t>{10, 11}));
    EXPECT_GE(p.updated, before);
  });
  EXPECT_EQ(partials, 1);
  // Kind 2 is not asked and nothing is held, so the yes comes from the partial sync still queued
  // in the registry.
  EXPECT_TRUE(raweventqueues::get_instance()->has_task_events(3, true, false, true, true, true, true));

  // The false answer says only that nothing is running. The call also closes the task to new work:
  // the next addition for task 4 is ignored until removeTask opens the id again.
  EXPECT_FALSE(reg->taskDeleted(4)) << "nothing of task 4 runs";
  reg->add(std::make_unique<evpartialsync>(4));
  EXPECT_FALSE(reg->hasTaskOperations(4, true, true));
  reg->removeTask(4);
  reg->add(std::make_unique<evpartialsync>(4));
  EXPECT_TRUE(reg->hasTaskOperations(4, true, false));
  EXPECT_FALSE(reg->taskDeleted(3));
  EXPECT_FALSE(reg->hasTaskOperations(3, true, true)) << "the removed task's queued work is dropped";
  EXPECT_FALSE(reg->interruptUpload("/t/a"));
  raweventqueues::drop_instance();
  PendingOperationRegistry::dropInstance();
}

// ---- sync types and overlays ----

TEST(synctypes, texts_ids_and_overlay_states) {
  // 3 and 7 have names of their own, and 0x10 puts "Virtual|" before the name of the lower bits:
  // 0x17 is 0x10 with 7, hence "Virtual|Full". With no lower bits set it stands alone, without
  // "NoSYnc". Texts are compared exactly, capitals included.
  const std::pair<int, const char*> texts[] = {{3, "Partial"},  {7, "Full"},          {1, "PlaceHolder"},
                                               {4, "Files"},    {2, "Folders"},       {6, "Folders|Files"},
                                               {0, "NoSYnc"},   {0x10, "Virtual"},    {0x11, "Virtual|PlaceHolder"},
                                               {5, "PlaceHolder"}, {0x17, "Virtual|Full"}};
  for (const auto& [type, text] : texts) EXPECT_EQ(sync_type_text(type), text) << type;
  EXPECT_EQ(folder_id_text(-2), "SHARED");
  EXPECT_EQ(folder_id_text(0), "ERROR");
  EXPECT_EQ(folder_id_text(42), "42");
  EXPECT_FALSE(is_virtual_root_id(0));
  EXPECT_FALSE(is_shared_or_company_root_id(-1));
  EXPECT_TRUE(is_shared_or_company_root_id(-3));
  // Bit 4 makes no difference in these pairs: 1 and 5 give state 5, 3 and 7 give 1, 0 and 4 give
  // 6.
  const std::pair<int, int> overlays[] = {{1, 5}, {5, 5}, {3, 1}, {7, 1}, {0, 6}, {4, 6}};
  for (const auto& [type, state] : overlays) EXPECT_EQ(overlay_state_for_sync_type(type), state) << type;
}

TEST_F(foldertrees_lookups, sync_type_changes_reach_the_store_both_trees_and_the_overlay) {
  // All three low bits are cleared first, so the type read back is exactly the 1 that is enabled
  // next, whatever the folder had before.
  disable_folder_sync_type_everywhere(task, 12, 7);
  enable_folder_sync_type_everywhere(task, 12, 1);
  EXPECT_EQ(cachemanager::getInstance()->getFolderSyncType(task, 12) & 0xFF, 1);
  // Only bit 4 is cleared, and 7 without 4 is 3. The store and both trees must agree on it.
  disable_folder_sync_type_everywhere(task, 10, 4);
  EXPECT_EQ(cachemanager::getInstance()->getFolderSyncType(task, 10) & 0xFF, 3);
  nodecopy c;
  ASSERT_TRUE(trees()->find_folder_by_path(task, at("Docs"), LocalTreeIndex, c));
  EXPECT_EQ(c.sync_type, 3);
  ASSERT_TRUE(trees()->find_folder_by_path(task, at("Docs"), RemoteTreeIndex, c));
  EXPECT_EQ(c.sync_type, 3);
  EXPECT_TRUE(trees()->disable_sync_type(task, 999, 7)) << "an unknown folder: true, nothing changed";
  // An unknown task is told apart from an unknown folder: here the answer is false.
  EXPECT_FALSE(trees()->enable_sync_type(99, 12, 7));

  // An empty path is filled in from the folder's id, and type 0 means the type is to be read from
  // the store.
  update_overlay_from_sync_type(task, 12, "", 0);  // read from the store: 1, placeholder
  update_overlay_from_sync_type(task, 10, at("Docs"), 3);
  update_overlay_from_sync_type(task, 13, "", 4);
  std::lock_guard<std::mutex> g(rec.mutex);
  // Stored type 1 gives state 5, type 3 gives 1 and type 4 gives 6, recorded in the order of the
  // calls.
  EXPECT_EQ(rec.overlays, (std::vector<std::pair<std::string, int>>{
                              {at("Docs/Sub"), 5}, {at("Docs"), 1}, {at("same"), 6}}));
}

TEST(synctypes, folder_sizes_sum_their_files_and_subfolders) {
  std::unique_ptr<FolderInfoCustom> root(folder(nullptr, 1, "r"));
  auto* a = folder(root.get(), 2, "a");
  file(a, 3, "x")->size = 5;
  file(root.get(), 4, "y")->size = 7;
  // A null child must be skipped, not followed. The sums stay 5 for a, and 5 + 7 = 12 for the
  // root.
  root->folders.push_back(nullptr);
  compute_folder_size(*root);
  EXPECT_EQ(a->size, 5u);
  EXPECT_EQ(root->size, 12u);
  FileInfoCustom f;
  f.name = "n.txt";
  set_local_path_under(f, "/a/b");
  EXPECT_EQ(f.local_path, "/a/b/n.txt");
}
