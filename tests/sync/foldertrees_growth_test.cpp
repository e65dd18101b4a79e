// Growth of the folder trees from platform listings and local paths, against the test double,
// real folders in the test's home and real store files.
#include "treetestsupport.h"

#include <atomic>
#include <map>
#include <thread>

#include "fs/folderlistsmanager.h"
#include "fs/ntfsrights.h"
#include "runtime/filehelpers.h"

using namespace treetest;

namespace {

class foldertrees_growth : public tree_fixture {
 protected:
  // Adds the folder on the platform double only. The engine's trees learn of it from
  // add_task_from_platform() if it was made before that call, otherwise from a later call that
  // asks the platform.
  std::int64_t add_folder(std::int64_t parent, const std::string& name) { return model().add_folder(parent, name, user); }
  // Counts create requests, not folders made: a request for a folder that already exists is in the
  // journal too. The count covers the whole run, so tests compare the values before and after a
  // step.
  std::size_t creations() {
    std::size_t n = 0;
    for (const auto& r : server->journal())
      if (r.method == "POST" && r.path == "/api/folder") ++n;
    return n;
  }
};

}  // namespace

TEST_F(foldertrees_growth, a_remote_folder_gets_its_directory_and_row_a_last_dot_or_space_included) {
  const std::int64_t docs = add_folder(user_root, "Docs");
  const std::int64_t deep = add_folder(docs, "Deep");
  const std::int64_t dotted = add_folder(user_root, "Trailing.");
  const std::int64_t spaced = add_folder(user_root, "Trailing ");
  add_task_from_platform();

  // Only Deep is asked for, but Docs has no directory yet. The call therefore has to work
  // downwards from the root, making Docs before Deep, which is the order the recorded own changes
  // are checked in.
  folderoperationresult r = trees()->add_folder_to_local_list(task, deep, true);
  EXPECT_EQ(r.status, FolderOpDone);
  EXPECT_TRUE(boost::filesystem::is_directory(at("Docs/Deep")));
  EXPECT_TRUE(cachemanager::getInstance()->folderExists(task, deep, true));
  {
    // The recorder's lists are read under its mutex. The block ends before the calls below, which
    // announce further changes to the same recorder.
    std::lock_guard<std::mutex> g(rec.mutex);
    ASSERT_EQ(rec.owns.size(), 2u) << "one own change per directory made";
    EXPECT_EQ(rec.owns[0].path, at("Docs"));
    EXPECT_FALSE(rec.owns[0].path_existed) << "announced before the directory is made";
    EXPECT_EQ(rec.owns[1].type, LocalAdd);
  }

  // Names this system holds as they stand, whatever the last character.
  for (const auto& [id, name] : {std::pair<std::int64_t, const char*>{dotted, "Trailing."}, {spaced, "Trailing "}}) {
    EXPECT_EQ(trees()->add_folder_to_local_list(task, id, true).status, FolderOpDone) << name;
    EXPECT_TRUE(boost::filesystem::is_directory(at(name))) << name;
    EXPECT_TRUE(cachemanager::getInstance()->folderExists(task, id, true)) << name;
  }
  // An id missing from the remote tree and a task that does not exist are told apart by their
  // status, even when the folder id itself is a good one, as deep is in the second call.
  EXPECT_EQ(trees()->add_folder_to_local_list(task, 424242, true).status, FolderOpNotInTree);
  EXPECT_EQ(trees()->add_folder_to_local_list(77, deep, true).status, FolderOpNoTask);
}

