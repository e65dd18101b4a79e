// The random runs' model of the expected end state, on histories the soak recorded: outcomes the
// engine's rules allow pass, a lost edit still fails.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "randommodel.h"

namespace {

using randommodel::model;
using randommodel::occurrence;
using randommodel::side;

const std::string X = "11111111111111111111111111111111";
const std::string Y = "22222222222222222222222222222222";
const std::string Z = "33333333333333333333333333333333";
const std::string V = "55555555555555555555555555555555";

std::vector<std::string> check(const model& m, const std::vector<occurrence>& current,
                               const std::set<std::string>& folders, const std::set<std::string>& trash = {}) {
  return m.check(current, folders, trash, {});
}

std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const auto& f : faults) text += f + "\n";
  return text;
}

// The engine lost its records after the platform moved a folder it had not applied: from its
// older records it finds the files at the old place here and keeps them beside the moved ones.
TEST(RandomModel, a_folder_move_the_engine_lost_may_leave_its_files_at_both_places) {
  model m;
  m.made_folder(side::local, "A");
  m.wrote(side::local, "A/f.txt", "", X);
  const auto since = m.now();
  m.moved_folder(side::platform, "A", "C", {{"A/f.txt", X}});
  m.forgot_since(since, "the engine lost its feed position");
  EXPECT_EQ(joined(check(m, {{"A/f.txt", X}, {"C/f.txt", X}}, {"A", "C"})), "");
  EXPECT_EQ(joined(check(m, {{"C/f.txt", X}}, {"C"})), "");
  EXPECT_NE(joined(check(m, {}, {"C"})), "") << "the file itself may not go";
}

// An editor's save writes the new content to a temporary file beside the file and renames it
// over the file. The engine may have sent the temporary as a file of its own before the rename;
// when a power cut takes back its records of that, the platform's temporary is a file it never
// knew and comes back here beside the saved file, with the same content (soak seed 1799200001).
TEST(RandomModel, an_editors_temporary_sent_before_a_power_cut_may_come_back_beside_the_file) {
  const std::string temporary = "A/B/f018.txt.sav5";
  model m;
  m.made_folder(side::local, "A");
  m.made_folder(side::local, "A/B");
  m.wrote(side::local, "A/B/f018.txt", "", X);
  const auto since = m.now();
  m.wrote(side::local, "A/B/f018.txt", X, Y);
  m.saved_through("A/B/f018.txt", temporary);
  m.forgot_since(since, "a power cut took back the engine's records since its last clean stop");
  EXPECT_EQ(joined(check(m, {{"A/B/f018.txt", Y}, {temporary, Y}}, {"A", "A/B"})), "");
  EXPECT_EQ(joined(check(m, {{"A/B/f018.txt", Y}}, {"A", "A/B"})), "");
  EXPECT_NE(joined(check(m, {{"A/B/f018.txt", X}}, {"A", "A/B"})), "") << "the saved content may not be lost";

  model kept;
  kept.made_folder(side::local, "A");
  kept.wrote(side::local, "A/f.txt", "", X);
  kept.wrote(side::local, "A/f.txt", X, Y);
  kept.saved_through("A/f.txt", "A/f.txt.sav1");
  kept.forgot_since(kept.now(), "a power cut took back nothing of the save");
  EXPECT_NE(joined(check(kept, {{"A/f.txt", Y}, {"A/f.txt.sav1", Y}}, {"A"})), "")
      << "a save the engine's records kept leaves no temporary behind";
}

// The user moves a folder and the engine sends the move; a power cut takes back its records of
// it. At the start the feed brings that move again, which the older records take for the
// platform's: the engine finds the new place taken (by the folder itself) and sets the folder
// aside under its conflict name, where it sends what it holds as new files. A write of the other
// account there saw the user's content (soak seed 1799200056).
TEST(RandomModel, a_folder_move_sent_before_a_power_cut_may_be_set_aside_by_its_own_echo) {
  const std::string aside = "C Conflit 18.12.2026 01.33.07";
  model m;
  m.made_folder(side::local, "e");
  const auto since = m.now();
  m.wrote(side::local, "e/a.txt", "", X);
  m.moved_folder(side::local, "e", "C", {{"e/a.txt", X}});
  m.forgot_since(since, "a power cut took back the engine's records since its last clean stop");
  m.wrote(side::platform, aside + "/a.txt", X, Y);
  EXPECT_EQ(joined(check(m, {{aside + "/a.txt", Y}}, {aside})), "");
  EXPECT_NE(joined(check(m, {}, {aside})), "") << "the platform's write may not be lost";

  model kept;
  kept.made_folder(side::local, "e");
  kept.wrote(side::local, "e/a.txt", "", X);
  kept.moved_folder(side::local, "e", "C", {{"e/a.txt", X}});
  kept.forgot_since(kept.now(), "a power cut took back nothing of the move");
  EXPECT_NE(joined(check(kept, {{"C/a.txt", X}}, {"C", aside})), "") << "a recorded move is set aside by nothing";
}

// The engine lost its records of a platform rename and kept the file at both names here; the user
// then moves the folder: both copies go along.
TEST(RandomModel, a_file_kept_at_both_names_after_lost_records_follows_the_users_folder_move) {
  model m;
  m.made_folder(side::local, "A");
  m.wrote(side::local, "A/f.txt", "", X);
  const auto since = m.now();
  m.moved(side::platform, "A/f.txt", X, "A/b.txt");
  m.forgot_since(since, "a power cut took back the engine's records");
  const std::set<std::string> seen_folders{"A"};
  m.moved_folder(side::local, "A", "C", {{"A/f.txt", X}, {"A/b.txt", X}}, &seen_folders);
  EXPECT_EQ(joined(check(m, {{"C/b.txt", X}, {"C/f.txt", X}}, {"C"})), "");
  EXPECT_EQ(joined(check(m, {{"C/b.txt", X}}, {"C"})), "");
  EXPECT_NE(joined(check(m, {{"C/b.txt", X}, {"D/f.txt", X}}, {"C", "D"})), "") << "nobody moved it to D";
}

// The other account moves a folder to a name the user then gives a folder of its own here, the
// platform's move unseen (the engine paused): handling that move, the engine sets the user's
// folder aside under its conflict name with what it holds. A write of the other account there
// saw the user's content.
TEST(RandomModel, a_folder_moved_here_onto_the_place_of_an_unseen_platform_move_may_be_set_aside) {
  const std::string aside = "O Conflit 18.12.2026 01.20.23";
  model m;
  m.made_folder(side::local, "B");
  m.wrote(side::local, "B/f.txt", "", Z);
  m.made_folder(side::local, "K");
  m.wrote(side::local, "K/d.doc", "", X);
  m.moved_folder(side::platform, "B", "O", {{"B/f.txt", Z}});
  const std::set<std::string> seen_folders{"K"};
  m.moved_folder(side::local, "K", "O", {{"K/d.doc", X}}, &seen_folders);
  EXPECT_EQ(joined(check(m, {{"O/f.txt", Z}, {aside + "/d.doc", X}}, {"O", aside})), "");
  EXPECT_EQ(joined(check(m, {{"O/f.txt", Z}, {"O/d.doc", X}}, {"O"})), "");
  EXPECT_NE(joined(check(m, {{"O/f.txt", Z}}, {"O", aside})), "") << "the user's file may not go";
  m.wrote(side::platform, aside + "/d.doc", X, Y);
  EXPECT_EQ(joined(check(m, {{"O/f.txt", Z}, {aside + "/d.doc", Y}}, {"O", aside})), "");
}

// The other account writes into the folder at its old name while the user's rename of it is on
// its way: the rename takes the new file along.
TEST(RandomModel, a_platform_file_written_into_a_folder_the_user_moved_follows_the_move) {
  model m;
  m.made_folder(side::local, "A");
  m.wrote(side::local, "A/a.txt", "", X);
  m.moved_folder(side::local, "A", "B", {{"A/a.txt", X}});
  m.wrote(side::platform, "A/n.txt", "", Y);
  EXPECT_EQ(joined(check(m, {{"B/a.txt", X}, {"B/n.txt", Y}}, {"B"})), "");
  EXPECT_EQ(joined(check(m, {{"B/a.txt", X}, {"A/n.txt", Y}}, {"A", "B"})), "");
  EXPECT_NE(joined(check(m, {{"B/a.txt", X}}, {"B"})), "") << "the platform's file may not go";
}

// The other account moves a file into a folder at its old name, the user's rename of that folder
// (here by case alone) on its way: the rename takes the file along, as it takes a new file.
TEST(RandomModel, a_platform_file_moved_into_a_folder_the_user_renamed_follows_the_rename) {
  model m;
  m.made_folder(side::platform, "d");
  m.wrote(side::platform, "e", "", X);
  m.moved_folder(side::local, "d", "D", {});
  m.moved(side::platform, "e", X, "d/n.md");
  EXPECT_EQ(joined(check(m, {{"D/n.md", X}}, {"D"})), "");
  EXPECT_EQ(joined(check(m, {{"D/n.md", X}}, {"D", "d"})), "");
  EXPECT_NE(joined(check(m, {}, {"D"})), "") << "the file may not be lost";
  EXPECT_NE(joined(check(m, {{"e", X}}, {"D"})), "") << "nor stay where it was";
}

// The other account makes a folder inside the user's folder at its old name, the user's rename of
// it on its way: the rename takes the new folder along, as it takes a new file.
TEST(RandomModel, a_platform_folder_made_in_a_folder_the_user_moved_follows_the_move) {
  model m;
  m.made_folder(side::local, "e");
  m.moved_folder(side::local, "e", "A", {});
  m.made_folder(side::platform, "e/C");
  EXPECT_EQ(joined(check(m, {}, {"A", "A/C"})), "");
  EXPECT_EQ(joined(check(m, {}, {"A", "e", "e/C"})), "");
  EXPECT_NE(joined(check(m, {}, {"A", "B/C"})), "") << "nothing made it at B";
}

// The other account moves a folder, and the user makes a folder in it here before that move comes
// down: the engine's move of the local folder takes the new one along.
TEST(RandomModel, a_folder_made_here_in_a_folder_the_platform_moved_follows_the_move) {
  model m;
  m.made_folder(side::platform, "B");
  m.moved_folder(side::platform, "B", "a", {});
  m.made_folder(side::local, "B/e");
  EXPECT_EQ(joined(check(m, {}, {"a", "a/e"})), "");
  EXPECT_NE(joined(check(m, {}, {"a"})), "") << "the user's folder may not be lost";
}

// The other account moves a folder, and a folder holds its old place here again: the engine kept
// the old one (its first synchronisation after it lost its feed position keeps both), or the other
// account made a new one there. A folder the user makes in it, with a file, may be in the moved
// folder whose move is still waiting here, or in the other: it may end at either place, the file
// at one of them.
TEST(RandomModel, a_folder_made_here_where_a_folder_holds_the_old_place_of_a_platform_move_may_end_at_either) {
  const std::vector<std::pair<const char*, std::function<void(model&)>>> cases = {
      {"the engine lost its records of the move",
       [](model& m) {
         const auto since = m.now();
         m.moved_folder(side::platform, "A", "B", {});
         m.lost_records(since, "the engine lost its feed position", true);
         m.started(true);
       }},
      {"the platform made a folder at the old place",
       [](model& m) {
         m.moved_folder(side::platform, "A", "B", {});
         m.made_folder(side::platform, "A");
       }},
  };
  for (const auto& [what, between] : cases) {
    model m;
    m.made_folder(side::platform, "A");
    between(m);
    m.made_folder(side::local, "A/B");
    m.wrote(side::local, "A/B/f.txt", "", X);
    EXPECT_EQ(joined(check(m, {{"A/B/f.txt", X}}, {"A", "A/B", "B"})), "") << what;
    EXPECT_EQ(joined(check(m, {{"B/B/f.txt", X}}, {"A", "B", "B/B"})), "") << what;
    EXPECT_NE(joined(check(m, {}, {"A", "A/B", "B"})), "") << what << ": the user's file may not be lost";
    // The move took it along: the other account writes over the user's content there and deletes
    // the folder; nothing of the user's is due any more.
    m.wrote(side::platform, "B/B/f.txt", X, Y);
    m.deleted_folder(side::platform, "B/B", {{"B/B/f.txt", Y}});
    EXPECT_EQ(joined(check(m, {}, {"A", "B"}, {Y})), "") << what;
  }
}

// The user deletes a folder and moves another onto its place, the program stopped before either
// is handled: the start comparison goes by path and takes the move for the deletion of the moved
// folder, so a folder the other account made in it, unseen here, may go to the bin with it.
TEST(RandomModel, a_folder_moved_onto_the_place_of_a_deleted_one_may_lose_what_the_platform_made_in_it_unseen) {
  const auto history = [] {
    model m;
    m.made_folder(side::local, "C");
    m.made_folder(side::local, "B");
    m.made_folder(side::local, "B/D");
    m.made_folder(side::platform, "B/A");
    m.deleted_folder(side::local, "C", {});
    const std::set<std::string> seen{"B", "B/D"};
    m.moved_folder(side::local, "B", "C", {}, &seen);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {}, {"C", "C/D", "C/A"})), "");
  EXPECT_EQ(joined(check(history(), {}, {"C", "C/D"})), "");
  EXPECT_NE(joined(check(history(), {}, {"C"})), "") << "the user's own folder may not be lost";
}

// The user empties a file the other account deletes unseen, then moves its folder: the user's edit
// is kept and goes along with the folder. An empty file is followed by its place, a deleted one
// too.
TEST(RandomModel, a_file_emptied_here_and_deleted_there_unseen_follows_the_users_folder_move) {
  const std::string& empty = randommodel::empty_md5();
  model m;
  m.made_folder(side::local, "e");
  m.wrote(side::local, "e/l.txt", "", X);
  m.wrote(side::local, "e/l.txt", X, empty);
  m.deleted(side::platform, "e/l.txt", X);
  m.moved_folder(side::local, "e", "A", {{"e/l.txt", empty}});
  EXPECT_EQ(joined(check(m, {{"A/l.txt", empty}}, {"A"})), "");
  EXPECT_EQ(joined(check(m, {}, {"A"})), "");
  EXPECT_NE(joined(check(m, {{"B/l.txt", empty}}, {"A", "B"})), "") << "nothing put it at B";
}

// The user moves a file over another (mv -f) while the other account renames the replaced one:
// the engine sends the user's content as the renamed file's, and the other account's later write
// there replaces it, seen: the user's content is then an old version only.
TEST(RandomModel, a_platform_rename_of_a_file_the_user_replaced_takes_the_replacement_along) {
  model m;
  m.wrote(side::local, "l.txt", "", X);
  m.wrote(side::local, "e", "", Y);
  m.deleted(side::local, "l.txt", X);
  m.moved(side::local, "e", Y, "l.txt");
  m.moved(side::platform, "l.txt", X, "L.txt");
  m.wrote(side::platform, "L.txt", Y, Z);
  EXPECT_EQ(joined(check(m, {{"L.txt", Z}}, {})), "");
  EXPECT_NE(joined(check(m, {{"L.txt", Y}}, {})), "") << "the write that saw the user's content wins";
}

// The user and the other account change a file at once; the engine settles the race and the
// other account's version goes to the bin; that account restores it, writes it again and moves
// it: the restored file is the same file, not a copy whose restored content must stay.
TEST(RandomModel, a_file_restored_at_its_place_is_the_same_file_for_later_changes) {
  const std::string W = "44444444444444444444444444444444";
  model m;
  m.wrote(side::local, "b.txt", "", X);
  m.wrote(side::local, "b.txt", X, Y);
  m.wrote(side::platform, "b.txt", X, Z);
  m.restored("b.txt", Z);
  m.wrote(side::platform, "b.txt", Z, W);
  m.moved(side::platform, "b.txt", W, "C/b.txt");
  const std::string copy = "b Conflit 17.12.2026 01.02.03.txt";
  EXPECT_EQ(joined(check(m, {{"C/b.txt", W}, {copy, Y}}, {"C"})), "");
  EXPECT_NE(joined(check(m, {{"C/b.txt", Z}, {copy, Y}}, {"C"})), "") << "the write on the restored file stays";
}

