// Moves, renames and removals of the folder trees with the disk and the platform following,
// against the test double, real folders, the Trash and real store files.
#include "treetestsupport.h"

#include "runtime/filehelpers.h"

using namespace treetest;

namespace {

// The tests change the platform double first and then let the registry follow, so each one starts
// from a state in which platform, disk and both trees agree.
class foldertrees_moves : public tree_fixture {
 protected:
  // Docs/report.txt and Archive/ on the platform, on disk and in both trees.
  void SetUp() override {
    tree_fixture::SetUp();
    docs = model().add_folder(user_root, "Docs", user);
    archive = model().add_folder(user_root, "Archive", user);
    report = model().add_file(docs, "report.txt", "report v1", user);
    // Runs after the platform folders exist, so that the task's trees hold them with the
    // platform's ids.
    add_task_from_platform();
    boost::filesystem::create_directories(at("Archive"));
    write_file(at("Docs/report.txt"), "report v1");
    // The file enters the trees with the platform's own record, so the hash later compared with
    // the disk is that of "report v1", the very content written above.
    file_result record = client->get_latest_file_infos(report, true);
    ASSERT_TRUE(record.first);
    trees()->add_remote_file_to_lists(task, at("Docs/report.txt"), *record.first, client.get());
    std::lock_guard<std::mutex> g(rec.mutex);
    // Drops what the setup itself announced. The tests count entries from zero and several expect
    // none at all.
    rec.owns.clear();
  }
  // Hands out a copy made under the lock, so a test can look at the entries without holding it.
  std::vector<recorder::own> owns() {
    std::lock_guard<std::mutex> g(rec.mutex);
    return rec.owns;
  }
  // Needs XDG_DATA_HOME to be set, since a string can't be built from a null pointer. Trashed
  // content lies in Trash/files below it.
  std::string trash(const std::string& name) const {
    return std::string(::getenv("XDG_DATA_HOME")) + "/Trash/files/" + name;
  }
  std::int64_t docs = 0, archive = 0, report = 0;
};

// Counts the queued partial syncs of one task. If folders is given, it receives the folder list of
// the last one found and stays untouched when there is none.
int partial_syncs(std::int32_t task, std::vector<std::uint64_t>* folders = nullptr) {
  int n = 0;
  PendingOperationRegistry::getInstance()->forEachQueued([&](const eventbase& op) {
    if (op.type() != OperationPartialSync || op.task_id() != task) return;
    ++n;
    if (folders) *folders = static_cast<const evpartialsync&>(op).folders;
  });
  return n;
}

}  // namespace

TEST_F(foldertrees_moves, a_remote_folder_move_moves_the_directory_after_announcing_each_entry) {
  // The platform has to hold the move before it is applied here.
  ASSERT_TRUE(model().move_folder(docs, archive, other));  // another account moves it
  folderoperationresult r = trees()->apply_remote_folder_move(task, docs, archive, client.get());
  ASSERT_EQ(r.status, FolderOpDone);
  EXPECT_FALSE(boost::filesystem::exists(at("Docs")));
  EXPECT_EQ(read_file(at("Archive/Docs/report.txt")), "report v1");
  const auto o = owns();
  // The order matters: the move itself, the old directory going, then the new directory and each
  // entry inside it, parent before child.
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o[0].type, LocalMove);
  EXPECT_EQ(o[0].path, at("Docs"));
  EXPECT_EQ(o[0].destination, at("Archive/Docs")) << "the move names where it goes from the start";
  EXPECT_EQ(o[1].type, LocalDelete);
  EXPECT_EQ(o[1].path, at("Docs"));
  EXPECT_EQ(o[2].type, LocalAdd);
  EXPECT_EQ(o[2].path, at("Archive/Docs"));
  EXPECT_EQ(o[3].type, LocalAdd);
  EXPECT_EQ(o[3].path, at("Archive/Docs/report.txt"));
  // path_existed was noted when each entry was announced. The source was still there and the
  // target not yet, which proves the announcements came before the rename on disk. Announced
  // later, the change could be taken for one made by the user.
  EXPECT_TRUE(o[0].path_existed && !o[2].path_existed) << "recorded before the disk move";
  std::vector<std::uint64_t> folders;
  // The moved folder alone is queued for a sync, not its old or new parent.
  EXPECT_EQ(partial_syncs(task, &folders), 1);
  EXPECT_EQ(folders, (std::vector<std::uint64_t>{static_cast<std::uint64_t>(docs)}));
  for (TreeIndex t : {LocalTreeIndex, RemoteTreeIndex})
    EXPECT_EQ(trees()->get_id_by_path(task, at("Archive/Docs/report.txt"), true, false, t), report);
  // The store has to follow as well as the trees, or the old parent would be back when the trees
  // are next built from it.
  EXPECT_EQ(cachemanager::getInstance()->getFolderParentId(docs, task, true), archive);
  // The platform's feed names the acting account.
  const auto feed = model().events_after(0);
  EXPECT_EQ(feed.back().author_id, other);
}