TEST_F(foldertrees_growth, names_the_platform_gives_become_paths_only_as_single_elements_inside_the_root) {
  const std::int64_t ok = add_folder(user_root, "Fine");
  const std::size_t errors_before = error_manager::instance()->error_ids().size();
  // The double refuses such names itself, so they enter the remote tree directly.
  std::unique_ptr<FolderInfoCustom> remote(folder(nullptr, user_root, "root"));
  // Two depths of the same trick: 900 would resolve to the directory above the root, while 902,
  // below "up", would resolve back to the root itself. Both must be refused by name, wherever the
  // path would end.
  folder(remote.get(), 900, "..");
  folder(folder(remote.get(), 901, "up"), 902, "..");
  folder(remote.get(), ok, "Fine");
  // Both roots carry the same id, as they would after a platform listing, and the local one starts
  // empty. The bad folders are thus known to the remote tree alone.
  trees()->add_task(task, root_path, std::unique_ptr<FolderInfoCustom>(folder(nullptr, user_root, "root")),
                    std::move(remote));
  for (std::int64_t bad : {900, 902}) {
    folderoperationresult r = trees()->add_folder_to_local_list(task, bad, true);
    EXPECT_EQ(r.status, FolderOpInvalidLocalName) << bad;
  }
  EXPECT_EQ(error_manager::instance()->error_ids().size(), errors_before + 2) << "an invalid-name notice each";
  // This covers more than the bad names: "up" is a valid name above 902, yet it must not be made
  // either. The whole path has to be judged before its first directory is created.
  EXPECT_TRUE(boost::filesystem::is_empty(root_path)) << "nothing made on disk";
  EXPECT_FALSE(trees()->contains_folder(task, 900, true));
  // The two refusals must not spoil the task: a well-formed sibling in the same tree still gets
  // its directory.
  EXPECT_EQ(trees()->add_folder_to_local_list(task, ok, true).status, FolderOpDone);
  EXPECT_TRUE(boost::filesystem::is_directory(at("Fine")));
}

TEST_F(foldertrees_growth, a_directory_that_cannot_be_made_takes_its_own_change_back) {
  std::string long_name;
  // The limit counts bytes, not characters: 90 characters alone would fit, but at three bytes each
  // they do not.
  for (int i = 0; i < 90; ++i) long_name += "\xE2\x82\xAC";  // 270 bytes: over the system's name limit
  const std::int64_t docs = add_folder(user_root, long_name);
  add_task_from_platform();
  folderoperationresult r = trees()->add_folder_to_local_list(task, docs, true);
  EXPECT_EQ(r.status, FolderOpFailed);
  std::lock_guard<std::mutex> g(rec.mutex);
  // One directory gives two records here. The own change is announced before the directory is
  // made, so when making it fails the announcement has to be withdrawn for the same path.
  ASSERT_EQ(rec.owns.size(), 2u);
  EXPECT_TRUE(rec.owns[0].added);
  EXPECT_FALSE(rec.owns[1].added) << "taken back";
  EXPECT_EQ(rec.owns[1].path, rec.owns[0].path);
}

// The three levels start in different states: A is on the platform and was listed, B is on the
// platform but was made after the listing, and C exists only on disk.
TEST_F(foldertrees_growth, a_local_path_is_created_on_the_platform_one_level_at_a_time) {
  const std::int64_t a = add_folder(user_root, "A");
  add_task_from_platform();
  const std::int64_t b = add_folder(a, "B");  // made on the platform after the listing
  boost::filesystem::create_directories(at("A/B/C"));
  ASSERT_TRUE(trees()->add_local_folder_by_path(task, at("A/B/C"), false) == false)
      << "B and C are in neither tree yet";
  const std::size_t before = creations();
  // The result describes the last level of the path: folder_id is C's and parent_id is B's. B
  // already exists on the platform, so its create request returns the existing id instead of
  // making a second folder.
  remotefolderresult r = trees()->add_remote_folder_by_path(task, at("A/B/C"), client.get());
  ASSERT_NE(r.folder_id, 0);
  EXPECT_EQ(creations() - before, 2u) << "one create per missing level";
  EXPECT_EQ(r.parent_id, b);
  EXPECT_EQ(trees()->get_id_by_path(task, at("A/B"), false, true, RemoteTreeIndex), b);
  EXPECT_TRUE(cachemanager::getInstance()->folderExists(task, r.folder_id, false));
  {
    std::lock_guard<std::mutex> g(rec.mutex);
    // B may already hold items the trees have not seen, which is why it is queued for a sync. C
    // was made by this very call, so it needs none.
    ASSERT_EQ(rec.remote.size(), 1u) << "the level that existed (200) gives one partial sync";
    EXPECT_EQ(rec.remote[0].type, static_cast<quint32>(RemoteFolderPartialSync));
    EXPECT_EQ(rec.remote[0].objectId, b);
    EXPECT_EQ(rec.remote[0].option, static_cast<quint32>(PartialSyncNotRecursive));
  }
  // All there: its id, its parent's, and status 11 left as it was.
  remotefolderresult again = trees()->add_remote_folder_by_path(task, at("A/B/C"), client.get());
  EXPECT_EQ(again.folder_id, r.folder_id);
  EXPECT_EQ(again.parent_id, b);
  // The status does not tell success from failure here; a folder_id other than 0 does, so callers
  // must test that.
  EXPECT_EQ(again.status, FolderOpNoTask);
  // The same call failed at the top of the test. It works now because the remote tree holds B and
  // C, and the local node takes its id from the remote one at the same path.
  EXPECT_TRUE(trees()->add_local_folder_by_path(task, at("A/B/C"), false));
  EXPECT_EQ(trees()->get_id_by_path(task, at("A/B/C"), false, true, LocalTreeIndex), r.folder_id);
}