// The user writes a file twice and the first content goes up; the other account writes its own
// version over that one and then puts the first content back. It never saw the user's second
// edit, which still races it. The engine sending that edit may find the platform's content equal
// to the one it recorded and take it for unchanged: the edit goes up over the restored content
// with no conflict, which stays among the platform's versions (soak seed 1801900004).
TEST(RandomModel, an_old_content_the_platform_puts_back_over_its_own_unseen_version_leaves_the_users_edit_to_keep) {
  const auto raced = [] {
    model m;
    m.wrote(side::local, "b.txt", "", X);
    m.wrote(side::local, "b.txt", X, Y);
    m.wrote(side::platform, "b.txt", X, Z);  // unseen: it never saw Y
    m.wrote(side::platform, "b.txt", Z, X);  // the old version back
    return m;
  };
  const std::string copy = "b Conflit 18.12.2026 09.54.24.txt";
  EXPECT_EQ(joined(check(raced(), {{"b.txt", Y}}, {})), "");
  EXPECT_EQ(joined(check(raced(), {{"b.txt", X}, {copy, Y}}, {})), "");
  EXPECT_NE(joined(check(raced(), {{"b.txt", X}}, {})), "") << "the user's edit may not be lost";
  EXPECT_NE(joined(check(raced(), {}, {}, {Y})), "") << "the put-back content goes only under the edit";

  // The seed: the platform then moved the file into a folder the user had moved and deleted
  // here, both unseen, and deleted that folder; the engine set the user's edit aside beside a
  // file the platform moved to the name.
  model m = raced();
  m.made_folder(side::local, "C");
  m.moved_folder(side::local, "C", "B", {});
  m.deleted_folder(side::local, "B", {});
  m.moved(side::platform, "b.txt", Y, "C/b.txt");
  m.deleted_folder(side::platform, "C", {{"C/b.txt", Y}});
  EXPECT_EQ(joined(check(m, {{copy, Y}}, {})), "");
  EXPECT_NE(joined(check(m, {}, {})), "") << "the user's edit may not be lost";

  // The same when the user's edit came after the other account's version, which it never saw:
  // the put-back content may go under it too (soak seed 1801900076).
  const auto after = [] {
    model a;
    a.wrote(side::platform, "b.txt", "", X);
    a.wrote(side::platform, "b.txt", X, Z);
    a.wrote(side::local, "b.txt", X, Y);  // unseen: it never saw Z
    a.wrote(side::platform, "b.txt", Z, X);  // the old version back, unseen of Y
    return a;
  };
  EXPECT_EQ(joined(check(after(), {{"b.txt", Y}}, {})), "");
  EXPECT_EQ(joined(check(after(), {{"b.txt", X}, {copy, Y}}, {})), "");
  EXPECT_NE(joined(check(after(), {{"b.txt", X}}, {})), "") << "the user's edit may not be lost";
  EXPECT_NE(joined(check(after(), {}, {}, {Y})), "") << "the put-back content goes only under the edit";
}

// A writer holds a file open; the user copies its folder, the copy taking the writer's last
// content; the other account puts an old version back. The engine sets the user's edit aside as a
// conflict copy, which the writer, holding it, writes on: that copy is of the file at its own name,
// not of the folder copy's file that holds the same content (soak seed 1801900024).
TEST(RandomModel, a_conflict_copy_the_writer_writes_on_is_of_its_file_though_a_folder_copy_holds_that_content) {
  const std::string W = "44444444444444444444444444444444";
  const std::string copy = "A/open-0 Conflit 18.12.2026 13.03.44.log";
  model m;
  m.made_folder(side::local, "A");
  m.wrote(side::local, "A/open-0.log", "", X);
  m.torn("A/open-0.log");
  m.wrote(side::local, "A/open-0.log", X, Z);
  m.wrote(side::local, "A/open-0.log", Z, Y);
  m.made_folder(side::local, "A copy");
  m.copied(side::local, "A copy/open-0.log", Y);
  m.wrote(side::platform, "A/open-0.log", Z, X);  // the old version back, unseen of Y
  m.wrote(side::local, copy, Y, W);
  m.torn(copy);
  EXPECT_EQ(joined(check(m, {{"A/open-0.log", X}, {copy, W}, {"A copy/open-0.log", Y}}, {"A", "A copy"})), "");
  EXPECT_NE(joined(check(m, {{"A/open-0.log", X}, {"A copy/open-0.log", Y}}, {"A", "A copy"})), "")
      << "what the writer added may not be lost";
}

// The user moves a folder holding an empty file the platform has; the engine stops and loses its
// feed position, and the other account moves the platform's folder elsewhere. The first
// synchronisation cannot tell the user's folder for the platform's: it keeps both, the empty file
// in each, and the other account's deletion of the user's folder leaves the one its move carried
// (soak seed 1801900024).
TEST(RandomModel, an_empty_file_in_a_folder_moved_on_both_sides_while_the_feed_position_is_lost_may_stay_at_both) {
  const std::string& empty = randommodel::empty_md5();
  const auto history = [&](bool deleted_there) {
    model m;
    m.made_folder(side::local, "e");
    m.wrote(side::local, "e/empty0", "", empty);
    const auto idle = m.now();
    m.moved_folder(side::local, "e", "B", {{"e/empty0", empty}});
    m.moved_folder(side::platform, "e", "old.fwd_cache.d", {{"e/empty0", empty}});
    m.lost_records(idle, "the engine lost its feed position", true);
    m.started(true);
    if (deleted_there) m.deleted_folder(side::platform, "B", {{"B/empty0", empty}});
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"old.fwd_cache.d/empty0", empty}}, {"old.fwd_cache.d"})), "");
  EXPECT_EQ(joined(check(history(false), {{"old.fwd_cache.d/empty0", empty}, {"B/empty0", empty}},
                         {"old.fwd_cache.d", "B"})), "");
  EXPECT_NE(joined(check(history(true), {{"old.fwd_cache.d/empty0", empty}, {"x/empty0", empty}}, {"old.fwd_cache.d", "x"})), "")
      << "nothing wrote in x";
}

// The engine set the user's a.txt aside as a conflict copy beside the platform's a.txt; the user
// moved that copy over another file, the engine set it aside from there in turn, and the user
// moved that second copy over a.txt. The content at a.txt is that copy's, not the first a.txt's,
// which the model still places there with the same last content (soak seed 1801900046).
TEST(RandomModel, a_conflict_copy_moved_back_over_its_first_place_is_the_file_found_there) {
  model m;
  m.wrote(side::local, "o.log", "", Z);
  m.wrote(side::local, "a.txt", "", X);
  m.wrote(side::platform, "a.txt", "", Y);
  m.deleted(side::local, "o.log", Z);  // mv -f: the file moved over goes
  m.moved(side::local, "a Conflit 18.12.2026 10.22.34.txt", X, "o.log");
  m.wrote(side::platform, "o.log", Z, V);  // unseen: the engine sets the moved copy aside again
  m.deleted(side::local, "a.txt", Y);
  m.moved(side::local, "o Conflit 18.12.2026 10.22.36.log", X, "a.txt");
  EXPECT_EQ(joined(check(m, {{"a.txt", X}, {"o.log", V}}, {})), "");
  EXPECT_NE(joined(check(m, {{"o.log", V}}, {})), "") << "the moved copy may not be lost";
}

// The other account renames c.txt to C.txt; the engine, its feed position lost, keeps both names
// (one file here and on the platform each). The user edits C.txt; the other account deletes c.txt
// and moves its C.txt away; the user's C.txt goes up as a new file, which the other account then
// writes over: it saw the user's edit, which stays among that file's versions (soak seed 1801900060).
TEST(RandomModel, a_platform_write_over_the_users_edit_at_a_place_a_race_allows_saw_that_edit) {
  model m;
  m.wrote(side::local, "c.txt", "", X);
  const auto idle = m.now();
  m.moved(side::platform, "c.txt", X, "C.txt");
  m.lost_records(idle, "the engine lost its feed position", true);
  m.started(true);
  m.wrote(side::local, "C.txt", X, Y);
  m.made_folder(side::platform, "B");
  m.made_folder(side::platform, "B/B");
  m.deleted(side::platform, "c.txt", X);
  m.moved(side::platform, "C.txt", X, "B/B/b.txt");
  m.wrote(side::platform, "C.txt", Y, Z);
  m.deleted_folder(side::platform, "B/B", {{"B/B/b.txt", X}});
  EXPECT_EQ(joined(check(m, {{"C.txt", Z}}, {"B"})), "");
  EXPECT_NE(joined(check(m, {{"C.txt", Y}}, {"B"})), "") << "the platform's write over the edit stays";
}

// The other account deletes a file and restores it from the bin; the user edits it before the
// engine brings the restored file down: that download meets a changed file, which becomes a
// conflict copy.
TEST(RandomModel, a_local_edit_before_a_restore_comes_down_may_end_in_a_conflict_copy) {
  model m;
  m.wrote(side::local, "b.txt", "", X);
  m.deleted(side::platform, "b.txt", X);
  m.restored("b.txt", X);
  m.wrote(side::local, "b.txt", X, Y);
  const std::string copy = "b Conflit 17.12.2026 01.02.03.txt";
  EXPECT_EQ(joined(check(m, {{"b.txt", X}, {copy, Y}}, {})), "");
  EXPECT_EQ(joined(check(m, {{"b.txt", Y}}, {})), "");
  EXPECT_NE(joined(check(m, {{"b.txt", X}}, {})), "") << "the user's edit may not be lost";
}

// The user deletes a folder the other account just wrote into, so the engine may bring it back;
// the user then moves what came back: the folder may be at the new place.
TEST(RandomModel, a_folder_brought_back_after_a_raced_deletion_can_be_moved) {
  model m;
  m.made_folder(side::local, "A");
  m.wrote(side::platform, "A/n.txt", "", X);
  m.deleted_folder(side::local, "A", {});
  m.moved(side::platform, "A/n.txt", X, "d.doc");
  m.moved_folder(side::local, "A", "a", {});
  EXPECT_EQ(joined(check(m, {{"d.doc", X}}, {"a"})), "");
  EXPECT_EQ(joined(check(m, {{"d.doc", X}}, {})), "");
  EXPECT_NE(joined(check(m, {{"d.doc", X}}, {"b"})), "") << "nothing made or moved a folder b";

  // The same for a folder the other account deleted while the user moved it unseen.
  model unseen;
  unseen.made_folder(side::platform, "B");
  unseen.deleted_folder(side::platform, "B", {});
  unseen.moved_folder(side::local, "B", "O", {});
  EXPECT_EQ(joined(check(unseen, {}, {"O"})), "");
  EXPECT_EQ(joined(check(unseen, {}, {})), "");
  EXPECT_NE(joined(check(unseen, {}, {"B"})), "") << "the deleted place stays deleted";
}

// Both change a file at once; the engine puts the user's version in a conflict copy and the
// other account's at the file's place, and the user then edits that: the other account's version
// was seen, and is an old one now.
TEST(RandomModel, a_local_edit_of_the_other_sides_raced_version_supersedes_it) {
  model m;
  m.wrote(side::platform, "a.txt", "", X);
  m.wrote(side::platform, "a.txt", X, Z);
  m.wrote(side::local, "a.txt", X, Y);  // unseen: a conflict is due
  const std::string W = "44444444444444444444444444444444";
  m.wrote(side::local, "a.txt", Z, W);
  const std::string copy = "a Conflit 17.12.2026 01.02.03.txt";
  EXPECT_EQ(joined(check(m, {{"a.txt", W}, {copy, Y}}, {})), "");
  EXPECT_NE(joined(check(m, {{"a.txt", Z}, {copy, Y}}, {})), "") << "the user's last edit must be current";
}

// A folder move the engine's lost records did not hold: it may find the folder at its old place
// too, from the platform, as a file it had not seen move.
TEST(RandomModel, a_folder_move_the_engine_forgot_may_leave_the_folder_at_both_places) {
  model m;
  m.made_folder(side::local, "F");
  const auto since = m.now();
  m.moved_folder(side::local, "F", "A", {});
  m.forgot_since(since, "a power cut took back the engine's records");
  EXPECT_EQ(joined(check(m, {}, {"A", "F"})), "");
  EXPECT_EQ(joined(check(m, {}, {"A"})), "");
  model kept;
  kept.made_folder(side::local, "F");
  kept.moved_folder(side::local, "F", "A", {});
  const auto after = kept.now();
  kept.forgot_since(after, "a power cut took back nothing of the move");
  EXPECT_NE(joined(check(kept, {}, {"A", "F"})), "") << "a recorded move leaves nothing behind";
}

// The user renames a file, which the engine sends as a new file and the old one's deletion; the
// other account edits the new one, restores the old one from the bin and renames it: the restored
// file is a file of its own, beside the renamed one.
TEST(RandomModel, a_file_restored_where_a_local_move_left_it_is_a_copy_of_its_own) {
  model m;
  m.wrote(side::platform, "p.txt", "", X);
  m.moved(side::local, "p.txt", X, "c.txt");
  m.wrote(side::platform, "c.txt", X, Y);
  m.restored("p.txt", X);
  m.moved(side::platform, "p.txt", X, "P.txt");
  m.wrote(side::local, "c.txt", Y, Z);
  EXPECT_EQ(joined(check(m, {{"P.txt", X}, {"c.txt", Z}}, {})), "");
  EXPECT_NE(joined(check(m, {{"c.txt", Z}}, {})), "") << "the restored file may not be lost";
}

// The user renames a file (here only its case) while the other account writes a new version at
// the old name; the engine's deletion of the old name takes that version to the bin, and the other
// account restores it: the restored file is the one at the old name, though a race allows the
// original there too.
TEST(RandomModel, a_file_restored_at_a_place_the_original_may_hold_too_is_told_apart) {
  model m;
  m.wrote(side::local, "notes.md", "", X);
  m.moved(side::local, "notes.md", X, "Notes.md");
  m.wrote(side::platform, "notes.md", X, Y);
  m.restored("notes.md", Y);
  EXPECT_EQ(joined(check(m, {{"Notes.md", X}, {"notes.md", Y}}, {})), "");
  EXPECT_NE(joined(check(m, {{"Notes.md", X}}, {})), "") << "the restored file may not be lost";
}

// The other account deletes a folder holding its own edit of a file the user renamed meanwhile:
// the edit it deleted need not stay; the renamed file may come back or go.
TEST(RandomModel, a_folder_deleted_with_the_deleters_own_edit_of_a_file_renamed_unseen_need_not_keep_it) {
  model m;
  m.made_folder(side::platform, "B");
  m.wrote(side::platform, "B/e", "", X);
  m.moved(side::local, "B/e", X, "B/E");
  m.deleted_folder(side::platform, "B", {{"B/e", X}});
  EXPECT_EQ(joined(check(m, {}, {})), "");
  EXPECT_EQ(joined(check(m, {{"B/E", X}}, {"B"})), "");
}