TEST_F(foldertrees_moves, a_move_onto_an_existing_destination_is_refused_and_changes_nothing) {
  // Creates a directory Archive/Docs on disk only, in the way of the move; neither the platform
  // nor the trees know of it.
  write_file(at("Archive/Docs/keep.txt"), "already here");
  ASSERT_TRUE(model().move_folder(docs, archive));
  folderoperationresult r = trees()->apply_remote_folder_move(task, docs, archive, client.get());
  EXPECT_EQ(r.status, FolderOpDestinationTaken);
  // On a refusal the result names the path that is in the way.
  EXPECT_EQ(r.path, at("Archive/Docs"));
  EXPECT_EQ(read_file(at("Archive/Docs/keep.txt")), "already here");
  EXPECT_EQ(read_file(at("Docs/report.txt")), "report v1");
  // The destination is checked before anything is announced, so a refused move leaves no
  // announcement and no queued sync behind.
  EXPECT_TRUE(owns().empty());
  EXPECT_EQ(partial_syncs(task), 0);
  EXPECT_EQ(trees()->get_folder_parent_id(task, docs, true), user_root);

  // The same rule for a file that is moved and renamed in one step: the path checked is the new
  // folder with the new name, Archive/taken.txt.
  ASSERT_TRUE(model().move_file(report, archive, "taken.txt"));
  write_file(at("Archive/taken.txt"), "mine");
  r = trees()->apply_remote_file_move(task, report, archive, client.get());
  EXPECT_EQ(r.status, FolderOpDestinationTaken);
  EXPECT_EQ(r.path, at("Archive/taken.txt"));
  EXPECT_EQ(read_file(at("Archive/taken.txt")), "mine");
  EXPECT_TRUE(boost::filesystem::exists(at("Docs/report.txt")));
}

TEST_F(foldertrees_moves, the_remote_root_renamed_changes_only_the_remote_root) {
  ASSERT_TRUE(model().rename_folder(user_root, "Renamed root"));
  // The root has no parent in the tree, so 0 is passed as the new one, and that is no error here.
  EXPECT_EQ(trees()->apply_remote_folder_move(task, user_root, 0, client.get()).status, FolderOpDone);
  nodecopy c;
  ASSERT_TRUE(trees()->find_folder_by_path(task, root_path, RemoteTreeIndex, c));
  EXPECT_EQ(c.name, "Renamed root");
  ASSERT_TRUE(trees()->find_folder_by_path(task, root_path, LocalTreeIndex, c));
  // The local root stands for the directory the user chose, so a new name on the platform must not
  // touch it, the disk or the queue.
  EXPECT_NE(c.name, "Renamed root");
  EXPECT_TRUE(owns().empty());
  EXPECT_EQ(partial_syncs(task), 0);
}