TEST_F(foldertrees_growth, a_listed_folder_is_linked_once_and_missing_rights_queue_a_rights_event) {
  add_task_from_platform();
  const std::int64_t shared = add_folder(user_root, "ReadOnly");
  fakeplatform::rights ro;
  ro.can_write = false;
  model().set_rights(shared, ro);
  EXPECT_EQ(trees()->add_folder_to_remote_list(task, shared, user_root, client.get()).status, FolderOpDone);
  EXPECT_TRUE(trees()->contains_folder(task, shared, false));
  // Linking the same folder again still reports success, but must add neither a second node nor a
  // second rights event; the event count below is taken after both calls.
  EXPECT_EQ(trees()->add_folder_to_remote_list(task, shared, user_root, client.get()).status, FolderOpDone);
  nodecopy c;
  EXPECT_TRUE(trees()->find_folder_by_path(task, at("ReadOnly"), RemoteTreeIndex, c));
  EXPECT_EQ(c.sync_type, 7) << "inherits from its full parent";
  {
    std::lock_guard<std::mutex> g(rec.mutex);
    ASSERT_EQ(rec.front.size(), 1u) << "asked for once, when the folder comes in";
    EXPECT_EQ(rec.front[0].type, static_cast<quint32>(RemoteModRights));
    EXPECT_EQ(rec.front[0].parentId, shared);
  }
  EXPECT_EQ(trees()->add_folder_to_remote_list(task, 123456789, user_root, client.get()).status, FolderOpRemoteNotFound);
  // Y does exist on the platform, so this refusal comes from the parent alone: 555 is in no remote
  // tree, and there is nowhere to link the folder.
  const std::int64_t orphan = add_folder(add_folder(user_root, "X"), "Y");
  EXPECT_EQ(trees()->add_folder_to_remote_list(task, orphan, 555, client.get()).status, FolderOpParentNotInRemote);
}

TEST_F(foldertrees_growth, a_transferred_file_enters_both_trees_and_their_rows) {
  add_task_from_platform();
  // Docs is made after the listing, so neither tree holds it. Recording the file has to bring its
  // folder in first, on both sides.
  const std::int64_t docs = add_folder(user_root, "Docs");
  const std::int64_t id = model().add_file(docs, "r.txt", "remote content", user);
  write_file(at("Docs/r.txt"), "remote content");
  // The record is a pointer inside the result and is dereferenced below, so the test stops here if
  // the platform gave none.
  file_result record = client->get_latest_file_infos(id, true);
  ASSERT_TRUE(record.first);
  folderlistsmanager::get_instance()->add_remote_file_to_lists(task, at("Docs/r.txt"), *record.first, client.get());
  EXPECT_TRUE(trees()->contains_file(task, id, true));
  EXPECT_TRUE(trees()->contains_file(task, id, false));
  EXPECT_TRUE(cachemanager::getInstance()->fileExists(task, id, true));
  EXPECT_TRUE(cachemanager::getInstance()->fileExists(task, id, false));
  // This lookup takes a path relative to the task root, unlike the absolute paths used around it,
  // and returns the hash in the field called path. The 14 is the byte length of "remote content".
  EXPECT_EQ(trees()->get_file_hash_by_path(task, "Docs/r.txt", false).path, md5_hex("remote content", 14));
  QDateTime when;
  EXPECT_TRUE(trees()->get_remote_modification_date(task, at("Docs/r.txt"), when));
  EXPECT_TRUE(when.isValid());
  // The date must carry its time zone explicitly, otherwise a comparison with a local file's time
  // would shift with the machine's zone.
  EXPECT_EQ(when.timeSpec(), Qt::UTC);
}