// The platform holds one name under two compositions (the user's file sent under the decomposed
// one, the other account's made under the composed one): the engine keeps one of them here, and
// the content it sets aside is a conflict copy named after the other composition.
TEST(RandomModel, two_compositions_of_a_name_on_the_platform_keep_both_contents) {
  const std::string decomposed = "cafe\xcc\x81.txt", composed = "caf\xc3\xa9.txt";
  const auto history = [&] {
    model m;
    m.wrote(side::local, decomposed, "", X);
    m.wrote(side::platform, composed, "", Y);
    return m;
  };
  const std::string copy = "caf\xc3\xa9 Conflit 17.12.2026 19.37.51.txt";
  EXPECT_EQ(joined(check(history(), {{composed, Y}, {copy, X}}, {})), "");
  EXPECT_EQ(joined(check(history(), {{composed, Y}, {decomposed, X}}, {})), "");
  EXPECT_NE(joined(check(history(), {{composed, Y}}, {})), "") << "the set-aside content may not be lost";
  EXPECT_NE(joined(check(history(), {{composed, Y}, {"other Conflit 17.12.2026 19.37.51.txt", X}}, {})), "")
      << "a copy of another name";
}

// The other way round: the platform holds the composed name when the user makes the decomposed
// one here. The engine takes the platform's file for the user's (their names are one in the
// composed form): the user's content may be set aside as a conflict copy, never lost.
TEST(RandomModel, a_file_made_here_at_another_composition_of_a_platform_files_name_keeps_its_content) {
  const std::string decomposed = "cafe\xcc\x81.txt", composed = "caf\xc3\xa9.txt";
  const auto history = [&] {
    model m;
    m.wrote(side::platform, composed, "", X);
    m.wrote(side::local, decomposed, "", Y);
    return m;
  };
  const std::string copy = "cafe\xcc\x81 Conflit 18.12.2026 04.49.44.txt";
  EXPECT_EQ(joined(check(history(), {{composed, X}, {copy, Y}}, {})), "");
  EXPECT_EQ(joined(check(history(), {{composed, X}, {decomposed, Y}}, {})), "");
  EXPECT_NE(joined(check(history(), {{composed, X}}, {})), "") << "the user's content may not be lost";
  EXPECT_NE(joined(check(history(), {{composed, X}, {copy, Y}, {decomposed, Y}}, {})), "") << "kept twice";
}

// The user writes a new file into a folder the other account deleted, that deletion not yet
// applied here: the file survives, in place or in the Trash.
// The same for a copy made there (a hard link).
TEST(RandomModel, a_file_written_into_a_folder_the_platform_deleted_survives_in_place_or_in_the_trash) {
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "a copy" : "a write");
    const auto history = [copy] {
      model m;
      m.made_folder(side::platform, "B");
      m.deleted_folder(side::platform, "B", {});
      if (copy)
        m.copied(side::local, "B/d.doc", X);
      else
        m.wrote(side::local, "B/d.doc", "", X);
      return m;
    };
    EXPECT_EQ(joined(check(history(), {{"B/d.doc", X}}, {"B"})), "");
    EXPECT_EQ(joined(check(history(), {}, {}, {X})), "");
    EXPECT_NE(joined(check(history(), {}, {})), "") << "the user's file may not be lost";
  }
}

// So does a folder the user makes or copies there: the folder's deletion, when it comes down,
// sends what is new here to the Trash, folders included (soak seed 1801300007).
TEST(RandomModel, a_folder_made_here_in_a_folder_the_platform_deleted_may_go_to_the_trash) {
  for (const bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "a copy" : "a mkdir");
    const auto history = [copy](bool platform_deleted) {
      model m;
      m.made_folder(side::platform, "B");
      m.made_folder(side::local, "B/A");
      m.wrote(side::local, "B/A/f000.txt", "", X);
      if (platform_deleted) m.deleted_folder(side::platform, "B", {});
      m.made_folder(side::local, "B/A copy");
      if (copy) m.copied(side::local, "B/A copy/f000.txt", X);
      return m;
    };
    EXPECT_EQ(joined(check(history(true), {}, {}, {X})), "");
    std::vector<occurrence> in_place = {{"B/A/f000.txt", X}};
    if (copy) in_place.push_back({"B/A copy/f000.txt", X});
    EXPECT_EQ(joined(check(history(true), in_place, {"B", "B/A", "B/A copy"})), "");
    EXPECT_NE(joined(check(history(false), {{"B/A/f000.txt", X}}, {"B", "B/A"})), "")
        << "nobody deleted anything: the new folder stays";
  }
}

// The user renames a file while the other account writes a new version at its old name: the
// engine sends a file's move as a new file at the new name and a deletion of the old one, and
// that deletion may take the platform's version to its bin.
TEST(RandomModel, a_platform_write_at_the_place_a_local_file_move_left_may_go_to_the_bin) {
  for (const std::string& first : {X, randommodel::empty_md5()}) {
    SCOPED_TRACE(first == X ? "a file with content" : "an empty file");
    model m;
    m.wrote(side::platform, "e", "", first);
    m.moved(side::local, "e", first, "d.doc");
    m.wrote(side::platform, "e", first, Y);
    EXPECT_EQ(joined(check(m, {{"d.doc", first}}, {})), "");
    EXPECT_EQ(joined(check(m, {{"d.doc", first}, {"e", Y}}, {})), "");
  }
}

// A conflict copy the engine sent is edited by the other account: that edit replaces the copy's
// content (an old version now), as any edit of a file its author saw, a kill during its
// download notwithstanding.
TEST(RandomModel, a_platform_edit_of_a_sent_conflict_copy_replaces_its_content) {
  model m;
  m.wrote(side::local, "d.doc", "", X);
  m.wrote(side::platform, "d.doc", "", Y);  // unseen: a conflict is due
  const std::string copy = "d Conflit 17.12.2026 01.02.03.doc";
  const auto since = m.now();
  m.wrote(side::platform, copy, X, Z);
  m.forgot_since(since, "the engine was killed during its work");
  EXPECT_EQ(joined(check(m, {{"d.doc", Y}, {copy, Z}}, {})), "");
  EXPECT_NE(joined(check(m, {{"d.doc", Y}, {copy, X}}, {})), "") << "the copy's edit must be current";
}

// The platform deletes a file unreadable here: the engine cannot tell it unchanged and keeps it
// (sent again), or deletes it once it can read it; either way its content stays.
TEST(RandomModel, a_file_the_platform_deletes_while_unreadable_here_is_kept_or_trashed_never_lost) {
  const auto history = [] {
    model m;
    m.wrote(side::local, "d.doc", "", X);
    m.deleted(side::platform, "d.doc", X);
    m.deleted_while_unreadable_here("d.doc");
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"d.doc", X}}, {})), "");
  EXPECT_EQ(joined(check(history(), {}, {}, {X})), "");
  EXPECT_NE(joined(check(history(), {}, {})), "") << "its content may not be lost";
}

// What must stay of a file the platform deletes while unreadable here is what the file held when
// its rights went, not the last content the file was given: the engine may have set the user's
// edit aside as a conflict copy and brought the platform's version here before, or the platform
// may have written a version that never came down. The user's edit, wherever it went, stays due.
TEST(RandomModel, a_file_unreadable_here_keeps_the_content_it_held_not_its_last_one) {
  const std::string copy = "d Conflit 18.12.2026 00.08.18.doc";
  struct case_ {
    const char* what;
    std::function<model()> history;
    std::vector<occurrence> kept_in_place, trashed;  // the two end states that keep it
    std::vector<occurrence> lost;                    // an end state that loses it
    std::set<std::string> trash;
  };
  const std::vector<case_> cases = {
      {"the user's edit set aside as a copy, the platform's version here",
       [&] {
         model m;
         m.wrote(side::local, "d.doc", "", X);
         m.wrote(side::local, "d.doc", X, Y);
         m.forgot_since(0, "the engine lost its feed position");
         m.wrote(side::local, copy, Y, Z);  // the user edits the copy holding the edit
         m.deleted(side::platform, "d.doc", X);
         m.deleted_while_unreadable_here("d.doc", X);
         return m;
       },
       {{"d.doc", X}, {copy, Z}},
       {{copy, Z}},
       {{copy, Z}},
       {X}},
      {"the user's edit set aside as a copy, left alone there",
       [&] {
         model m;
         m.wrote(side::local, "d.doc", "", X);
         m.wrote(side::local, "d.doc", X, Y);
         m.forgot_since(0, "the engine lost its feed position");
         m.deleted(side::platform, "d.doc", X);
         m.deleted_while_unreadable_here("d.doc", X);
         return m;
       },
       {{"d.doc", X}, {copy, Y}},
       {{copy, Y}},
       {{"d.doc", X}},  // the user's edit lost
       {X}},
      {"a platform version written after the rights went, never come down",
       [&] {
         model m;
         m.wrote(side::local, "open-2.log", "", X);
         m.wrote(side::platform, "open-2.log", X, Y);
         m.deleted(side::platform, "open-2.log", Y);
         m.deleted_while_unreadable_here("open-2.log", X);
         return m;
       },
       {{"open-2.log", X}},
       {},
       {},
       {X}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(joined(check(c.history(), c.kept_in_place, {})), "");
    EXPECT_EQ(joined(check(c.history(), c.trashed, {}, c.trash)), "");
    EXPECT_NE(joined(check(c.history(), c.lost, {})), "") << "neither what it held nor the user's edit may be lost";
  }
}

// The platform writes a file at the place of the user's, which it cannot read here, then deletes
// it: what lies here unreadable is the user's file, whose own edits replace what it held then; the
// platform's file, never come down, keeps nothing of it (soak seed 1801000083).
TEST(RandomModel, a_platform_file_deleted_at_the_place_of_the_users_unreadable_file_keeps_none_of_its_content) {
  const auto history = [] {
    model m;
    m.wrote(side::local, "notes.md", "", X);
    m.moved(side::local, "notes.md", X, "c.txt");
    m.wrote(side::platform, "c.txt", "", randommodel::empty_md5());
    m.deleted(side::platform, "c.txt", randommodel::empty_md5());
    m.deleted_while_unreadable_here("c.txt", X);
    m.wrote(side::local, "c.txt", X, Y);
    m.moved(side::local, "c.txt", Y, "a.txt");
    m.forgot_since(0, "a power cut took back the engine's records");
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"a.txt", Y}}, {})), "");
  EXPECT_NE(joined(check(history(), {{"a.txt", X}}, {})), "") << "the user's last edit may not be lost";
  EXPECT_NE(joined(check(history(), {}, {}, {X})), "") << "the user's last edit may not be lost";
}

// The engine's first synchronisation sets the user's unsent edit of a file aside and brings the
// platform's version back; the user moves that version over another file, where the engine sets
// it aside again, and deletes that copy; meanwhile the platform moved the file. The platform's
// file at its new place is the file itself, not the deleted copy come back (soak seed 1799500031).
TEST(RandomModel, a_deleted_conflict_copy_of_an_older_content_leaves_that_content_to_the_file_the_platform_moved) {
  const std::string set_aside = "a Conflit 18.12.2026 04.23.33.txt";
  const std::string copy = "notes Conflit 18.12.2026 04.23.59.md";
  const auto history = [&] {
    model m;
    m.wrote(side::local, "a.txt", "", X);
    m.wrote(side::platform, "notes.md", "", Z);
    const auto since = m.now();
    m.wrote(side::local, "a.txt", X, Y);
    m.forgot_since(since, "the engine lost its feed position");
    m.deleted(side::local, "notes.md", Z);
    m.moved(side::local, "a.txt", X, "notes.md");
    m.moved(side::platform, "a.txt", X, "c.txt");
    m.deleted(side::local, copy, X);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"c.txt", X}, {set_aside, Y}}, {})), "");
  EXPECT_NE(joined(check(history(), {{"c.txt", X}, {set_aside, Y}, {copy, X}}, {})), "")
      << "the deleted copy may not come back";
  EXPECT_NE(joined(check(history(), {{"c.txt", X}}, {})), "") << "the user's edit may not be lost";
}

// The user moves a folder the platform shares read-only and writes into it at its new place: the
// platform refuses the move and the engine puts the folder back with the new file, or the rights
// come back first and the move goes through.
TEST(RandomModel, a_refused_move_of_a_read_only_share_may_be_put_back_with_what_the_user_added) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "C");
    m.wrote(side::platform, "C/c.txt", "", X);
    m.moved_folder(side::local, "C", "a", {{"C/c.txt", X}});
    m.folder_move_refused("C", "a");
    m.wrote(side::local, "a/a.txt", "", Y);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"C/c.txt", X}, {"C/a.txt", Y}}, {"C"})), "");
  EXPECT_EQ(joined(check(history(), {{"a/c.txt", X}, {"a/a.txt", Y}}, {"a"})), "");
  EXPECT_NE(joined(check(history(), {{"C/c.txt", X}}, {"C"})), "") << "the user's new file may not be lost";
  EXPECT_NE(joined(check(history(), {{"C/c.txt", X}, {"C/a.txt", Y}, {"a/a.txt", Y}}, {"C", "a"})), "")
      << "nor kept twice";
}

// The platform writes a file into the folder whose refused move the engine is to put back: the
// rights may come back before the engine handles that move, which then goes through and carries
// the platform's file along.
TEST(RandomModel, a_platform_file_in_a_read_only_share_whose_move_was_refused_may_follow_the_move) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "C");
    m.wrote(side::platform, "C/c.txt", "", X);
    m.moved_folder(side::local, "C", "a", {{"C/c.txt", X}});
    m.folder_move_refused("C", "a");
    m.wrote(side::platform, "C/p.txt", "", Y);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"C/c.txt", X}, {"C/p.txt", Y}}, {"C"})), "");
  EXPECT_EQ(joined(check(history(), {{"a/c.txt", X}, {"a/p.txt", Y}}, {"a"})), "");
  EXPECT_NE(joined(check(history(), {{"a/c.txt", X}}, {"a"})), "") << "the platform's new file may not be lost";
  EXPECT_NE(joined(check(history(), {{"a/c.txt", X}, {"a/p.txt", Y}, {"C/p.txt", Y}}, {"C", "a"})), "")
      << "nor kept twice";
}

// The user renames a folder, and the platform shares it read-only before that rename reaches it:
// the platform refuses the rename and the engine puts the folder back; the rename may also go
// through first.
TEST(RandomModel, a_share_made_read_only_before_the_users_rename_reaches_it_may_put_the_folder_back) {
  const auto history = [] {
    model m;
    m.made_folder(side::local, "B");
    m.wrote(side::local, "B/f.txt", "", X);
    m.moved_folder(side::local, "B", "b", {{"B/f.txt", X}});
    EXPECT_EQ(m.shared_read_only_before_move("B").size(), 1u);
    EXPECT_TRUE(m.shared_read_only_before_move("a").empty());
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"B/f.txt", X}}, {"B"})), "");
  EXPECT_EQ(joined(check(history(), {{"b/f.txt", X}}, {"b"})), "");
  EXPECT_NE(joined(check(history(), {}, {})), "") << "the file may not be lost";
  EXPECT_NE(joined(check(history(), {{"B/f.txt", X}, {"b/f.txt", X}}, {"B", "b"})), "") << "nor kept twice";
}

// The user deletes a folder the platform shares read-only, then writes a file of its name: the
// platform refuses the deletion, the engine brings the folder back and sets the file aside.
TEST(RandomModel, a_refused_deletion_of_a_read_only_share_may_bring_it_back_beside_a_file_of_its_name) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "a");
    m.wrote(side::platform, "a/f.txt", "", X);
    const auto since = m.now();
    m.deleted_folder(side::local, "a", {{"a/f.txt", X}});
    m.folder_deletion_refused("a", since);
    m.wrote(side::local, "a", "", Y);
    return m;
  };
  const std::string copy = "a Conflit 17.12.2026 13.03.39";
  EXPECT_EQ(joined(check(history(), {{"a/f.txt", X}, {copy, Y}}, {"a"})), "");
  EXPECT_EQ(joined(check(history(), {{"a", Y}}, {})), "");
  EXPECT_NE(joined(check(history(), {{"a/f.txt", X}}, {"a"})), "") << "the user's file may not be lost";
}