TEST_F(foldertrees_moves, a_remote_file_rename_renames_the_file_and_releases_its_move_pair) {
  // A rename is a move whose new parent is the old one; only the name differs.
  ASSERT_TRUE(model().move_file(report, docs, "final.txt"));
  folderoperationresult r = trees()->apply_remote_file_move(task, report, docs, client.get());
  ASSERT_EQ(r.status, FolderOpDone);
  EXPECT_EQ(read_file(at("Docs/final.txt")), "report v1");
  EXPECT_FALSE(boost::filesystem::exists(at("Docs/report.txt")));
  // The move pair is held just while the disk move runs. A pair left here would keep the task
  // looking busy.
  EXPECT_EQ(raweventqueues::get_instance()->held_count(2), 0u) << "released once the disk move is done";
  const auto o = owns();
  // For a file the old path and the new path are announced first and the move that joins them
  // last, unlike a folder, where the move comes first.
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].path, at("Docs/report.txt"));
  EXPECT_EQ(o[1].path, at("Docs/final.txt"));
  EXPECT_EQ(o[2].type, LocalMove);
  EXPECT_EQ(o[2].path, at("Docs/report.txt"));
  EXPECT_EQ(o[2].destination, at("Docs/final.txt")) << "the move names where it goes from the start";
  for (TreeIndex t : {LocalTreeIndex, RemoteTreeIndex})
    EXPECT_EQ(trees()->get_id_by_path(task, at("Docs/final.txt"), true, false, t), report);

  // Same place on the platform: no disk change, the records still follow the platform.
  EXPECT_EQ(trees()->apply_remote_file_move(task, report, docs, client.get()).status, FolderOpDone);
  // Still the three entries from the rename: applying the same state again announces nothing.
  EXPECT_EQ(owns().size(), 3u);
  // Unknown parent or file.
  EXPECT_EQ(trees()->apply_remote_file_move(task, report, 31337, client.get()).status, FolderOpNewParentNotInRemote);
  // An unknown new parent and an unknown file have different results, so a caller can tell which
  // of the two is absent from the trees.
  EXPECT_EQ(trees()->apply_remote_file_move(task, 31337, docs, client.get()).status, FolderOpNotInTree);
}

TEST_F(foldertrees_moves, a_platform_name_that_is_no_single_element_never_becomes_a_path) {
  // The double itself refuses such names; the record comes through a replaced answer.
  file_result record = client->get_latest_file_infos(report, true);
  ASSERT_TRUE(record.first);
  // Replaces the body of the next answer for this file with a record named "..". Joined to the
  // parent's path, that name would lead out of the folder.
  fakeplatform::fault bad;
  bad.path = "/api/file/" + std::to_string(report);
  bad.status = 200;
  bad.replace_body = true;
  bad.body = "{\"id\":" + std::to_string(report) + ",\"name\":\"..\",\"parent_id\":" + std::to_string(docs) + "}";
  server->add_fault(bad);
  // Other tests may have left errors in this shared list, so only the increase is checked: one new
  // entry for the refused name.
  const std::size_t errors_before = error_manager::instance()->error_ids().size();
  EXPECT_EQ(trees()->apply_remote_file_move(task, report, archive, client.get()).status, FolderOpInvalidLocalName);
  EXPECT_EQ(error_manager::instance()->error_ids().size(), errors_before + 1);
  EXPECT_EQ(read_file(at("Docs/report.txt")), "report v1");
  EXPECT_TRUE(owns().empty());
}

TEST_F(foldertrees_moves, a_local_file_leaves_the_disk_only_while_it_still_has_its_recorded_content) {
  // The content no longer matches the recorded hash, so deleting the file would lose an edit that
  // exists nowhere else.
  write_file(at("Docs/report.txt"), "changed here since");
  folderoperationresult r = trees()->remove_local_file(task, report, DiskDelete);
  // The result is still done: the file stays on disk, but its node and its local store record go.
  EXPECT_EQ(r.status, FolderOpDone);
  EXPECT_EQ(read_file(at("Docs/report.txt")), "changed here since");
  EXPECT_FALSE(trees()->contains_file(task, report, true));
  EXPECT_FALSE(cachemanager::getInstance()->fileExists(task, report, true));

  // Unchanged, removed by the platform: into the Trash.
  const std::int64_t other_file = model().add_file(docs, "old.txt", "old", user);
  // Written with the same content as on the platform, so the file matches its record and may leave
  // the disk.
  write_file(at("Docs/old.txt"), "old");
  file_result record = client->get_latest_file_infos(other_file, true);
  ASSERT_TRUE(record.first);
  trees()->add_remote_file_to_lists(task, at("Docs/old.txt"), *record.first, client.get());
  EXPECT_EQ(trees()->remove_local_file(task, other_file, DiskToTrash).status, FolderOpDone);
  EXPECT_FALSE(boost::filesystem::exists(at("Docs/old.txt")));
  EXPECT_EQ(read_file(trash("old.txt")), "old");

  // Id 0 counts as nothing to do for a file but as a failure for a folder, while an unknown file
  // id is reported as not in the tree.
  EXPECT_EQ(trees()->remove_local_file(task, 0, DiskDelete).status, FolderOpDone);
  EXPECT_EQ(trees()->remove_local_file(task, 31337, DiskDelete).status, FolderOpNotInTree);
  EXPECT_EQ(trees()->remove_local_folder(task, 0, DiskDelete).status, FolderOpFailed);
  EXPECT_EQ(trees()->remove_remote_folder(task, 0).status, FolderOpFailed);
}