// Transfers record their files from several threads at once, each writing its rows after the
// trees' lock is released: in whatever order they ran, the rows end as the trees hold the file.
TEST_F(foldertrees_growth, files_recorded_by_many_threads_at_once_leave_the_rows_as_the_trees_hold_them) {
  add_folder(user_root, "Docs");
  add_task_from_platform();
  write_file(at("Docs/r.txt"), "r");
  // Gives each matching node as "id hash size", the same form in_rows builds from the database, so
  // the two vectors can be compared directly. Comparing all three fields also catches a row mixed
  // from two records.
  const auto in_tree = [&](TreeIndex tree) {
    std::vector<std::string> out;
    for (const nodecopy& n : trees()->copy_nodes(task, tree))
      if (!n.is_folder && n.name == "r.txt") out.push_back(std::to_string(n.id) + " " + n.hash + " " + std::to_string(n.size));
    return out;
  };
  // Reads the stored rows straight from the database rather than through the trees, so a row that
  // was written late and is out of date cannot hide behind a correct node.
  const auto in_rows = [&](TreeIndex tree) {
    std::vector<std::string> out;
    cachemanager::getInstance()->run(dbfile::folderscache, 0, [&](sqlite3* db) {
      cachedb::statement st(db, std::string("SELECT id, hash, size FROM ") +
                                    (tree == LocalTreeIndex ? "LocalFiles" : "RemoteFiles") + " WHERE name = 'r.txt'");
      while (st.next_row()) out.push_back(std::to_string(st.int64(0)) + " " + st.text(1) + " " + std::to_string(st.int64(2)));
      return 0;
    });
    return out;
  };
  constexpr int kThreads = 6;
  // Nothing is cleared between rounds, so from the second round on the threads also have to
  // replace the node and row left by the round before.
  for (int round = 0; round < 30; ++round) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        FileInfoCustom record;
        // Six threads share three ids, so threads 0 and 3 compete under 9000 while the others
        // re-key the same place. Size and hash differ for each thread: in round 2, thread 4
        // records id 9001, size 204 and "hash-2-4".
        record.id = 9000 + t % 3;  // some of them under another id the platform gave
        record.name = "r.txt";
        record.size = static_cast<std::uint64_t>(round * 100 + t);
        record.hash = "hash-" + std::to_string(round) + "-" + std::to_string(t);
        // The counter works as a starting gate: each thread prepares its record, adds itself and
        // spins until all six have arrived, so that the calls below overlap as much as possible.
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        trees()->add_remote_file_to_lists(task, at("Docs/r.txt"), record, client.get());
      });
    for (std::thread& t : threads) t.join();
    for (TreeIndex tree : {LocalTreeIndex, RemoteTreeIndex}) {
      const std::vector<std::string> held = in_tree(tree);
      // Which thread wins is left open. The test asks only that each tree ends with one node for
      // the file and that the stored rows agree with it.
      ASSERT_EQ(held.size(), 1u) << round;
      ASSERT_EQ(in_rows(tree), held) << "round " << round << (tree == LocalTreeIndex ? ", local" : ", remote");
    }
  }
}