// The user copies a folder the platform shares read-only (the copy takes its marker along) and
// deletes the original before the engine handled the copy: the engine may take the two for a
// move of the original, which the platform refuses, and put the folder back at the original's
// place, the copy's files with it.
TEST(RandomModel, a_copy_of_a_read_only_share_whose_original_the_user_deleted_may_be_put_back_in_its_place) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "S");
    m.wrote(side::platform, "S/f.txt", "", X);
    m.made_folder(side::local, "T");
    m.copied(side::local, "T/f.txt", X, true);
    m.copied_folder("S", "T");
    const auto since = m.now();
    m.deleted_folder(side::local, "S", {{"S/f.txt", X}});
    m.folder_deletion_refused("S", since);
    return m;
  };
  // The platform still holds the share's file.
  const auto after = [&](const std::vector<occurrence>& current, const std::set<std::string>& folders) {
    return joined(history().check(current, folders, {}, {}, {X}));
  };
  EXPECT_EQ(after({{"S/f.txt", X}, {"T/f.txt", X}}, {"S", "T"}), "");
  EXPECT_EQ(after({{"S/f.txt", X}}, {"S"}), "");
  EXPECT_NE(joined(check(history(), {}, {})), "") << "the share's content may not be lost";
}

// The user renames a folder twice and deletes it, none of it sent before a kill; the platform
// then shares the folder read-only under its first name and moves it: the platform refuses the
// deletion and the engine brings the folder back where the platform now holds it.
TEST(RandomModel, a_refused_deletion_of_a_folder_renamed_here_unsent_brings_it_back_where_the_platform_holds_it) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "C");
    m.wrote(side::platform, "C/f.txt", "", X);
    m.moved_folder(side::local, "C", "old", {{"C/f.txt", X}});
    m.moved_folder(side::local, "old", "dossier", {{"old/f.txt", X}});
    const auto since = m.now();
    m.deleted_folder(side::local, "dossier", {{"dossier/f.txt", X}});
    m.folder_deletion_refused("dossier", since, "C");
    m.moved_folder(side::platform, "C", "A", {{"C/f.txt", X}});
    m.folder_deletion_refused("dossier", since, "A");
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"A/f.txt", X}}, {"A"})), "");
  EXPECT_NE(joined(check(history(), {{"B/f.txt", X}}, {"B"})), "") << "nor anywhere else";
  EXPECT_NE(joined(check(history(), {{"A/f.txt", X}, {"C/f.txt", X}}, {"A", "C"})), "") << "nor twice";
}

// The user moves a folder into another and deletes that one, the engine killed before; the
// platform then shares the moved folder read-only, before the deletion reaches it: the platform
// refuses the deletion of its folder (still at its old place) and the engine brings it back there
// with the platform's files (soak seed 1803100014).
TEST(RandomModel, a_folder_moved_into_one_deleted_here_may_come_back_when_the_platform_shares_it_read_only) {
  const auto history = [](bool deleted) {
    model m;
    m.made_folder(side::local, "F");
    m.wrote(side::local, "F/inside.txt", "", X);
    m.wrote(side::platform, "F/p.txt", "", Y);
    m.made_folder(side::platform, "C");
    m.forgot_since(0, "the engine was killed during its work");
    m.moved_folder(side::local, "F", "C/old", {{"F/inside.txt", X}, {"F/p.txt", Y}});
    if (deleted) m.deleted_folder(side::local, "C", {{"C/old/inside.txt", X}, {"C/old/p.txt", Y}});
    if (!deleted) m.wrote(side::local, "C/old/new.txt", "", Z);
    EXPECT_EQ(m.shared_read_only_before_move("F").size(), 1u);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"F/inside.txt", X}, {"F/p.txt", Y}}, {"F"})), "");
  EXPECT_EQ(joined(check(history(true), {}, {})), "");
  EXPECT_NE(joined(check(history(true), {{"G/inside.txt", X}}, {"G"})), "") << "nor anywhere else";
  EXPECT_NE(joined(check(history(false), {{"F/inside.txt", X}, {"F/p.txt", Y}}, {"F"})), "")
      << "a file the user put in it, not deleted, may not be lost";
}

// The user renames a file in a folder the platform shares read-only: the platform may refuse the
// new name, and the file stays (or comes back) under its old one.
TEST(RandomModel, a_file_moved_in_a_read_only_share_may_stay_at_its_old_place) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "B");
    m.wrote(side::platform, "B/f.txt", "", X);
    m.moved(side::local, "B/f.txt", X, "B/a.txt");
    m.file_move_refused("B/f.txt", "B/a.txt");
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"B/f.txt", X}}, {"B"})), "");
  EXPECT_EQ(joined(check(history(), {{"B/a.txt", X}}, {"B"})), "");
  EXPECT_NE(joined(check(history(), {}, {"B"})), "") << "the file may not be lost";
  EXPECT_NE(joined(check(history(), {{"B/f.txt", X}, {"B/a.txt", X}}, {"B"})), "") << "nor kept twice";
}

// The other account renames an empty file while the user writes into it at its old name: the
// engine knows one file, and the user's content follows the rename.
TEST(RandomModel, a_write_into_an_empty_file_the_platform_renamed_unseen_follows_the_rename) {
  const std::string& empty = randommodel::empty_md5();
  const auto history = [&] {
    model m;
    m.wrote(side::local, "empty1", "", empty);
    m.moved(side::platform, "empty1", empty, "notes.md");
    m.wrote(side::local, "empty1", empty, X);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"notes.md", X}}, {})), "");
  EXPECT_EQ(joined(check(history(), {{"empty1", X}}, {})), "");
  EXPECT_NE(joined(check(history(), {}, {})), "") << "the user's content may not be lost";
}

// The other account edits a file the user renames or moves (a case-only rename among them) before
// the user saw the edit: the move goes up as a new file and the deletion of the old name, which
// takes that edit to the platform's bin; or the edit comes down first and is moved.
TEST(RandomModel, a_move_here_may_take_an_unseen_platform_edit_to_the_bin) {
  for (const std::string to : {"Hard.txt", "x;y %/e"}) {
    SCOPED_TRACE(to);
    const auto history = [&] {
      model m;
      m.wrote(side::local, "hard.txt", "", X);
      m.wrote(side::platform, "hard.txt", X, Y);
      m.moved(side::local, "hard.txt", X, to);
      return m;
    };
    EXPECT_EQ(joined(check(history(), {{to, X}}, {})), "");
    EXPECT_EQ(joined(check(history(), {{to, Y}}, {})), "");
    EXPECT_NE(joined(check(history(), {{to, X}, {"hard.txt", X}}, {})), "") << "one content at two places";
  }
}

// The platform moves the engine's conflict copy away while the user saves it here through a
// temporary file: the engine may take the save as an edit of the copy, which follows the move
// and replaces the copy's content; or the move came first, and the save is a new file.
TEST(RandomModel, a_save_of_a_conflict_copy_the_platform_moved_unseen_may_follow_the_move) {
  const std::string copy = "a Conflit 17.12.2026 13.10.03.txt";
  const auto history = [&] {
    model m;
    m.wrote(side::local, "a.txt", "", X);
    m.wrote(side::platform, "a.txt", X, Y);
    m.moved(side::platform, copy, X, "c.txt");
    m.wrote(side::local, copy, X, Z);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"a.txt", Y}, {"c.txt", Z}}, {})), "");
  EXPECT_EQ(joined(check(history(), {{"a.txt", Y}, {"c.txt", X}, {copy, Z}}, {})), "");
  EXPECT_NE(joined(check(history(), {{"a.txt", Y}, {"c.txt", X}}, {})), "") << "the user's save may not be lost";
}

// The user deletes a folder (paused, a platform file in it unseen); the other account renames the
// folder and makes a folder in it before the deletion goes up: the engine's deletion of the
// platform's folder, still under its parent, takes the new folder along to the bin; or the
// platform's folder stays with it.
TEST(RandomModel, a_folder_the_platform_renames_while_its_local_deletion_is_on_its_way_may_go_with_what_it_gained) {
  const auto history = [] {
    model m;
    m.made_folder(side::local, "B");
    m.wrote(side::local, "B/a.txt", "", X);
    m.wrote(side::platform, "B/b.txt", "", Y);
    m.deleted_folder(side::local, "B", {{"B/a.txt", X}});
    m.moved_folder(side::platform, "B", "D ", {{"B/a.txt", X}, {"B/b.txt", Y}});
    m.made_folder(side::platform, "D /C");
    m.made_folder(side::platform, "E");
    return m;
  };
  EXPECT_EQ(joined(check(history(), {}, {"E"})), "");
  EXPECT_EQ(joined(check(history(), {{"D /b.txt", Y}}, {"D ", "D /C", "E"})), "");
  EXPECT_NE(joined(check(history(), {}, {})), "") << "a platform folder outside it may not go";
}

// A hard link here gives a second file the content of the first. The platform moves the link's
// folder and the user moves it elsewhere unseen: the file the user saw in the folder is the link,
// not the first file of that content, and it may follow the user's move.
TEST(RandomModel, a_hard_link_in_a_folder_both_sides_moved_is_the_file_that_follows_the_users_move) {
  const auto history = [] {
    model m;
    m.wrote(side::platform, "caf\xc3\xa9.txt", "", X);
    m.made_folder(side::platform, "old");
    m.copied(side::local, "old/hard.txt", X);
    m.moved_folder(side::platform, "old", "A", {{"old/hard.txt", X}});
    m.moved_folder(side::local, "old", "B", {{"old/hard.txt", X}});
    m.deleted(side::local, "caf\xc3\xa9.txt", X);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"B/hard.txt", X}}, {"B"})), "");
  EXPECT_EQ(joined(check(history(), {{"A/hard.txt", X}}, {"A"})), "");
  EXPECT_NE(joined(check(history(), {}, {"B"})), "") << "the link's content may not be lost";
}

// The user renames a read-only share, changing only the case, and a power cut takes the engine's
// record of it: the new name stays here alone, beside the platform's folder; only then.
TEST(RandomModel, a_refused_case_rename_of_a_share_the_engine_forgot_stays_here_beside_the_platforms) {
  const std::map<std::string, std::string> renamed = {{"b", "B"}};
  struct row {
    std::set<std::string> disk, platform, apart;
    const char* what;
  };
  const std::vector<row> rows = {
      {{"B", "b", "b/c.txt"}, {"B"}, {"b"}, "the platform's folder came down again beside the user's"},
      {{"b", "b/c.txt"}, {"B"}, {"b"}, "the platform's folder not down yet"},
      {{"B", "B/c.txt"}, {"B"}, {}, "put back"},
      {{"b"}, {"b"}, {}, "the rights came back first: renamed"},
      {{"b"}, {}, {}, "the platform's folder is gone: nothing refuses the name"},
  };
  for (const row& r : rows) EXPECT_EQ(randommodel::refused_case_twins(renamed, r.disk, r.platform), r.apart) << r.what;
}

// The other account renames a file only in case, while the user's rewrite of it is on its way,
// and deletes it; the engine sends the user's file again at its name here, the user empties it,
// and the other account (the same account's other device) renames that file. The emptied file
// follows the rename.
TEST(RandomModel, an_emptied_file_resent_after_an_unseen_platform_rename_and_deletion_follows_its_next_rename) {
  const std::string& empty = randommodel::empty_md5();
  const auto history = [&] {
    model m;
    m.wrote(side::local, "trailing.", "", X);
    m.wrote(side::local, "trailing.", X, Y);
    m.moved(side::platform, "trailing.", X, "Trailing.");
    m.deleted(side::platform, "Trailing.", X);
    m.wrote(side::local, "trailing.", Y, empty);
    m.moved(side::platform, "trailing.", empty, "caf\xc3\xa9.txt");
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"caf\xc3\xa9.txt", empty}}, {})), "");
  EXPECT_NE(joined(check(history(), {{"caf\xc3\xa9.txt", empty}, {"other.txt", empty}}, {})), "")
      << "nor an empty file nobody wrote there";
}

// The user appends to an empty file while the engine brings the platform's empty version down:
// the append goes to a conflict copy, which the other account then moves over the file and on
// to another name; the user edits it there and deletes it. The moved file is the copy, which
// carries the append; the user's later edit and deletion of it supersede that append.
TEST(RandomModel, a_conflict_copy_moved_over_its_original_is_the_copy_for_later_moves) {
  const std::string E = randommodel::empty_md5();
  const std::string copy = "empty0 Conflit 17.12.2026 17.09.02";
  const auto history = [&](bool edited_and_deleted) {
    model m;
    m.wrote(side::local, "empty0", "", E);
    m.wrote(side::local, "empty0", E, X);
    m.deleted(side::platform, "empty0", E);
    m.moved(side::platform, copy, X, "empty0");
    m.moved(side::platform, "empty0", X, "caf\xc3\xa9.txt");
    m.restored("empty0", E);
    if (edited_and_deleted) {
      m.wrote(side::local, "caf\xc3\xa9.txt", X, Y);
      m.deleted(side::local, "caf\xc3\xa9.txt", Y);
    }
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"empty0", E}}, {})), "");
  EXPECT_EQ(joined(check(history(false), {{"empty0", E}, {"caf\xc3\xa9.txt", X}}, {})), "");
  EXPECT_NE(joined(check(history(false), {{"empty0", E}}, {})), "") << "the append may not be lost";
}

// An empty platform file the user saved with a content and moved away, the engine killed since
// (so it may still be found at its old name); the other account brings the empty file back from
// its bin at the old name: the empty file there is the restored one, expected exactly there.
TEST(RandomModel, an_empty_file_restored_where_a_moved_file_may_still_be_is_the_restored_one) {
  const std::string E = randommodel::empty_md5();
  const auto history = [&] {
    model m;
    m.wrote(side::platform, "b.txt", "", E);
    m.wrote(side::local, "b.txt", E, X);
    const auto since = m.now();
    m.moved(side::local, "b.txt", X, "c.txt");
    m.forgot_since(since, "the engine was killed during its work");
    m.restored("b.txt", E);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"b.txt", E}, {"c.txt", X}}, {})), "");
  EXPECT_NE(joined(check(history(), {{"c.txt", X}}, {})), "") << "the restored file may not be missing";
}

// The user links a platform file into a folder, which the other account renames before the link
// reaches it; the user then moves the folder (as the user still sees it) and deletes the linked
// file: the link is the file the user saw in the folder, and it follows the user's move.
TEST(RandomModel, a_link_in_a_folder_both_sides_moved_follows_the_users_move) {
  const auto history = [] {
    model m;
    m.wrote(side::platform, "b.txt", "", X);
    m.made_folder(side::platform, "old");
    m.copied(side::local, "old/hard-b.txt", X);
    m.moved_folder(side::platform, "old", "A", {});
    m.moved_folder(side::local, "old", "B", {{"old/hard-b.txt", X}});
    m.deleted(side::local, "b.txt", X);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"B/hard-b.txt", X}}, {"B"})), "");
  EXPECT_NE(joined(check(history(), {}, {"B"})), "") << "the link's content may not be lost";
}