TEST_F(foldertrees_moves, a_folder_removed_to_the_trash_keeps_its_content_there) {
  folderoperationresult r = trees()->remove_local_folder(task, docs, DiskToTrash);
  EXPECT_EQ(r.status, FolderOpDone);
  EXPECT_EQ(r.path, at("Docs"));
  EXPECT_FALSE(boost::filesystem::exists(at("Docs")));
  // The directory goes to the Trash as a whole, with the file still under its own name inside.
  EXPECT_EQ(read_file(trash("Docs/report.txt")), "report v1");
  EXPECT_FALSE(trees()->contains_file(task, report, true));
  EXPECT_FALSE(cachemanager::getInstance()->folderExists(task, docs, true));
  // The local removal leaves the remote side alone, so that one is removed by a call of its own.
  EXPECT_EQ(trees()->remove_remote_folder(task, docs).status, FolderOpDone);
  // The remote store record of the file goes along with the folder that held it.
  EXPECT_FALSE(cachemanager::getInstance()->fileExists(task, report, false));
}

TEST_F(foldertrees_moves, the_task_root_is_never_removed) {
  // The root must survive each disk mode, including the one that would touch only the trees.
  for (int mode : {DiskKeep, DiskDelete, DiskToTrash}) {
    trees()->remove_local_path(task, root_path, mode);
    // With a trailing slash the path is still the root, so a plain comparison of strings would not
    // be enough.
    trees()->remove_local_path(task, root_path + "/", mode);
  }
  EXPECT_EQ(read_file(at("Docs/report.txt")), "report v1");
  EXPECT_TRUE(trees()->contains_folder(task, docs, true));
  // By id the root is refused with a failure, where the calls by path above simply do nothing.
  EXPECT_EQ(trees()->remove_local_folder(task, user_root, DiskDelete).status, FolderOpFailed);
  EXPECT_TRUE(boost::filesystem::exists(root_path));
  // A path that climbs out of the root is not deleted either.
  write_file(root_path + "/../outside.txt", "x");
  // The path begins with the root's text but resolves to a file beside it, so checking the prefix
  // alone would let it be deleted.
  trees()->remove_local_path(task, at("../outside.txt"), DiskDelete);
  EXPECT_TRUE(boost::filesystem::exists(root_path + "/../outside.txt"));
  // A plain path is removed from the tree and the disk.
  trees()->remove_local_path(task, at("Docs/report.txt"), DiskDelete);
  EXPECT_FALSE(boost::filesystem::exists(at("Docs/report.txt")));
  EXPECT_FALSE(trees()->contains_file(task, report, true));
}

TEST_F(foldertrees_moves, platform_deletions_that_are_refused_leave_the_tree_as_it_was) {
  // Counted beforehand to show that an unknown path is answered without asking the platform;
  // having nothing to delete counts as done.
  std::size_t calls = server->journal().size();
  EXPECT_EQ(trees()->delete_remote_path(task, at("Nothing/here"), client.get(), true).status, FolderOpDone);
  EXPECT_EQ(server->journal().size(), calls) << "nothing known: no call";

  fakeplatform::rights locked;
  // The platform refuses the deletion, so the remote node must stay: dropping it would make the
  // trees disagree with the platform.
  locked.can_delete = false;
  model().set_rights(docs, locked);
  EXPECT_EQ(trees()->delete_remote_path(task, at("Docs"), client.get(), true).status, FolderOpRemoteForbidden);
  EXPECT_TRUE(trees()->contains_folder(task, docs, false));

  // Answers a file deletion with 409 although the double itself would allow it.
  fakeplatform::fault conflict;
  conflict.method = "DELETE";
  conflict.path = "/api/file/{id}";
  conflict.status = 409;
  server->add_fault(conflict);
  folderoperationresult r = trees()->delete_remote_path(task, at("Docs/report.txt"), client.get(), true);
  EXPECT_NE(r.status, FolderOpDone) << "a conflict answer is no deletion";
  EXPECT_TRUE(trees()->contains_file(task, report, false));

  // The same deletion now goes through, given as a path relative to the task root. The node goes
  // only after the platform has really marked the file deleted.
  EXPECT_EQ(trees()->delete_remote_path(task, "Docs/report.txt", client.get(), true).status, FolderOpDone);
  EXPECT_FALSE(trees()->contains_file(task, report, false));
  EXPECT_TRUE(model().find_file(report)->deleted);
  EXPECT_EQ(model().events_after(0).back().author_id, user);
  // No client is passed and the last argument is false, so this drops the node from the remote
  // tree without a call to the platform.
  EXPECT_EQ(trees()->delete_remote_path(task, at("Archive"), nullptr, false).status, FolderOpDone);
  EXPECT_FALSE(trees()->contains_folder(task, archive, false));
}