TEST_F(foldertrees_growth, lookups_by_id_follow_every_add_rekey_move_and_removal) {
  const std::int64_t docs = add_folder(user_root, "Docs");
  const std::int64_t sub = add_folder(docs, "Sub");
  add_task_from_platform();
  // Every node whose id no other node of its tree holds is found by that id where it lies, and
  // each tree's index holds exactly its nodes.
  auto check = [&](const std::string& step) {
    // Run after every step. The index is first compared with the trees as a whole, then the
    // lookups callers use are tried node by node.
    EXPECT_EQ(trees()->index_faults(task), std::vector<std::string>{}) << step;
    for (TreeIndex tree : {LocalTreeIndex, RemoteTreeIndex}) {
      const bool local = tree == LocalTreeIndex;
      const std::vector<nodecopy> nodes = trees()->copy_nodes(task, tree);
      std::map<std::pair<bool, std::int64_t>, int> holders;
      // The holders are counted in a full pass first, because a second node with the same id may
      // come later in the list. Files and folders are counted apart, as the same number may stand
      // for one of each.
      for (const nodecopy& n : nodes) ++holders[{n.is_folder, n.id}];
      for (const nodecopy& n : nodes) {
        // Where an id is held twice, the lookup can name only one of the nodes, so neither is
        // checked.
        if (n.id == 0 || holders[{n.is_folder, n.id}] > 1) continue;
        if (n.is_folder)
          EXPECT_EQ(trees()->get_folder_parent_id(task, n.id, local), n.parent_id) << step << ": " << n.full_path;
        else
          EXPECT_EQ(trees()->get_file_path(task, n.id, local), n.full_path) << step;
      }
    }
  };
  check("start");

  FileInfoCustom record;
  record.id = 9001;
  record.name = "r.txt";
  record.hash = "hash-r";
  write_file(at("Docs/r.txt"), "r");
  trees()->add_remote_file_to_lists(task, at("Docs/r.txt"), record, client.get());
  // The place stays the same and only the id changes, so the existing nodes must be re-keyed. A
  // lookup by 9001 has to fail in both trees afterwards, or the index would still lead to the old
  // key.
  record.id = 9002;  // the platform's new id for the same place: both nodes take it
  trees()->add_remote_file_to_lists(task, at("Docs/r.txt"), record, client.get());
  EXPECT_FALSE(trees()->contains_file(task, 9001, true));
  EXPECT_FALSE(trees()->contains_file(task, 9001, false));
  check("a file recorded, then re-keyed");

  // The same id recorded at a second place: each tree keeps the new node only, as the store
  // (which keys files by id) does.
  record.name = "moved.txt";
  write_file(at("moved.txt"), "r");
  trees()->add_remote_file_to_lists(task, at("moved.txt"), record, client.get());
  EXPECT_EQ(trees()->get_file_path(task, 9002, false), at("moved.txt"));
  EXPECT_EQ(trees()->get_file_path(task, 9002, true), at("moved.txt"));
  check("one id recorded at a second place");
  // This drops the local node alone. The remote node of 9002 stays, and is still expected at
  // moved.txt at the end of the test.
  EXPECT_EQ(trees()->remove_local_file(task, 9002, DiskKeep).status, FolderOpDone);
  EXPECT_EQ(trees()->get_file_path(task, 9002, true), "");
  check("that one removed");

  // Folders made on the platform and linked here, a folder moved below them, then their ids
  // changed by the platform making them again.
  const remotefolderresult deep = trees()->add_remote_folder_by_path(task, at("New/Deep"), client.get());
  ASSERT_NE(deep.folder_id, 0);
  ASSERT_TRUE(trees()->add_local_folder_by_path(task, at("New/Deep"), false));
  // Sub goes from Docs to New, whose id is deep.parent_id. Its path is expected to change although
  // only its parent did.
  EXPECT_TRUE(trees()->move_local_folder_node(task, sub, deep.parent_id));
  EXPECT_TRUE(trees()->move_remote_folder_node(task, sub, deep.parent_id));
  EXPECT_EQ(trees()->get_local_folder_path(task, sub), at("New/Sub"));
  check("folders added and one moved");
  // New is removed on the platform and in the remote tree, while the local nodes stay with their
  // old ids. Making the path again yields new ids, which the local nodes at the same paths must
  // take over.
  ASSERT_TRUE(model().remove_folder(deep.parent_id));
  ASSERT_EQ(trees()->remove_remote_folder(task, deep.parent_id).status, FolderOpDone);
  const remotefolderresult again = trees()->add_remote_folder_by_path(task, at("New/Deep"), client.get());
  ASSERT_NE(again.folder_id, deep.folder_id);
  EXPECT_EQ(trees()->get_local_folder_path(task, again.folder_id), at("New/Deep"));
  // The old id must answer with an empty path. Finding the folder under both ids would mean the
  // index kept a stale entry after the re-key.
  EXPECT_EQ(trees()->get_local_folder_path(task, deep.folder_id), "");
  EXPECT_EQ(trees()->get_local_folder_path(task, sub), at("New/Sub")) << "moved with its re-keyed parent";
  check("local folders re-keyed");

  ASSERT_EQ(trees()->remove_local_folder(task, docs, DiskKeep).status, FolderOpDone);
  ASSERT_EQ(trees()->remove_remote_folder(task, docs).status, FolderOpDone);
  EXPECT_FALSE(trees()->contains_file(task, 9002, true));
  // The file lies directly under the root, so removing Docs from the remote tree must not take it
  // along.
  EXPECT_EQ(trees()->get_file_path(task, 9002, false), at("moved.txt"));
  check("a folder removed with its files");
}