// The user moves the other account's new file over another in its folder; the engine has sent
// the deletion of its old name, not yet its new place, when that account deletes the folder. The
// account never saw its file at the new place: the engine keeps that file here, in place or in
// the Trash, as any local change in a folder the platform deleted.
TEST(RandomModel, a_platform_file_the_user_moved_in_a_folder_the_platform_deletes_unseen_is_kept_or_trashed) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "F");
    m.wrote(side::platform, "F/p093.txt", "", Y);
    m.wrote(side::platform, "F/p210.txt", "", X);
    m.deleted(side::local, "F/p093.txt", Y);
    m.moved(side::local, "F/p210.txt", X, "F/p093.txt");
    m.deleted_folder(side::platform, "F", {{"F/p093.txt", Y}});
    return m;
  };
  EXPECT_EQ(joined(check(history(), {}, {}, {X})), "");
  EXPECT_EQ(joined(check(history(), {{"F/p093.txt", X}}, {"F"})), "");
  EXPECT_NE(joined(check(history(), {}, {})), "") << "the file may not be lost";
}

// The other account moves a folder; the user, not seeing it yet, edits a file of it at the old
// place over the content the engine brought down: the edit follows the move and supersedes that
// content, which stays among the platform's versions.
TEST(RandomModel, a_local_edit_at_the_place_a_platform_folder_move_left_supersedes_the_content_it_held) {
  model m;
  m.made_folder(side::platform, "F");
  m.wrote(side::platform, "F/p.txt", "", X);
  m.moved_folder(side::platform, "F", "A", {{"F/p.txt", X}});
  m.wrote(side::local, "F/p.txt", X, Y);
  EXPECT_EQ(joined(check(m, {{"A/p.txt", Y}}, {"A"})), "");
  EXPECT_NE(joined(check(m, {{"A/p.txt", X}}, {"A"})), "") << "the user's edit must be current";
  model raced;  // the user's write over an older content did not see the platform's edit
  raced.made_folder(side::platform, "F");
  raced.wrote(side::platform, "F/p.txt", "", Z);
  raced.wrote(side::platform, "F/p.txt", Z, X);
  raced.moved_folder(side::platform, "F", "A", {{"F/p.txt", X}});
  raced.wrote(side::local, "F/p.txt", Z, Y);
  EXPECT_NE(joined(check(raced, {{"A/p.txt", Y}}, {"A"})), "") << "the platform's unseen edit must stay";
}

// The other account moves a file into a folder the user deleted here, that deletion on its way:
// the deletion takes the folder with the file to the platform's bin, as it takes a file the
// other account writes there; a local edit the platform never saw is still kept.
TEST(RandomModel, a_platform_file_moved_into_a_folder_whose_local_deletion_is_on_its_way_may_go_to_the_bin) {
  const auto history = [](bool edited_here) {
    model m;
    m.made_folder(side::local, "C");
    m.wrote(side::platform, "a.txt", "", X);
    if (edited_here) m.wrote(side::local, "a.txt", X, Y);
    m.deleted_folder(side::local, "C", {});
    m.moved(side::platform, "a.txt", X, "C/r.txt");
    return m;
  };
  EXPECT_EQ(joined(check(history(false), {}, {})), "");
  EXPECT_EQ(joined(check(history(false), {{"C/r.txt", X}}, {"C"})), "");
  EXPECT_EQ(joined(check(history(true), {}, {}, {Y})), "");
  EXPECT_NE(joined(check(history(true), {}, {})), "") << "the user's edit may not be lost";
}

// The user renames a folder and then deletes it under its new name, neither yet on the platform;
// the other account writes a file into it, or moves one there, at its old name: the deletion
// takes the folder with that file to the platform's bin, as when the user deleted it unrenamed.
TEST(RandomModel, a_platform_file_in_a_folder_the_user_renamed_then_deleted_may_go_to_the_bin) {
  for (const bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "moved there" : "written there");
    const auto history = [moved] {
      model m;
      m.made_folder(side::platform, "B");
      m.wrote(side::platform, "b.txt", "", X);
      m.moved_folder(side::local, "B", "C", {});
      m.deleted_folder(side::local, "C", {});
      if (moved)
        m.moved(side::platform, "b.txt", X, "B/d.doc");
      else
        m.wrote(side::platform, "B/d.doc", "", Y);
      return m;
    };
    const std::string content = moved ? X : Y;
    const std::vector<occurrence> rest = moved ? std::vector<occurrence>{} : std::vector<occurrence>{{"b.txt", X}};
    const auto with = [&](std::vector<occurrence> files) {
      files.insert(files.end(), rest.begin(), rest.end());
      return files;
    };
    EXPECT_EQ(joined(check(history(), with({}), {})), "");
    EXPECT_EQ(joined(check(history(), with({{"C/d.doc", content}}), {"C"})), "");
    EXPECT_NE(joined(check(history(), with({{"d.doc", content}}), {})), "") << "nor anywhere else";
  }
}

// The other account moves a folder; the user, not seeing it yet, makes a file in it at the old
// place and renames it there: the engine's move of the folder here takes the file along.
TEST(RandomModel, a_file_made_here_in_a_folder_the_platform_moved_unseen_follows_the_move) {
  const auto history = [](bool renamed) {
    model m;
    m.made_folder(side::platform, "F");
    m.moved_folder(side::platform, "F", "A", {});
    m.wrote(side::local, "F/e", "", X);
    if (renamed) m.moved(side::local, "F/e", X, "F/c.txt");
    return m;
  };
  EXPECT_EQ(joined(check(history(false), {{"A/e", X}}, {"A"})), "");
  EXPECT_EQ(joined(check(history(true), {{"A/c.txt", X}}, {"A"})), "");
  EXPECT_NE(joined(check(history(true), {{"B/c.txt", X}}, {"A", "B"})), "") << "nothing took it elsewhere";
  EXPECT_NE(joined(check(history(true), {}, {"A"})), "") << "the new file may not be lost";
}

// The user renames a file while the other account edits it at the old name; the rename's
// deletion of the old name takes that edit to the bin, and the other account restores it there:
// the restored file, a file of its own, carries the edit from then on, which a later platform
// change of it may replace.
TEST(RandomModel, a_platform_edit_restored_beside_the_renamed_file_is_carried_by_the_restored_one) {
  const std::string W = "44444444444444444444444444444444";
  const auto history = [&](bool replaced) {
    model m;
    const auto since = m.now();
    m.wrote(side::local, "c.txt", "", X);
    m.forgot_since(since, "the engine lost its feed position");
    m.wrote(side::platform, "c.txt", X, Y);
    m.moved(side::local, "c.txt", X, "l.txt");  // the disk still held X: unseen
    m.wrote(side::platform, "c.txt", Y, Z);
    m.restored("c.txt", Z);
    if (replaced) m.wrote(side::platform, "c.txt", Z, W);
    return m;
  };
  EXPECT_EQ(joined(check(history(false), {{"l.txt", X}, {"c.txt", Z}}, {})), "");
  EXPECT_EQ(joined(check(history(true), {{"l.txt", X}, {"c.txt", W}}, {})), "");
  EXPECT_NE(joined(check(history(false), {{"l.txt", X}}, {})), "") << "the restored edit may not be lost";
}

// The other account renames a file; the user renames it here to the same name, unseen, and
// writes a new file at the old name; a kill takes the engine's record of the user's rename: from
// its older records the engine takes the new file for the renamed one, carries it along with the
// platform's rename and sets its content aside beside the platform's file.
TEST(RandomModel, a_new_file_at_the_place_a_file_left_may_be_taken_for_it_once_the_engine_lost_that_move) {
  const std::string copy = "n Conflit 17.12.2026 22.06.39.md", second = "n Conflit 17.12.2026 22.06.39 (2).md";
  const auto history = [](bool forgot) {
    model m;
    m.wrote(side::platform, "e", "", X);
    m.moved(side::platform, "e", X, "n.md");
    const auto since = m.now();
    m.moved(side::local, "e", X, "n.md");
    m.wrote(side::local, "e", "", Y);
    if (forgot) m.forgot_since(since, "the engine was killed during its work");
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"n.md", X}, {copy, X}, {second, Y}}, {})), "");
  EXPECT_NE(joined(check(history(true), {{"n.md", X}}, {})), "") << "the new file may not be lost";
  EXPECT_NE(joined(check(history(false), {{"n.md", X}, {second, Y}}, {})), "") << "a recorded move leaves it in place";
}

// The platform deletes a file the user edits; the engine sends the user's edit again as a new
// file. The user then deletes the folder with that edit in it: the edit goes with the user's own
// deletion, but one the user never saw there may not.
TEST(RandomModel, an_edit_kept_from_a_platform_deletion_goes_with_the_folder_the_user_deletes) {
  const auto history = [](const std::map<std::string, std::string>& seen) {
    model m;
    m.made_folder(side::platform, "A");
    m.wrote(side::platform, "A/p000.txt", "", X);
    m.wrote(side::local, "A/p000.txt", X, Y);
    m.deleted(side::platform, "A/p000.txt", X);
    m.deleted_folder(side::local, "A", seen);
    m.forgot_since(0, "the engine lost its feed position");
    return m;
  };
  EXPECT_EQ(joined(check(history({{"A/p000.txt", Y}}), {}, {})), "");
  EXPECT_NE(joined(check(history({}), {}, {})), "") << "an edit the user did not delete may not be lost";
}

// The user renames a folder and back; before the second rename reaches the platform, the
// platform writes a file of it at the folder's middle name over the user's content, which it
// had: the rename carries the platform's write along, and the user's content is an old version.
TEST(RandomModel, a_platform_write_over_the_users_content_follows_the_users_folder_renames) {
  const auto history = [] {
    model m;
    m.made_folder(side::local, "A");
    m.made_folder(side::local, "A/A");
    m.wrote(side::local, "A/A/f099.txt", "", X);
    m.forgot_since(0, "a power cut took back the engine's records since its last clean stop");
    m.moved_folder(side::local, "A", "a", {{"A/A/f099.txt", X}});
    m.forgot_since(0, "the engine was killed during its work");
    m.moved_folder(side::local, "a", "A", {{"a/A/f099.txt", X}});
    m.wrote(side::platform, "a/A/f099.txt", X, Y);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"A/A/f099.txt", Y}}, {"A", "A/A"})), "");
  EXPECT_NE(joined(check(history(), {{"A/A/f099.txt", X}}, {"A", "A/A"})), "") << "the platform's write may not be lost";
}

// The engine sets an emptied file aside as an empty conflict copy, which the platform then
// renames: an empty file is followed by its place, and the renamed copy is that file.
TEST(RandomModel, an_empty_conflict_copy_the_platform_renames_is_followed_to_its_new_name) {
  model m;
  m.wrote(side::platform, "notes.md", "", X);
  m.wrote(side::platform, "notes.md", X, Y);
  m.wrote(side::local, "notes.md", X, randommodel::empty_md5());
  m.moved(side::platform, "notes Conflit 17.12.2026 21.50.00.md", randommodel::empty_md5(),
          "Notes Conflit 17.12.2026 21.50.00.md");
  EXPECT_EQ(joined(check(m, {{"notes.md", Y}, {"Notes Conflit 17.12.2026 21.50.00.md", randommodel::empty_md5()}}, {})),
            "");
}

// The user deletes a file while the engine is stopped with its feed position lost: starting
// again as a first synchronisation, the engine brings the platform's file back, and a folder
// rename on the platform takes it along. Without the lost records the deletion wins.
TEST(RandomModel, a_file_the_engine_brings_back_after_losing_its_records_follows_the_platforms_folder_rename) {
  const auto history = [](bool records_lost) {
    model m;
    m.made_folder(side::platform, "F");
    m.made_folder(side::local, "F/b");
    m.wrote(side::local, "F/b/r.txt", "", X);
    const auto since = m.now();
    m.moved(side::local, "F/b/r.txt", X, "F/b/R.txt");
    m.deleted(side::local, "F/b/R.txt", X);
    if (records_lost) m.forgot_since(since, "the engine lost its feed position");
    m.moved_folder(side::platform, "F/b", "F/c", {{"F/b/R.txt", X}});
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"F/c/R.txt", X}}, {"F", "F/c"})), "");
  EXPECT_EQ(joined(check(history(true), {}, {"F", "F/c"})), "");
  EXPECT_NE(joined(check(history(false), {{"F/c/R.txt", X}}, {"F", "F/c"})), "") << "a deletion the engine kept wins";
}

// Folders whose names differ only by case, grouped per parent.
TEST(RandomModel, folders_named_alike_but_for_case_are_grouped_per_parent) {
  using groups = std::vector<std::vector<std::string>>;
  EXPECT_EQ(randommodel::case_twin_folders({"a", "A", "B", "a/A", "b"}), (groups{{"a", "A"}, {"B", "b"}}));
  EXPECT_EQ(randommodel::case_twin_folders({"a", "B/a", "a/A"}), groups{});
  EXPECT_EQ(randommodel::case_twin_folders({"B/x", "b/X", "B/X"}), (groups{{"B/x", "B/X"}}));
}

}  // namespace

namespace {

// The user makes a folder C here, and writes in it before and after the other account moves a
// folder to C unseen. The engine sets the user's folder aside under its conflict name with what
// it holds there when the move comes, and the platform's folder takes C; or the user's folder
// reached the platform first and the two are one. Nothing of the user's may go.
TEST(RandomModel, a_folder_made_here_where_the_platform_moves_one_may_be_set_aside_with_its_files) {
  const std::string aside = "C Conflit 17.12.2026 19.48.55";
  const auto history = [](bool written) {
    model m;
    m.made_folder(side::platform, "A");
    m.made_folder(side::platform, "A/old");
    m.wrote(side::platform, "A/old/p.txt", "", X);
    m.made_folder(side::local, "C");
    if (written) m.wrote(side::local, "C/u.txt", "", Y);
    m.moved_folder(side::platform, "A/old", "C", {{"A/old/p.txt", X}});
    if (written) m.wrote(side::local, "C/v.txt", "", Z);
    return m;
  };
  struct row {
    bool written;
    std::vector<occurrence> current;
    std::set<std::string> folders;
    bool fine;
    const char* what;
  };
  const std::vector<row> rows = {
      {false, {{"C/p.txt", X}}, {"A", "C", aside}, true, "the empty folder set aside"},
      {false, {{"C/p.txt", X}}, {"A", "C"}, true, "one folder"},
      {true, {{"C/p.txt", X}, {aside + "/u.txt", Y}, {aside + "/v.txt", Z}}, {"A", "C", aside}, true, "set aside with its files"},
      {true, {{"C/p.txt", X}, {aside + "/u.txt", Y}, {"C/v.txt", Z}}, {"A", "C", aside}, true, "the later write after the move"},
      {true, {{"C/p.txt", X}, {"C/u.txt", Y}, {"C/v.txt", Z}}, {"A", "C"}, true, "one folder with all"},
      {true, {{"C/p.txt", X}, {"C/v.txt", Z}}, {"A", "C", aside}, false, "the user's file lost"},
      {false, {{"C/p.txt", X}}, {"A", "C", "A Conflit 17.12.2026 19.48.55"}, false, "a conflict copy of a folder nobody raced"},
  };
  for (const row& r : rows)
    EXPECT_EQ(joined(check(history(r.written), r.current, r.folders)).empty(), r.fine) << r.what;
}

// A conflict copy's name keeps its original stem whatever it holds, a line break too (soak
// seed 1798000051: "line\nbreak Conflit ….txt" was reported as named otherwise).
TEST(RandomModel, a_conflict_copy_name_is_told_whatever_its_stem_holds) {
  struct row {
    std::string name;
    bool copy;
  };
  const std::vector<row> rows = {
      {"b Conflit 17.12.2026 01.02.03.txt", true},
      {"line\nbreak Conflit 17.12.2026 23.36.47.txt", true},
      {"a\nb\n Conflit 17.12.2026 23.36.47 (2).tar.gz", true},
      {"C Conflit 17.12.2026 19.48.55", true},
      {"b Conflit 17.12.2026 01.02.txt", false},
      {"Conflit 17.12.2026 01.02.03.txt", false},
      {"line\nbreak Conflit.txt", false},
  };
  for (const row& r : rows) EXPECT_EQ(randommodel::is_conflict_copy_name(r.name), r.copy) << r.name;
}

}  // namespace