TEST_F(foldertrees_moves, folder_nodes_move_and_rename_within_one_tree) {
  EXPECT_TRUE(trees()->move_local_folder_node(task, docs, archive));
  EXPECT_EQ(trees()->get_folder_parent_id(task, docs, true), archive);
  // Docs lies below Archive since the move above; putting Archive under Docs would close a loop
  // that cuts both off from the root.
  EXPECT_FALSE(trees()->move_local_folder_node(task, archive, docs)) << "never below itself";
  EXPECT_TRUE(trees()->rename_remote_folder(task, archive, "Old"));
  // Only the remote tree is renamed, and there Archive is still directly under the root, as the
  // move above was made in the local tree alone.
  EXPECT_EQ(trees()->get_id_by_path(task, at("Old"), false, true, RemoteTreeIndex), archive);
  EXPECT_FALSE(trees()->rename_remote_folder(task, 31337, "x"));
  EXPECT_FALSE(trees()->move_remote_folder_node(task, 31337, archive));
}

namespace {

// The platform moved report.txt to Archive/moved.txt; what the disk holds there, and whether its
// old place is still there.
struct standing_row {
  const char* what;
  const char* content;  // nullptr: a link to a file of the recorded content
  bool newer_version;   // the platform holds "report v2" since
  bool old_place_kept;
  bool taken_for_the_file;
};
// GoogleTest finds this by argument lookup, so it must stay in the namespace of the row type; with
// it a failure shows the row's text instead of raw bytes.
void PrintTo(const standing_row& row, std::ostream* os) { *os << row.what; }

// The fixture already derives from the test class, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second test base.
class foldertrees_standing_file : public foldertrees_moves, public ::testing::WithParamInterface<standing_row> {};

}  // namespace

// A move made here whose records a power cut took back is told again: the file stands at its
// new place already. Only a plain file with content the file had, its old place empty, is taken
// for it; anything else keeps the destination refused.
TEST_P(foldertrees_standing_file, a_file_already_at_its_new_place_is_taken_as_moved_only_with_its_content) {
  const standing_row& row = GetParam();
  ASSERT_TRUE(model().move_file(report, archive, "moved.txt"));
  if (row.newer_version) ASSERT_NE(model().add_version(report, "report v2"), 0);
  const std::string moved = at("Archive/moved.txt");
  // Without content the row puts a link at the new place. Reading through it gives the recorded
  // "report v1", so only a check of the file's kind can refuse it.
  if (row.content) {
    write_file(moved, row.content);
  } else {
    write_file(at("elsewhere.txt"), "report v1");
    boost::filesystem::create_symlink(at("elsewhere.txt"), moved);
  }
  // The setup left the file at its old place; most rows take it away, as a move made by hand would
  // have done.
  if (!row.old_place_kept) boost::filesystem::remove(at("Docs/report.txt"));

  const folderoperationresult r = trees()->apply_remote_file_move(task, report, archive, client.get());
  EXPECT_TRUE(owns().empty()) << "nothing moves on disk";
  if (row.taken_for_the_file) {
    EXPECT_EQ(r.status, FolderOpDone);
    for (TreeIndex t : {LocalTreeIndex, RemoteTreeIndex})
      EXPECT_EQ(trees()->get_id_by_path(task, moved, true, false, t), report);
  } else {
    EXPECT_EQ(r.status, FolderOpDestinationTaken);
    EXPECT_EQ(r.path, moved);
    // After a refusal the local tree still has the file at its old path, so the move can be tried
    // again later.
    EXPECT_EQ(trees()->get_id_by_path(task, at("Docs/report.txt"), true, false, LocalTreeIndex), report);
  }
  if (row.content) EXPECT_EQ(read_file(moved), row.content);
}