TEST_F(foldertrees_growth, lookups_by_name_follow_every_add_rename_move_and_removal) {
  const std::string composed = "\xC3\xA9t\xC3\xA9";  // "\u00e9t\u00e9"
  const std::string decomposed = "e\xCC\x81te\xCC\x81";
  const std::int64_t docs = add_folder(user_root, "Docs");
  const std::int64_t other = add_folder(user_root, "Other");
  const std::int64_t later = model().add_file(docs, "later.txt", "l", user);
  add_task_from_platform();
  // The two flags choose what may match: true, false looks for files only, and false, true, used
  // further down, for folders only. An answer of 0 means nothing was found.
  auto local_id = [&](const std::string& path) { return trees()->get_id_by_path(task, at(path), true, false, LocalTreeIndex); };
  auto remote_id = [&](const std::string& path) {
    return trees()->get_id_by_path(task, at(path), true, false, RemoteTreeIndex);
  };
  auto check = [&](const std::string& step) { EXPECT_EQ(trees()->index_faults(task), std::vector<std::string>{}) << step; };
  check("start");

  // The path gives the place and spelling on disk, while the name is the platform's spelling.
  // Passing them separately lets one file be held under different bytes in the two trees.
  auto record = [&](const std::string& path, std::int64_t id, const std::string& name) {
    FileInfoCustom r;
    r.id = id;
    r.name = name;
    trees()->add_remote_file_to_lists(task, at(path), r, client.get());
  };
  record("Docs/a.txt", 9001, "a.txt");
  // Here the decomposed spelling, on the platform the composed one.
  record("Docs/" + decomposed + ".txt", 9002, composed + ".txt");
  // This file keeps the id the platform double gave it, because a later step has the engine follow
  // its rename on the platform. The made-up ids 9001 and 9002 would not be known there.
  record("Docs/later.txt", later, "later.txt");
  check("files recorded");
  EXPECT_EQ(local_id("Docs/a.txt"), 9001);
  EXPECT_EQ(remote_id("Docs/a.txt"), 9001);
  EXPECT_EQ(local_id("Docs/A.txt"), 0) << "names compare by case";
  // The local tree is searched with the exact bytes, since a disk can hold both spellings side by
  // side as two files. Only the decomposed form that was recorded is found.
  EXPECT_EQ(local_id("Docs/" + decomposed + ".txt"), 9002);
  EXPECT_EQ(local_id("Docs/" + composed + ".txt"), 0) << "local names compare byte for byte";
  EXPECT_EQ(remote_id("Docs/" + decomposed + ".txt"), 9002) << "the remote lookup's name is brought to NFC";
  EXPECT_TRUE(trees()->has_normalization_conflict(task, at("Docs/" + composed + ".txt")));
  EXPECT_EQ(trees()->find_normalization_variant_name(task, docs, composed + ".txt"), decomposed + ".txt");

  // The folder is renamed and then moved in both trees without any call for the files inside.
  // Their lookups must follow from the folder alone, and the old path must stop answering.
  ASSERT_TRUE(trees()->rename_local_folder(task, docs, "Papers"));
  ASSERT_TRUE(trees()->rename_remote_folder(task, docs, "Papers"));
  ASSERT_TRUE(trees()->move_local_folder_node(task, docs, other));
  ASSERT_TRUE(trees()->move_remote_folder_node(task, docs, other));
  check("a folder renamed and moved");
  EXPECT_EQ(local_id("Docs/a.txt"), 0);
  EXPECT_EQ(local_id("Other/Papers/a.txt"), 9001);
  EXPECT_EQ(remote_id("Other/Papers/" + decomposed + ".txt"), 9002);

  // The platform renames a file to a name its folder's nodes already hold (one with no file on
  // disk): each tree then holds two nodes of that name, and the one first in the folder's list
  // answers, as the walk of the list does.
  boost::filesystem::create_directories(at("Other/Papers"));
  // On the platform double the folder is still called Docs and lies in its first place. The calls
  // go by its id, so only the path on disk has to follow the trees' names.
  write_file(at("Other/Papers/later.txt"), "l");
  ASSERT_TRUE(model().move_file(later, docs, "a.txt"));
  ASSERT_EQ(trees()->apply_remote_file_move(task, later, docs, client.get()).status, FolderOpDone);
  check("a file renamed onto a name held");
  EXPECT_EQ(local_id("Other/Papers/later.txt"), 0);
  // Id 9001 was recorded before the renamed file, so it comes first in the folder's list and
  // answers for the shared name. The other node is present but hidden behind it.
  EXPECT_EQ(local_id("Other/Papers/a.txt"), 9001);
  EXPECT_EQ(remote_id("Other/Papers/a.txt"), 9001);
  // Once the first holder is gone, the second must answer to the name. An index that simply erased
  // the name on removal would lose a node that is still in the tree.
  EXPECT_EQ(trees()->remove_local_file(task, 9001, DiskKeep).status, FolderOpDone);
  EXPECT_TRUE(trees()->remove_remote_file(task, 9001));
  check("the first of the two removed");
  EXPECT_EQ(local_id("Other/Papers/a.txt"), later);
  EXPECT_EQ(remote_id("Other/Papers/a.txt"), later);

  // Each tree is addressed in the spelling it holds: decomposed for the local one, composed for
  // the remote one. With the local variant gone, the composed name no longer has anything to
  // conflict with.
  trees()->remove_local_path(task, at("Other/Papers/" + decomposed + ".txt"), DiskKeep);
  EXPECT_EQ(trees()->delete_remote_path(task, at("Other/Papers/" + composed + ".txt"), nullptr, false).status,
            FolderOpDone);
  check("removed by path");
  EXPECT_EQ(local_id("Other/Papers/" + decomposed + ".txt"), 0);
  EXPECT_EQ(remote_id("Other/Papers/" + composed + ".txt"), 0);
  EXPECT_FALSE(trees()->has_normalization_conflict(task, at("Other/Papers/" + composed + ".txt")));

  ASSERT_EQ(trees()->remove_local_folder(task, other, DiskKeep).status, FolderOpDone);
  check("a folder removed with everything below it");
  EXPECT_EQ(local_id("Other/Papers/a.txt"), 0);
  EXPECT_EQ(trees()->get_id_by_path(task, at("Other"), false, true, LocalTreeIndex), 0);
  // The names it freed are taken again, by twins of the remote folders.
  ASSERT_TRUE(trees()->add_local_folder_by_path(task, at("Other/Papers"), false));
  check("folders made again at the freed names");
  // The remote tree still holds Other/Papers, so the new local folder gets the id docs again. Only
  // folders come back this way; the file that was below them does not.
  EXPECT_EQ(trees()->get_id_by_path(task, at("Other/Papers"), false, true, LocalTreeIndex), docs);
  EXPECT_EQ(local_id("Other/Papers/a.txt"), 0);
  ASSERT_EQ(trees()->remove_remote_folder(task, other).status, FolderOpDone);
  check("the remote folder removed");
  EXPECT_EQ(remote_id("Other/Papers/a.txt"), 0);
}