namespace {

// The user replaces a file by a folder of its name before the other account's new version of it
// came down: the deletion of what the user had there takes that version to the platform's bin,
// whether the user's copy was empty or not.
TEST(RandomModel, a_file_deleted_here_before_a_platform_version_came_down_may_take_it_to_the_bin) {
  for (const std::string& mine : {randommodel::empty_md5(), Y}) {
    const auto history = [&](bool replaced) {
      model m;
      m.wrote(side::local, "d.doc", "", mine);
      m.wrote(side::platform, "d.doc", mine, X);
      if (replaced) {
        m.deleted(side::local, "d.doc", mine);
        m.made_folder(side::local, "d.doc");
      }
      return m;
    };
    EXPECT_EQ(joined(check(history(true), {}, {"d.doc"})), "") << mine;
    EXPECT_NE(joined(check(history(false), {}, {})), "") << mine << ": the platform's version may not go unasked";
  }
}

}  // namespace

namespace {

// The user appends to an empty file whose append cannot go up (the quota is full); the other
// account renames the empty file by its case and writes it anew; the user rewrites and deletes
// what came down. The append is set aside as a conflict copy at the new name.
TEST(RandomModel, an_empty_file_the_platform_renames_after_a_write_here_keeps_that_write) {
  const std::string E = randommodel::empty_md5();
  const std::string copy = "Trailing  Conflit 17.12.2026 23.46.57";
  const auto history = [&] {
    model m;
    m.wrote(side::local, "trailing ", "", E);
    m.wrote(side::local, "trailing ", E, X);
    m.moved(side::platform, "trailing ", E, "Trailing ");
    m.wrote(side::platform, "Trailing ", E, Y);
    m.wrote(side::local, "Trailing ", Y, Z);
    m.deleted(side::local, "Trailing ", Z);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{copy, X}}, {})), "");
  EXPECT_NE(joined(check(history(), {}, {})), "") << "the append may not be lost";
}

// A power cut takes back the engine's records of a conflict copy it made and sent; while it is
// down the other account moves that copy into a folder. At its start the engine knows neither:
// it may keep the copy here as a new file beside the one it brings down.
TEST(RandomModel, a_platform_move_while_the_engine_is_down_after_a_power_cut_may_leave_the_file_at_both_places) {
  const std::string copy = "d Conflit 18.12.2026 01.59.01.doc";
  const auto history = [&] {
    model m;
    m.wrote(side::platform, "d.doc", "", X);
    const auto clean_stop = m.now();
    m.wrote(side::local, "d.doc", X, Y);
    m.wrote(side::platform, "d.doc", X, Z);
    m.lost_records(clean_stop, "a power cut");
    m.made_folder(side::platform, "old");
    m.moved(side::platform, copy, Y, "old/" + copy);
    m.started(true);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"d.doc", Z}, {copy, Y}, {"old/" + copy, Y}}, {"old"})), "");
  EXPECT_EQ(joined(check(history(), {{"d.doc", Z}, {"old/" + copy, Y}}, {"old"})), "");
  EXPECT_NE(joined(check(history(), {{"d.doc", Z}}, {"old"})), "") << "the user's edit may not be lost";
}

// The engine lost its feed position and began a first synchronisation, which it could not end
// (its uploads refused); the other account moves a folder; the next start finds the first
// synchronisation not over and runs it again from nothing, by path: the folder may be at both
// places.
TEST(RandomModel, a_first_synchronisation_run_again_may_leave_a_folder_the_platform_moved_at_both_places) {
  const auto history = [](bool over) {
    model m;
    m.made_folder(side::local, "D  copy");
    m.wrote(side::local, "D  copy/e", "", X);
    const auto idle = m.now();
    m.lost_records(idle, "the engine lost its feed position", true);
    m.started(true);
    m.moved_folder(side::platform, "D  copy", "A", {{"D  copy/e", X}});
    m.started(over);
    return m;
  };
  EXPECT_EQ(joined(check(history(false), {{"A/e", X}, {"D  copy/e", X}}, {"A", "D  copy"})), "");
  EXPECT_EQ(joined(check(history(false), {{"A/e", X}}, {"A"})), "");
  EXPECT_NE(joined(check(history(false), {}, {})), "") << "the file may not be lost";
  EXPECT_NE(joined(check(history(true), {{"A/e", X}, {"D  copy/e", X}}, {"A", "D  copy"})), "")
      << "a first synchronisation that ended follows the move";
}

// The other account deletes a folder; the user, unseen, renames it, and the engine sends it
// again with its files, one of which the other account then edits there; then it moves the
// folder's parent: the file, allowed at the renamed folder, moves along with that parent.
TEST(RandomModel, a_file_allowed_in_a_folder_the_platform_then_moves_is_allowed_where_the_move_takes_it) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "o");
    m.made_folder(side::platform, "o/B");
    m.wrote(side::platform, "o/B/p.txt", "", X);
    m.deleted_folder(side::platform, "o/B", {{"o/B/p.txt", X}});
    m.moved_folder(side::local, "o/B", "o/o", {{"o/B/p.txt", X}});
    m.wrote(side::platform, "o/o/p.txt", X, Y);
    m.moved_folder(side::platform, "o", "B", {{"o/o/p.txt", Y}});
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"B/o/p.txt", Y}}, {"B", "B/o"})), "");
  EXPECT_NE(joined(check(history(), {{"o/o/p.txt", Y}, {"B/o/p.txt", Y}}, {"B", "B/o", "o", "o/o"})), "")
      << "not at both places";
}

// The user writes into a conflict copy in a folder the other account moved, that move not yet
// here: the engine's move of the folder here takes the copy along (it may set it aside again).
TEST(RandomModel, a_conflict_copy_written_here_in_a_folder_the_platform_moved_unseen_follows_the_move) {
  const std::string copy = "d Conflit 18.12.2026 00.24.58.doc";
  const auto history = [&] {
    model m;
    m.made_folder(side::platform, "o");
    m.wrote(side::platform, "o/d.doc", "", X);
    m.wrote(side::local, "o/d.doc", X, Y);
    m.wrote(side::platform, "o/d.doc", X, Z);
    m.moved_folder(side::platform, "o", "B", {{"o/d.doc", Z}, {"o/" + copy, Y}});
    m.wrote(side::local, "o/" + copy, Y, V);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"B/d.doc", Z}, {"B/" + copy, V}}, {"B"})), "");
  EXPECT_EQ(joined(check(history(), {{"B/d.doc", Z}, {"B/d Conflit 18.12.2026 00.24.58 Conflit 18.12.2026 00.19.41.doc", V}},
                         {"B"})),
            "");
  EXPECT_NE(joined(check(history(), {{"B/d.doc", Z}}, {"B"})), "") << "the user's edit may not be lost";
}

// The platform writes an empty file and deletes it; a power cut takes back the engine's records
// before it handled the deletion, and its start sends the file up again as a new one, which the
// other account then renames. The renamed file is the one the engine brought back.
TEST(RandomModel, an_empty_file_brought_back_after_lost_records_follows_the_platforms_rename) {
  const std::string E = randommodel::empty_md5();
  const auto history = [&] {
    model m;
    const auto clean_stop = m.now();
    m.wrote(side::platform, "c.txt", "", E);
    m.deleted(side::platform, "c.txt", E);
    m.lost_records(clean_stop, "a power cut took back the engine's records");
    m.started(true);
    m.moved(side::platform, "c.txt", E, "C.txt");
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"C.txt", E}}, {})), "");
  EXPECT_NE(joined(check(history(), {{"C.txt", E}, {"other.txt", E}}, {})), "")
      << "nor an empty file nobody wrote there";
}

// The user rewrites a file in place: truncated first, it is empty until the write, and the engine
// may read it so and send the empty content up. The platform's quota refuses what follows; the
// engine loses its feed position and its first synchronisation finds the platform's empty file
// against the user's: the empty one at the file's place, the user's edit as a conflict copy.
TEST(RandomModel, the_empty_content_a_rewrite_passed_through_may_come_back_once_the_engine_lost_its_records) {
  const std::string E = randommodel::empty_md5();
  const std::string copy = "e Conflit 18.12.2026 05.43.21";
  const auto history = [&](bool records_lost) {
    model m;
    m.wrote(side::local, "e", "", X);
    const auto idle = m.now();
    m.wrote(side::local, "e", X, Y);
    m.rewritten_in_place("e", Y);
    m.wrote(side::local, "e", Y, Z);
    if (records_lost) m.lost_records(idle, "the engine lost its feed position", true);
    m.started(true);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"e", E}, {copy, Z}}, {})), "");
  EXPECT_NE(joined(check(history(true), {{"e", E}}, {})), "") << "the user's last edit may not be lost";
  EXPECT_NE(joined(check(history(false), {{"e", E}, {copy, Z}}, {})), "") << "records kept: the last edit is current";
}

// The other account renames a folder and writes into it; the user, not seeing the rename yet (a
// file in it never came down), deletes the folder at its old name: the deletion reaches the
// platform's folder by its id at its new name and takes it to the platform's bin with what the
// other account wrote there.
TEST(RandomModel, a_folder_deleted_here_after_an_unseen_platform_rename_may_take_what_it_holds_there_to_the_bin) {
  const auto history = [] {
    model m;
    m.wrote(side::platform, "b.txt", "", Z);
    m.made_folder(side::platform, "D ");
    m.wrote(side::platform, "D /e", "", X);
    m.moved_folder(side::platform, "D ", "A", {{"D /e", X}});
    m.wrote(side::platform, "A/f", "", V);
    m.deleted_folder(side::local, "D ", {});
    m.wrote(side::platform, "A/e", X, Y);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"b.txt", Z}}, {})), "");
  EXPECT_NE(joined(check(history(), {}, {})), "") << "a platform file outside it may not go";
}

// The user moves a folder; before the move reaches the platform, the other account puts a file in
// it there, which the move carries here. The user writes a new file at that very place before
// it comes down: the download finds it in its way and sets the user's file aside.
TEST(RandomModel, a_file_made_here_where_a_platform_file_the_users_folder_move_carries_may_come_meets_it) {
  const std::string copy = "E/e Conflit 18.12.2026 10.24.57";
  model m;
  m.made_folder(side::local, "D");
  const std::set<std::string> seen_folders{"D"};
  m.moved_folder(side::local, "D", "E", {}, &seen_folders);
  m.wrote(side::platform, "D/e", "", X);
  m.wrote(side::local, "E/e", "", Y);
  EXPECT_EQ(joined(check(m, {{"E/e", X}, {copy, Y}}, {"E"})), "");
  EXPECT_EQ(joined(check(m, {{"E/e", Y}, {"E/e Conflit 18.12.2026 10.24.58", X}}, {"E"})), "");
  EXPECT_NE(joined(check(m, {{"E/e", X}}, {"E"})), "") << "the user's new file may not be lost";
}

// The user moves a folder and the other account, unaware, moves a file into it there; the user
// then deletes the folder, both changes still on their way: the deletion, sent after the move,
// takes the platform's folder with that file to the platform's bin.
TEST(RandomModel, a_platform_file_moved_into_a_folder_the_user_moved_then_deleted_may_go_to_the_bin) {
  const auto history = [](bool deleted) {
    model m;
    m.wrote(side::platform, "b.txt", "", X);
    m.made_folder(side::platform, "C");
    const std::set<std::string> seen_folders{"C"};
    m.moved_folder(side::local, "C", "A", {}, &seen_folders);
    m.moved(side::platform, "b.txt", X, "C/b.txt");
    if (deleted) m.deleted_folder(side::local, "A", {});
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {}, {})), "");
  EXPECT_EQ(joined(check(history(false), {{"A/b.txt", X}}, {"A"})), "");
  EXPECT_NE(joined(check(history(false), {}, {"A"})), "") << "the folder kept: the platform's file may not go";
}

// The platform renames a file; before that reaches here the user moves another file over the old
// name. The engine, stopped before it saw that move, finds the old name's content changed and
// takes it for an edit of the renamed file, which it carries to the new name.
TEST(RandomModel, a_file_moved_here_over_one_the_platform_renamed_unseen_may_follow_the_rename) {
  const auto history = [](bool renamed) {
    model m;
    m.wrote(side::local, "e", "", X);
    m.made_folder(side::local, "B");
    m.wrote(side::local, "B/f.txt", "", Y);
    if (renamed) m.moved(side::platform, "e", X, "l.txt");
    m.deleted(side::local, "e", X);
    m.moved(side::local, "B/f.txt", Y, "e");
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"l.txt", Y}}, {"B"})), "");
  EXPECT_EQ(joined(check(history(true), {{"e", Y}}, {"B"})), "");
  EXPECT_NE(joined(check(history(false), {{"l.txt", Y}}, {"B"})), "") << "nothing renamed: it stays where the user put it";
  EXPECT_NE(joined(check(history(true), {}, {"B"})), "") << "the moved file may not be lost";
}

// The other account deletes a file the user edits and then moves into a folder here: the engine
// keeps the user's edit and sends it as a new file in that folder, which the platform then moves.
TEST(RandomModel, an_edit_kept_over_a_platform_deletion_follows_the_platforms_move_of_its_new_folder) {
  model m;
  m.wrote(side::platform, "e", "", X);
  m.wrote(side::local, "e", X, Y);
  m.deleted(side::platform, "e", X);
  m.made_folder(side::local, "B");
  m.moved(side::local, "e", Y, "B/c.txt");
  m.moved_folder(side::platform, "B", "C", {});
  EXPECT_EQ(joined(check(m, {{"C/c.txt", Y}}, {"C"})), "");
  EXPECT_NE(joined(check(m, {{"D/c.txt", Y}}, {"C", "D"})), "") << "nothing took it elsewhere";
  EXPECT_NE(joined(check(m, {}, {"C"})), "") << "the user's edit may not be lost";
}

// The user moves a file into a folder and edits it there; the platform, not yet told of the move,
// writes it at its old name. The user then deletes the folder with the edit in it: that edit,
// deleted by the user who saw it, need not be kept, while the platform's write stays.
TEST(RandomModel, an_edit_the_user_deletes_with_its_folder_need_not_be_kept_when_the_platform_wrote_the_file_since) {
  const auto history = [](bool seen) {
    model m;
    m.made_folder(side::local, "B");
    m.wrote(side::local, "t", "", X);
    m.moved(side::local, "t", X, "B/n.md");
    m.wrote(side::local, "B/n.md", X, Y);
    m.wrote(side::platform, "t", X, Z);
    std::map<std::string, std::string> on_disk;
    if (seen) on_disk["B/n.md"] = Y;
    m.deleted_folder(side::local, "B", on_disk);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"t", Z}}, {})), "");
  EXPECT_NE(joined(check(history(false), {{"t", Z}}, {})), "") << "an edit the user never saw deleted stays";
}

// After a loss of its records the engine may keep a file at both its names; the user renames it
// and back again, and the other account writes it at the middle name. The rename back here is
// sent as a new file and the deletion of the middle name, which takes that write to the bin.
TEST(RandomModel, a_platform_write_at_the_name_a_rename_here_left_may_go_to_the_bin_after_lost_records) {
  const auto history = [](bool back) {
    model m;
    m.wrote(side::platform, "a.txt", "", X);
    const auto since = m.now();
    m.wrote(side::platform, "a.txt", X, Y);
    m.forgot_since(since, "the engine lost its feed position");
    m.moved(side::local, "a.txt", Y, "c.txt");
    if (back) m.moved(side::local, "c.txt", Y, "a.txt");
    m.wrote(side::platform, "c.txt", Y, Z);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"a.txt", Y}}, {})), "");
  EXPECT_NE(joined(check(history(false), {{"c.txt", Y}}, {})), "") << "written at its place: the write stays";
}