// Content counts as the file's own if it matches either the recorded version or the platform's
// present one. In the third row the disk has "report v1" while the platform is at "report v2", and
// it is accepted; "mine" matches neither.
INSTANTIATE_TEST_SUITE_P(
    rows, foldertrees_standing_file,
    ::testing::Values(standing_row{"recorded content", "report v1", false, false, true},
                      standing_row{"the platform's newer content", "report v2", true, false, true},
                      standing_row{"recorded content under a newer platform version", "report v1", true, false, true},
                      standing_row{"another content", "mine", false, false, false},
                      standing_row{"its old place still there", "report v1", false, true, false},
                      standing_row{"a link to that content", nullptr, false, false, false}),
    [](const ::testing::TestParamInfo<standing_row>& info) {
      // Test names may hold only letters, digits and underscores, so other characters become
      // underscores: "a link to that content" turns into a_link_to_that_content. The results must
      // stay distinct between rows.
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

namespace {

// The platform moved report.txt to Archive/moved.txt; what stands at its old place here, and
// whether the platform put a file of that name there since.
struct old_place_row {
  const char* what;
  const char* content;        // at Docs/report.txt
  const char* platform_file;  // the platform's new Docs/report.txt, or none
  bool moved_on_disk;
};
void PrintTo(const old_place_row& row, std::ostream* os) { *os << row.what; }

class foldertrees_old_place : public foldertrees_moves, public ::testing::WithParamInterface<old_place_row> {};

}  // namespace

// What stands at the old place follows the move, unless it is the platform's other file of that
// name with that very content: that one stays, and the moved file has no copy here any more.
TEST_P(foldertrees_old_place, only_the_platforms_other_file_of_that_name_stays_at_the_old_place) {
  const old_place_row& row = GetParam();
  ASSERT_TRUE(model().move_file(report, archive, "moved.txt", other));
  // Added after the move, once the name is free in Docs; it gets an id of its own, so report still
  // means the moved file.
  if (row.platform_file) ASSERT_NE(model().add_file(docs, "report.txt", row.platform_file, other), 0);
  write_file(at("Docs/report.txt"), row.content);

  const folderoperationresult r = trees()->apply_remote_file_move(task, report, archive, client.get());
  ASSERT_EQ(r.status, FolderOpDone);
  for (TreeIndex t : {LocalTreeIndex, RemoteTreeIndex})
    EXPECT_EQ(trees()->get_id_by_path(task, at("Archive/moved.txt"), true, false, t), report);
  // The hash comes back in the path field. Empty means the tree knows the file but has no local
  // content recorded for it.
  const std::string recorded = trees()->get_file_hash_by_path(task, at("Archive/moved.txt"), false).path;
  if (row.moved_on_disk) {
    // An edit made here travels with the file: the new place holds the edited text, not the
    // platform's version.
    EXPECT_EQ(read_file(at("Archive/moved.txt")), row.content);
    EXPECT_FALSE(boost::filesystem::exists(at("Docs/report.txt")));
    EXPECT_FALSE(owns().empty());
    EXPECT_FALSE(recorded.empty());
  } else {
    EXPECT_EQ(read_file(at("Docs/report.txt")), row.content);
    EXPECT_FALSE(boost::filesystem::exists(at("Archive/moved.txt")));
    // The records follow the platform to Archive/moved.txt while the disk stays as it is, since
    // the content at the old place belongs to the other file.
    EXPECT_TRUE(owns().empty()) << "nothing moves on disk";
    EXPECT_EQ(recorded, "") << "no content of the moved file is here";
  }
}

// The first and last rows both have a new platform file. Only in the first does the disk hold that
// file's content, so it stays; "edited here" differs from "the new file" and therefore moves.
INSTANTIATE_TEST_SUITE_P(
    rows, foldertrees_old_place,
    ::testing::Values(old_place_row{"the platforms new file of that name", "the new file", "the new file", false},
                      old_place_row{"an edit made here", "edited here", nullptr, true},
                      old_place_row{"an edit beside another platform content", "edited here", "the new file", true}),
    [](const ::testing::TestParamInfo<old_place_row>& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      // The text with underscores becomes part of the test's name, so a new row needs a text that
      // differs in more than its punctuation.
      return name;
    });