TEST_F(foldertrees_growth, names_that_differ_only_in_composition_are_found) {
  const std::string composed = "\xC3\xA9t\xC3\xA9";   // "été"
  const std::string decomposed = "e\xCC\x81te\xCC\x81";
  // The trees are built by hand and the remote one is null, so these answers rest on the local
  // names alone.
  std::unique_ptr<FolderInfoCustom> local(folder(nullptr, 1, "root"));
  auto* f = folder(local.get(), 10, decomposed);
  file(f, 100, decomposed + ".txt");
  auto* both = folder(local.get(), 11, "both");
  file(both, 101, decomposed);
  file(both, 102, composed);
  file(both, 103, "\xE2\x84\xAA.txt");  // KELVIN SIGN: its normal form is the ASCII "K.txt"
  trees()->add_task(task, root_path, std::move(local), nullptr);
  // An exact match settles the question before variants are considered. Here both spellings are
  // held as separate files, so neither of them is in conflict.
  EXPECT_FALSE(trees()->has_normalization_conflict(task, at("both/" + composed))) << "its exact name is held";
  EXPECT_FALSE(trees()->has_normalization_conflict(task, at("both/" + decomposed)));
  // The conflict test compares normal forms but does not fold case: the stored name normalises to
  // "K.txt", which makes "K.txt" a conflict and "k.txt" simply a different name.
  EXPECT_TRUE(trees()->has_normalization_conflict(task, at("both/K.txt")));
  EXPECT_FALSE(trees()->has_normalization_conflict(task, at("both/k.txt")));
  // Folder names are judged like file names: the root holds only the decomposed spelling of this
  // one, so asking for the composed spelling reports a conflict.
  EXPECT_TRUE(trees()->has_normalization_conflict(task, at(composed)));
  EXPECT_FALSE(trees()->has_normalization_conflict(task, at(decomposed)));
  EXPECT_TRUE(trees()->has_normalization_conflict(task, at(decomposed + "/" + composed + ".txt")));
  EXPECT_EQ(trees()->find_normalization_variant_name(task, 10, composed + ".txt"), decomposed + ".txt");
  EXPECT_EQ(trees()->find_normalization_variant_name(task, 11, composed), "") << "both spellings held";
}