// The other account edits, renames and deletes a file the user sent; before the engine handles
// that, the user takes the file's rights here. Handling the deletion, the engine cannot tell
// the file unchanged: it keeps it and sends it again (set aside when the platform puts another
// file at its name), or it read it in time and took it to the Trash.
TEST(RandomModel, a_file_made_unreadable_before_its_platform_deletion_came_down_is_kept_or_trashed) {
  const std::string copy = "b Conflit 18.12.2026 07.24.59.txt";
  const auto history = [&](bool unreadable) {
    model m;
    m.wrote(side::local, "b.txt", "", X);
    m.wrote(side::platform, "b.txt", X, Y);
    m.moved(side::platform, "b.txt", Y, "B.txt");
    m.deleted(side::platform, "B.txt", Y);
    if (unreadable) m.unreadable_before_its_deletion_came("b.txt", X);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{copy, X}}, {})), "");
  EXPECT_EQ(joined(check(history(true), {{"b.txt", X}}, {})), "");
  EXPECT_EQ(joined(check(history(true), {}, {}, {X})), "");
  EXPECT_NE(joined(check(history(true), {}, {})), "") << "the user's content may not be lost";
  EXPECT_NE(joined(check(history(false), {{copy, X}}, {})), "") << "a readable file's deletion wins";
}

// The other account moves a file out of a folder the user made unreadable here, and the user
// moves the folder above both places. The engine cannot move the file: it brings it to its new
// place from the platform and, once it can read the old place, sends the file it finds there
// again. The file may be at both places; its content may not go.
TEST(RandomModel, a_file_the_platform_moves_out_of_a_folder_unreadable_here_may_stay_at_its_old_place) {
  const auto history = [](bool unreadable) {
    model m;
    m.made_folder(side::platform, "D");
    m.made_folder(side::platform, "D/E");
    m.wrote(side::platform, "D/E/p.txt", "", X);
    m.moved(side::platform, "D/E/p.txt", X, "D/p.txt");
    if (unreadable) m.moved_while_unreadable_here("D/E/p.txt", "D/p.txt");
    m.moved_folder(side::local, "D", "B", {});
    m.moved_folder(side::local, "B", "b", {});
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"b/p.txt", X}, {"b/E/p.txt", X}}, {"b", "b/E"})), "");
  EXPECT_EQ(joined(check(history(true), {{"b/p.txt", X}}, {"b", "b/E"})), "");
  EXPECT_NE(joined(check(history(true), {}, {"b", "b/E"})), "") << "the platform's content may not be lost";
  EXPECT_NE(joined(check(history(false), {{"b/p.txt", X}, {"b/E/p.txt", X}}, {"b", "b/E"})), "")
      << "a file it can read moves";
}

// The user deletes a file, then its folder; the other account brings the file back from the bin
// before the folder's deletion reaches the platform: that deletion takes it to the bin again, as
// it takes a file the platform writes there.
TEST(RandomModel, a_file_restored_into_a_folder_deleted_here_may_go_to_the_bin_with_it) {
  const auto history = [](bool folder_deleted) {
    model m;
    m.made_folder(side::platform, "A");
    m.wrote(side::platform, "A/p.txt", "", X);
    m.deleted(side::local, "A/p.txt", X);
    if (folder_deleted) m.deleted_folder(side::local, "A", {});
    m.restored("A/p.txt", X);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {}, {})), "");
  EXPECT_EQ(joined(check(history(true), {{"A/p.txt", X}}, {"A"})), "");
  EXPECT_NE(joined(check(history(false), {}, {"A"})), "") << "restored into a folder kept here, it comes back";
}

// The other account moves a file into a folder; before that move comes down, the user deletes
// the file at its old name and writes a new one there. The engine reads the deletion and the
// write together as an edit of the file, which the platform's move then carries along: the new
// content may follow the file (set aside there when the platform's content differs), or stay.
TEST(RandomModel, a_file_written_anew_where_the_platform_moved_the_old_one_away_unseen_may_follow_it) {
  const std::string copy = "a/n Conflit 18.12.2026 07.17.06.md";
  const auto history = [](bool deleted_first) {
    model m;
    m.made_folder(side::platform, "a");
    m.wrote(side::local, "n.md", "", X);
    m.moved(side::platform, "n.md", X, "a/n.md");
    if (deleted_first) m.deleted(side::local, "n.md", X);
    m.wrote(side::local, deleted_first ? "n.md" : "o.md", "", Y);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"a/n.md", X}, {copy, Y}}, {"a"})), "");
  EXPECT_EQ(joined(check(history(true), {{"a/n.md", X}, {"n.md", Y}}, {"a"})), "");
  EXPECT_NE(joined(check(history(true), {{"a/n.md", X}}, {"a"})), "") << "the new content may not be lost";
  EXPECT_NE(joined(check(history(false), {{"a/n.md", X}, {"a/o Conflit 18.12.2026 07.17.06.md", Y}}, {"a"})), "")
      << "a new file at a name no move left stays there";
}

}  // namespace

namespace {

// The user deletes a file and moves another over its name before either reached the platform;
// the other account then writes the deleted one. The engine sends the moved file to that name,
// finds the platform's version changed since and sets the user's content aside as a conflict
// copy; the user deletes that copy. The moved file need not be at the name; the platform's write
// must still be kept somewhere, and the moved content may not go unasked.
TEST(RandomModel, a_file_moved_over_one_deleted_here_meets_it_again_when_the_platform_writes_it) {
  const std::string copy = "n Conflit 18.12.2026 03.55.10.md";
  const auto history = [&](bool copy_deleted) {
    model m;
    m.wrote(side::platform, "n.md", "", X);
    m.wrote(side::local, "l.txt", "", Y);
    m.deleted(side::local, "n.md", X);
    m.moved(side::local, "l.txt", Y, "n.md");
    m.wrote(side::platform, "n.md", X, Z);
    if (copy_deleted) m.deleted(side::local, copy, Y);
    return m;
  };
  EXPECT_EQ(joined(check(history(false), {{"n.md", Z}, {copy, Y}}, {})), "");
  EXPECT_EQ(joined(check(history(false), {{"n.md", Y}, {copy, Z}}, {})), "");
  EXPECT_EQ(joined(check(history(true), {{"n.md", Z}}, {})), "");
  EXPECT_NE(joined(check(history(false), {{"n.md", Z}}, {})), "") << "the moved content may not be lost";
}

// The other account moves a folder; the user, not seeing it yet, makes a hard link of one of its
// files there: the engine's move of the folder here takes the link along with the file.
TEST(RandomModel, a_hard_link_made_here_in_a_folder_the_platform_moved_unseen_follows_the_move) {
  const auto history = [] {
    model m;
    m.made_folder(side::local, "o");
    m.wrote(side::local, "o/f.txt", "", X);
    m.moved_folder(side::platform, "o", "B", {{"o/f.txt", X}});
    m.copied(side::local, "o/hard-f.txt", X);
    return m;
  };
  EXPECT_EQ(joined(check(history(), {{"B/f.txt", X}, {"B/hard-f.txt", X}}, {"B"})), "");
  EXPECT_NE(joined(check(history(), {{"B/f.txt", X}}, {"B"})), "") << "the link may not be lost";
  EXPECT_NE(joined(check(history(), {{"B/f.txt", X}, {"C/hard-f.txt", X}}, {"B", "C"})), "")
      << "nothing took it elsewhere";
}

// The engine set the user's raced edit aside as a conflict copy; then the user deleted it while
// its first synchronisation, started again, had not ended: that synchronisation runs again from
// nothing and may bring the copy back from the platform, as any deletion it had not settled.
TEST(RandomModel, a_conflict_copy_deleted_before_an_unfinished_first_synchronisation_ran_again_may_come_back) {
  const std::string copy = "b Conflit 18.12.2026 04.02.01.txt";
  const auto history = [&](bool first_sync_over) {
    model m;
    m.wrote(side::platform, "b.txt", "", X);
    m.wrote(side::local, "b.txt", X, Y);
    m.wrote(side::platform, "b.txt", X, Z);
    const auto since = m.now();
    m.lost_records(since, "the engine lost its feed position", true);
    m.started(true);
    m.deleted(side::local, copy, Y);
    m.started(first_sync_over);
    return m;
  };
  EXPECT_EQ(joined(check(history(false), {{"b.txt", Z}, {copy, Y}}, {})), "");
  EXPECT_EQ(joined(check(history(false), {{"b.txt", Z}}, {})), "");
  EXPECT_NE(joined(check(history(true), {{"b.txt", Z}, {copy, Y}}, {})), "")
      << "a deletion settled by an ended synchronisation stays";
}

// The engine set the user's raced edit aside as a conflict copy in a folder; the user deleted
// the folder with that copy: the edit need not be kept. A deletion of that folder by the other
// account must still keep it.
TEST(RandomModel, a_folder_deleted_here_with_the_conflict_copy_of_the_users_edit_need_not_keep_it) {
  const std::string copy = "B/p000 Conflit 18.12.2026 03.54.48.txt";
  const auto history = [&](side by, const std::map<std::string, std::string>& seen) {
    model m;
    m.made_folder(side::platform, "B");
    m.wrote(side::platform, "B/p000.txt", "", X);
    m.wrote(side::local, "B/p000.txt", X, Y);
    m.wrote(side::platform, "B/p000.txt", X, Z);
    m.deleted_folder(by, "B", seen);
    return m;
  };
  EXPECT_EQ(joined(check(history(side::local, {{copy, Y}}), {}, {})), "");
  EXPECT_EQ(joined(check(history(side::local, {{copy, Y}, {"B/p000.txt", Z}}), {}, {})), "");
  EXPECT_NE(joined(check(history(side::platform, {{copy, Y}}), {}, {})), "") << "the user's edit may not be lost";
}

// The user moves an empty file away, the engine missing that move; the other account's session
// of the same user moves the platform's file, still at the old name, into a folder while the
// engine is down and its feed position lost. The first synchronisation compares by path: the
// platform's file comes down where the platform moved it, the moved file here goes up as a new
// one. An empty file is followed by its place alone: the platform's move from the place the user's
// move left is of that file, as for any other content (soak seed 1800400019).
TEST(RandomModel, an_empty_file_moved_here_unseen_is_the_one_the_platform_moves_from_its_old_place) {
  const std::string folder = "b Conflit 18.12.2026 06.15.33.txt";
  const std::string empty = randommodel::empty_md5();
  model m;
  m.made_folder(side::local, folder);
  m.copied(side::local, "hard-hard-empty1", empty);
  const auto idle = m.now();
  m.moved(side::local, "hard-hard-empty1", empty, "c.txt");
  m.moved(side::platform, "hard-hard-empty1", empty, folder + "/hard-hard-empty1");
  m.lost_records(idle, "the engine lost its feed position", true);
  m.started(true);
  m.wrote(side::platform, "c.txt", empty, X);
  EXPECT_EQ(joined(check(m, {{"c.txt", X}, {folder + "/hard-hard-empty1", empty}}, {folder})), "");
  EXPECT_NE(joined(check(m, {{"c.txt", X}, {folder + "/hard-hard-empty1", empty}, {folder + "/other", empty}}, {folder})),
            "")
      << "an empty file nobody put there";
}

// The user copies a folder in a share the platform refuses to write: its copy keeps the hidden
// marker naming the platform's folder. The user then deletes the original; a start takes the
// copy for the original moved, and its files for the original's, which the platform's versions
// replace. A copied content the platform holds is no edit of the user's: once the platform's
// deletion of the folder takes the file to its bin, it need not be kept here (soak seed
// 1800400015).
TEST(RandomModel, a_copy_here_of_a_content_the_platform_holds_need_not_outlive_the_platforms_deletion) {
  const std::string copy = "A/B copy/p000.txt";
  const auto history = [&](bool platform_held, const std::string& edit) {
    model m;
    m.made_folder(side::platform, "A");
    m.made_folder(side::platform, "A/B");
    m.wrote(side::platform, "A/B/p000.txt", "", X);
    m.made_folder(side::local, "A/B copy");
    m.copied(side::local, copy, X, platform_held);
    if (!edit.empty()) m.wrote(side::local, copy, X, edit);
    m.deleted_folder(side::platform, "A", {{"A/B/p000.txt", X}});
    return m;
  };
  const auto after = [&](const model& m, const std::set<std::string>& trash, const std::set<std::string>& platform) {
    return joined(m.check({}, {}, trash, {}, platform));
  };
  EXPECT_EQ(after(history(true, ""), {}, {X}), "");
  EXPECT_EQ(after(history(true, ""), {X}, {}), "");
  EXPECT_NE(after(history(true, ""), {}, {}), "") << "the content must still be somewhere";
  EXPECT_NE(after(history(false, ""), {}, {X}), "") << "a copy of a content only this side held";
  EXPECT_NE(after(history(true, Y), {}, {X}), "") << "the user's edit of the copy is the user's";
}

// The other account writes a new version of a file; before it comes down the user moves another
// file over that name. The engine sends the moved file as an edit of the replaced one, finds the
// platform's version changed since and sets the user's content aside as a conflict copy. The
// moved content may not be lost; without the unseen version no copy is due.
TEST(RandomModel, a_file_moved_here_over_one_the_platform_wrote_unseen_may_become_a_conflict_copy) {
  const std::string copy = "d Conflit 18.12.2026 10.34.29.doc";
  const auto history = [](bool raced) {
    model m;
    m.wrote(side::local, "d.doc", "", X);
    m.wrote(side::local, "e", "", Y);
    if (raced) m.wrote(side::platform, "d.doc", X, Z);
    m.deleted(side::local, "d.doc", X);
    m.moved(side::local, "e", Y, "d.doc");
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"d.doc", Z}, {copy, Y}}, {})), "");
  EXPECT_EQ(joined(check(history(true), {{"d.doc", Y}}, {})), "");
  EXPECT_NE(joined(check(history(true), {{"d.doc", Z}}, {})), "") << "the moved content may not be lost";
  EXPECT_NE(joined(check(history(false), {{"d.doc", X}, {copy, Y}}, {})), "") << "nothing raced: no copy is due";
}


// The other account's session of the same user deletes a file, the engine deletes it here, and
// the other account restores it; a power cut takes back the engine's records of that deletion
// before the restore came down. The start finds the file its older records hold missing here
// and sends that as the user's deletion: the restore may go to the platform's bin, as a platform
// write a deletion here raced.
TEST(RandomModel, a_platform_restore_after_a_deletion_a_power_cut_took_back_may_go_to_the_bin) {
  const auto history = [](bool cut, bool deletion_recorded) {
    model m;
    m.wrote(side::platform, "c.txt", "", X);
    auto clean_stop = m.now();
    m.deleted(side::platform, "c.txt", X);
    if (deletion_recorded) clean_stop = m.now();
    m.restored("c.txt", X);
    if (cut) m.lost_records(clean_stop, "a power cut");
    m.started(true);
    return m;
  };
  EXPECT_EQ(joined(check(history(true, false), {}, {}, {X})), "");
  EXPECT_EQ(joined(check(history(true, false), {{"c.txt", X}}, {})), "");
  EXPECT_NE(joined(check(history(false, false), {}, {}, {X})), "") << "no power cut: the restore stays";
  EXPECT_NE(joined(check(history(true, true), {}, {}, {X})), "") << "the deletion was recorded before the cut";
}


// The user moves a file and, before the other account's deletion of it comes down, renames it
// again; the engine keeps the renamed file and sends it as a new one. The other account then
// restores the deleted file from the bin at its old name: a copy of its own beside the user's.
TEST(RandomModel, a_file_restored_after_the_user_moved_it_unseen_of_its_deletion_is_a_copy_beside_it) {
  const auto history = [](bool moved_after_deletion) {
    model m;
    m.wrote(side::local, "l.txt", "", X);
    m.moved(side::local, "l.txt", X, "c.txt");
    m.deleted(side::platform, "l.txt", X);
    if (moved_after_deletion) m.moved(side::local, "c.txt", X, "C.txt");
    m.restored("l.txt", X);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"C.txt", X}, {"l.txt", X}}, {})), "");
  EXPECT_NE(joined(check(history(true), {{"C.txt", X}}, {})), "") << "the restore may not be lost";
  EXPECT_NE(joined(check(history(false), {{"C.txt", X}, {"l.txt", X}}, {})), "") << "no move after the deletion";
}


// The other account's session of the same user deletes a folder; before that comes down the user
// deletes it here too and makes a folder of the same name with new files, the engine stopped. Its
// start takes the new folder for the old one, and the platform's deletion of that folder then
// takes the new files to the Trash. Made after the deletion came down, they stay.
TEST(RandomModel, files_in_a_folder_made_again_here_before_the_platforms_deletion_came_down_may_go_to_the_trash) {
  const auto history = [](bool deleted_here_first) {
    model m;
    m.made_folder(side::local, "B");
    m.wrote(side::local, "B/c.txt", "", X);
    m.deleted_folder(side::platform, "B", {{"B/c.txt", X}});
    if (deleted_here_first) m.deleted_folder(side::local, "B", {{"B/c.txt", X}});
    m.made_folder(side::local, "B");
    m.wrote(side::local, "B/f000.txt", "", Y);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {}, {}, {Y})), "");
  EXPECT_EQ(joined(check(history(true), {{"B/f000.txt", Y}}, {"B"})), "");
  EXPECT_NE(joined(check(history(true), {}, {}, {})), "") << "the new file may not be lost";
  EXPECT_NE(joined(check(history(false), {}, {}, {Y})), "") << "the deletion had come down: the new folder stays";
}


// The user copies a folder; the other account's session of the same user makes a file at the
// copied file's name, and the engine sets the user's copy aside as a conflict copy, which the user
// deletes. The deletion is of the copy at that place, not of the file it was copied from, which
// holds the same content.
TEST(RandomModel, a_conflict_copy_deleted_here_is_of_the_file_at_its_place_not_of_another_holding_its_content) {
  const std::string copy = "o copy/d Conflit 18.12.2026 11.02.15.doc";
  const auto history = [&](bool copy_deleted) {
    model m;
    m.made_folder(side::local, "o");
    m.wrote(side::local, "o/d.doc", "", X);
    m.made_folder(side::local, "o copy");
    m.copied(side::local, "o copy/d.doc", X);
    m.wrote(side::platform, "o copy/d.doc", "", Y);
    if (copy_deleted) m.deleted(side::local, copy, X);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"o/d.doc", X}, {"o copy/d.doc", Y}}, {"o", "o copy"})), "");
  EXPECT_EQ(joined(check(history(false), {{"o/d.doc", X}, {"o copy/d.doc", Y}, {copy, X}}, {"o", "o copy"})), "");
  EXPECT_NE(joined(check(history(true), {{"o copy/d.doc", Y}}, {"o", "o copy"})), "") << "the original may not be lost";
}


// The user replaces a platform file, which the platform had renamed, by a folder of its name; the
// other account writes the file anew unseen, and later deletes the folder the engine made for the
// user's. The file is not inside that folder: its write raced the user's replacement and may
// go to the platform's bin, the folder's deletion makes it no edit of the user's.
TEST(RandomModel, a_file_replaced_here_by_a_folder_is_not_in_that_folder_when_the_platform_deletes_it) {
  const auto history = [](bool folder_deleted) {
    model m;
    m.wrote(side::platform, "t.txt", "", X);
    m.moved(side::platform, "t.txt", X, "a.txt");
    m.deleted(side::local, "a.txt", X);
    m.made_folder(side::local, "a.txt");
    m.wrote(side::platform, "a.txt", X, Y);
    if (folder_deleted) m.deleted_folder(side::platform, "a.txt", {});
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {}, {})), "");
  EXPECT_EQ(joined(check(history(false), {}, {"a.txt"})), "");
  EXPECT_NE(joined(check(history(false), {}, {})), "") << "the folder nobody deleted stays";
}


// The user deletes a platform file (moving another over it); before that reaches the platform,
// the other account moves its folder, and the engine then loses its feed position. Its first
// synchronisation, with no record of the deletion, brings the platform's file back where the
// folder move took it.
TEST(RandomModel, a_deletion_here_forgotten_with_the_feed_position_may_bring_the_file_back_where_a_folder_move_took_it) {
  const auto history = [](bool lost) {
    model m;
    m.made_folder(side::platform, "o");
    m.wrote(side::platform, "o/p001.txt", "", X);
    const auto since = m.now();
    m.deleted(side::local, "o/p001.txt", X);
    m.moved_folder(side::platform, "o", "A", {{"o/p001.txt", X}});
    if (lost) m.lost_records(since, "the engine lost its feed position", true);
    m.started(true);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{"A/p001.txt", X}}, {"A"})), "");
  EXPECT_EQ(joined(check(history(true), {}, {"A"})), "");
  EXPECT_NE(joined(check(history(false), {{"A/p001.txt", X}}, {"A"})), "") << "the deletion was recorded: it stays";
}

}  // namespace

namespace {

// The user moves a file over one named like a conflict copy, which the platform holds with
// another content: the engine sets the user's content aside under a second conflict name and
// sends it; the other account then writes that file. It saw the user's content and replaces it.
TEST(RandomModel, a_platform_write_over_a_conflict_copy_of_a_conflict_copy_replaces_its_content) {
  const std::string place = "b Conflit 18.12.2026 04.16.42.txt";
  const std::string copy = "b Conflit 18.12.2026 04.16.42 Conflit 18.12.2026 06.20.23.txt";
  const auto history = [&](bool platform_wrote) {
    model m;
    m.wrote(side::platform, place, "", X);
    m.wrote(side::local, "d.doc", "", Y);
    m.moved(side::local, "d.doc", Y, place);
    if (platform_wrote) m.wrote(side::platform, copy, Y, Z);
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {{place, X}, {copy, Z}}, {})), "");
  EXPECT_NE(joined(check(history(true), {{place, X}}, {})), "") << "the platform's edit may not be lost";
  EXPECT_NE(joined(check(history(false), {{place, X}}, {})), "") << "the user's content may not be lost";
}

}  // namespace

namespace {

// The platform deletes the engine's second-suffix conflict copy; the engine is stopped and loses
// its feed position before it handled that deletion: the copy still lies here, and the first
// synchronisation, from nothing, finds it here and not on the platform and sends it up again
// (soak seed 1799500022). A deletion the engine handled before the loss (nothing left here), or
// one of the user's, still wins.
TEST(RandomModel, a_platform_deletion_not_handled_when_the_feed_position_went_may_be_undone) {
  const std::string place = "b Conflit 18.12.2026 05.29.25.txt";
  const std::string copy = "b Conflit 18.12.2026 05.29.25 Conflit 18.12.2026 07.33.05.txt";
  const auto history = [&](side deleted_by, bool still_here) {
    model m;
    m.wrote(side::platform, place, "", X);
    m.wrote(side::local, "d.doc", "", Y);
    m.moved(side::local, "d.doc", Y, place);
    m.deleted(deleted_by, copy, Y);
    const auto idle = m.now();  // seen settled after the deletion
    if (still_here) m.kept_when_feed_position_lost(copy, Y);
    m.lost_records(idle, "the engine lost its feed position", true);
    m.started(true);
    return m;
  };
  EXPECT_EQ(joined(check(history(side::platform, true), {{place, X}, {copy, Y}}, {})), "");
  EXPECT_EQ(joined(check(history(side::platform, true), {{place, X}}, {})), "") << "or the deletion wins";
  EXPECT_NE(joined(check(history(side::platform, false), {{place, X}, {copy, Y}}, {})), "")
      << "a deletion handled before the loss still wins";
  EXPECT_NE(joined(check(history(side::local, true), {{place, X}, {copy, Y}}, {})), "")
      << "the user's own deletion still wins";
}

}  // namespace

namespace {

// The platform renames c.txt to C.txt; before that comes down the user moves an empty file over
// c.txt, and the engine's rename carries it to C.txt (the user's unreadable c.txt was set aside
// before). Where the platform had written that empty file anew, unseen here, the user's move is
// of that file still: sent as a new file and the deletion of the old name, it takes the
// platform's version to the bin (soak seed 1799800004).
TEST(RandomModel, an_empty_file_moved_here_before_the_platforms_version_of_it_came_down_may_take_that_version) {
  const std::string& empty = randommodel::empty_md5();
  const auto history = [&](bool platform_wrote, const std::string& moved) {
    model m;
    m.wrote(side::local, "c.txt", "", X);
    m.wrote(side::platform, "a.txt", "", Y);
    m.wrote(side::platform, "empty2", "", empty);
    m.moved(side::platform, "a.txt", Y, "c.txt");
    m.moved(side::platform, "c.txt", Y, "C.txt");
    if (platform_wrote) m.wrote(side::platform, "empty2", empty, Z);
    m.deleted(side::local, "c.txt", Y);
    m.moved(side::local, "empty2", moved, "c.txt");
    return m;
  };
  const std::vector<occurrence> end = {{"C.txt", empty}, {"c Conflit 18.12.2026 05.53.25.txt", X}};
  EXPECT_EQ(joined(check(history(false, empty), end, {})), "");
  EXPECT_EQ(joined(check(history(true, empty), end, {})), "");
  EXPECT_NE(joined(check(history(true, Z), end, {})), "") << "a version the user saw and moved may not be lost";
}

// The engine sets the user's unsent edit of A.txt aside as a conflict copy and brings the
// platform's older version back to A.txt; the user moves the copy over A.txt (the platform's
// version goes) and then replaces A.txt by a folder: that deletion takes the copy's content,
// not the file it was split from, which the move over it had already deleted (soak seed
// 1801300037).
TEST(RandomModel, a_conflict_copy_moved_over_its_original_then_deleted_takes_its_content_with_it) {
  const std::string copy = "A Conflit 18.12.2026 09.19.13.txt";
  const auto history = [&](bool deleted) {
    model m;
    m.wrote(side::local, "A.txt", "", X);
    const auto since = m.now();
    m.wrote(side::local, "A.txt", X, Y);
    m.forgot_since(since, "the engine lost its feed position");
    m.deleted(side::local, "A.txt", X);
    m.moved(side::local, copy, Y, "A.txt");
    if (deleted) {
      m.deleted(side::local, "A.txt", Y);
      m.made_folder(side::local, "A.txt");
    }
    return m;
  };
  EXPECT_EQ(joined(check(history(true), {}, {"A.txt"})), "");
  EXPECT_EQ(joined(check(history(false), {{"A.txt", Y}}, {})), "");
  EXPECT_NE(joined(check(history(false), {}, {})), "") << "the copy moved over its original may not be lost";
}

// The other account makes a folder, and the user makes one of that name here before it comes
// down (the engine paused); the other account then deletes its folder. The engine never joined
// the two: the platform's deletion finds nothing here, and the user's folder, new, goes up with
// what the user made in it. Joined before the deletion, it goes with it (soak seed 1802800022).
TEST(RandomModel, a_folder_made_here_before_the_platforms_one_of_its_name_came_down_may_outlive_its_deletion) {
  const auto history = [] {
    model m;
    m.made_folder(side::platform, "B");
    m.made_folder(side::local, "B");
    m.made_folder(side::local, "B/X");
    m.deleted_folder(side::platform, "B", {});
    return m;
  };
  EXPECT_EQ(joined(check(history(), {}, {"B", "B/X"})), "");
  EXPECT_EQ(joined(check(history(), {}, {})), "");

  model other;
  other.made_folder(side::platform, "B");
  other.made_folder(side::local, "C");
  other.deleted_folder(side::platform, "B", {});
  EXPECT_NE(joined(check(other, {}, {"B", "C"})), "") << "nobody made B here";
}

// The other account renames a file; the engine has not carried the rename out here when a power
// cut takes back its records, and the user moves the file's folder meanwhile, the file at its old
// name going along. The engine, its records of it lost, finds it there as a new file and sends it
// up, and the platform's file comes down at its new name beside it (soak seed 1802500012).
TEST(RandomModel, a_platform_rename_not_carried_out_before_a_power_cut_may_leave_the_old_name_in_the_users_moved_folder) {
  model m;
  m.made_folder(side::platform, "B");
  m.made_folder(side::platform, "B/A");
  m.wrote(side::platform, "B/A/b.txt", "", X);
  const auto since = m.now();
  m.moved(side::platform, "B/A/b.txt", X, "B/A/c.txt");
  m.lost_records(since, "a power cut took back the engine's records since its last clean stop");
  const std::set<std::string> seen_folders{"B/A"};
  m.moved_folder(side::local, "B/A", "B/D", {{"B/A/b.txt", X}}, &seen_folders);
  m.started(true);
  EXPECT_EQ(joined(check(m, {{"B/D/c.txt", X}, {"B/D/b.txt", X}}, {"B", "B/D"})), "");
  EXPECT_EQ(joined(check(m, {{"B/D/c.txt", X}}, {"B", "B/D"})), "");
  EXPECT_NE(joined(check(m, {{"B/D/c.txt", X}, {"B/E/b.txt", X}}, {"B", "B/D", "B/E"})), "") << "nothing moved it to E";
  EXPECT_NE(joined(check(m, {}, {"B", "B/D"})), "") << "the file may not be lost";
}

// The user's edit races the other account's version; the engine sets the edit aside as a conflict
// copy, and the user writes a new file at the name before that version comes down. The other
// account puts the file's first content back, unseen of the new file; the engine, finding the
// content it recorded, may send the new file over it with no conflict: the put-back content stays
// among the platform's versions, and the other account's deletion of the file, seeing the new
// file's content, takes it to the bin (soak seed 1803400042).
TEST(RandomModel, an_old_content_the_platform_puts_back_may_go_under_a_file_the_user_wrote_at_its_place) {
  const std::string W = "44444444444444444444444444444444";
  const std::string copy = "n Conflit 18.12.2026 13.26.54.md";
  const std::string second = "n Conflit 18.12.2026 13.27.01.md";
  const auto history = [&](bool new_file, bool deleted) {
    model m;
    m.wrote(side::local, "n.md", "", X);
    m.wrote(side::platform, "n.md", X, Y);
    m.wrote(side::local, "n.md", X, Z);  // unseen: it never saw Y
    if (new_file) m.wrote(side::local, "n.md", "", V);  // at the name the engine's conflict copy left
    m.wrote(side::platform, "n.md", Y, X);  // the first content back
    if (deleted) m.deleted(side::platform, "n.md", V);
    m.wrote(side::local, copy, Z, W);  // the user writes on the engine's conflict copy
    return m;
  };
  EXPECT_EQ(joined(check(history(true, true), {{copy, W}}, {})), "");
  EXPECT_EQ(joined(check(history(true, false), {{"n.md", V}, {copy, W}}, {})), "");
  EXPECT_EQ(joined(check(history(true, false), {{"n.md", X}, {second, V}, {copy, W}}, {})), "");
  EXPECT_NE(joined(check(history(false, false), {{copy, W}}, {})), "") << "no file of the user's went over it";
  EXPECT_NE(joined(check(history(true, true), {}, {})), "") << "the user's conflict copy may not be lost";
}

}  // namespace