TEST_F(foldertrees_growth, rights_are_read_twice_before_a_folder_is_taken_away_and_local_only_content_is_kept) {
  const std::int64_t docs = add_folder(user_root, "Docs");
  const std::int64_t known = model().add_file(docs, "known.txt", "platform copy", user);
  add_task_from_platform();
  write_file(at("Docs/known.txt"), "platform copy");
  write_file(at("Docs/mine.txt"), "only here");
  file_result record = client->get_latest_file_infos(known, true);
  ASSERT_TRUE(record.first);
  // Only known.txt is recorded in the trees; mine.txt lies beside it on disk without a node. That
  // difference later decides which of the two is deleted for good and which goes to the Trash.
  trees()->add_remote_file_to_lists(task, at("Docs/known.txt"), *record.first, client.get());
  const std::string path = "/api/folder/" + std::to_string(docs);

  // 404: nothing to do.
  fakeplatform::fault gone;
  gone.path = path;
  gone.status = 404;
  server->add_fault(gone);
  EXPECT_TRUE(trees()->apply_remote_rights(task, docs, client.get()));
  EXPECT_TRUE(boost::filesystem::exists(at("Docs/known.txt")));

  // One 403 followed by a readable answer: nothing removed.
  fakeplatform::fault refused;
  refused.path = path;
  refused.status = 403;
  // The fault answers a single request. The second reading reaches the double itself, which finds
  // the folder readable, so one refusal on its own removes nothing.
  server->add_fault(refused);
  EXPECT_TRUE(trees()->apply_remote_rights(task, docs, client.get()));
  EXPECT_TRUE(boost::filesystem::exists(at("Docs/known.txt")));
  EXPECT_TRUE(trees()->contains_folder(task, docs, true));

  // Refused twice: the folder goes; the platform's file for good, the local-only one to the Trash.
  fakeplatform::rights none;
  none.can_read = false;
  // Rights set on the model hold for every request, unlike a fault, so both readings are refused.
  // Taking the folder away then counts as success and the call returns true.
  model().set_rights(docs, none);
  EXPECT_TRUE(trees()->apply_remote_rights(task, docs, client.get()));
  EXPECT_FALSE(boost::filesystem::exists(at("Docs")));
  EXPECT_FALSE(trees()->contains_folder(task, docs, true));
  // The variable's value goes straight into a string, so the test environment must have set it
  // before this line.
  const std::string trash = std::string(::getenv("XDG_DATA_HOME")) + "/Trash/files/";
  EXPECT_EQ(read_file(trash + "mine.txt"), "only here");
  EXPECT_FALSE(boost::filesystem::exists(trash + "known.txt"));
}

TEST_F(foldertrees_growth, rights_answered_unknown_fail_and_unknown_folders_need_nothing) {
  const std::int64_t docs = add_folder(user_root, "Docs");
  add_task_from_platform();
  // The trees hold no such folder, so there is nothing to take away and the call succeeds.
  EXPECT_TRUE(trees()->apply_remote_rights(task, 987654, client.get()));
  fakeplatform::fault broken;
  broken.path = "/api/folder/" + std::to_string(docs);
  // A server error says nothing about the rights, so it must count neither as access granted nor
  // as access lost. The call reports failure instead.
  broken.status = 500;
  server->add_fault(broken);
  EXPECT_FALSE(trees()->apply_remote_rights(task, docs, client.get()));
  // A missing task is a failure, whereas a missing folder in an existing task, as checked above,
  // is not.
  EXPECT_FALSE(trees()->apply_remote_rights(99, docs, client.get()));
}
