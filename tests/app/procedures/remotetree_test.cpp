// The procedures on one remote folder tree ("conflict", "junkfiles", "dltoroot"), run as the
// program against the platform double: their argument forms and checks, and what each finds
// and, with "fix", deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "procedurerun.h"

using namespace proctest;

namespace {

const std::string kHeaderConflict = "CV2_CONFLICT_DELETER_HEADER";

// Every run: exit code 0, the header first and the footer last, and no published port.
void expect_frame(const run_result& r, const std::string& header_key) {
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(in_order(r.log, {line(level::info, header_key), line(level::info, "CV2_PROCEDURE_FOOTER")})) << r.log;
  // in_order accepts further footers after the first, so the exact number is checked apart.
  EXPECT_EQ(count(r.log, line(level::info, "CV2_PROCEDURE_FOOTER")), 1);
  EXPECT_FALSE(r.published_port);
}

// The whole request is compared as text, so the order of the query parameters counts too. The
// procedures differ in the trash value: the tests expect true for junk files, and false for
// conflict copies and root duplicates.
std::string file_deletion(std::int64_t file, bool trash) {
  return "/api/file/" + id(file) + "?trash=" + (trash ? "true" : "false") + "&versions=all";
}

// A multiset ignores the order of the requests but keeps repeats, so a file deleted twice still
// fails the comparison.
std::multiset<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

}  // namespace

// Each row is one command line run on the same tree. A folder id may be followed by other
// characters but not preceded by them, and "fix" is accepted before the id, not after it.
TEST(RemoteTreeProcedure, argument_forms_pick_the_first_root_or_the_given_folder_and_fix_mode) {
  platform p;
  auto& m = p.model();
  const std::int64_t root_junk = m.add_file(p.root, ".DS_Store", "d", p.user);
  const std::int64_t other = m.add_folder(p.root, "other", p.user);
  const std::int64_t other_junk = m.add_file(other, "Thumbs.db", "t", p.user);
  const std::string header = "CV2_JUNK_FILES_DELETER_HEADER";
  const std::string invalid = line(level::error, "CV2_PROCEDURE_INVALID_ARGS");
  const std::string root_listing = line(level::info, "CV2_REMOTEFOLDER_LISTING", "Ini", id(p.root));
  const std::string other_listing = line(level::info, "CV2_REMOTEFOLDER_LISTING", "Ini", id(other));
  struct row {
    std::vector<std::string> args;
    std::string listing;  // empty: the arguments are refused
    // The path starts at the listed folder: the same file is "/Thumbs.db" when its parent folder
    // is given, without "/other" in front.
    std::string found;
    std::vector<std::string> deleted;
  };
  // Dry runs before the runs that delete.
  const std::vector<row> rows = {
      {{"junkfiles"}, root_listing, "/.DS_Store", {}},
      {{"junkfiles", "0"}, root_listing, "/.DS_Store", {}},
      {{"junkfiles", id(other) + "x"}, other_listing, "/Thumbs.db", {}},
      {{"junkfiles", "x" + id(other)}, "", "", {}},
      {{"junkfiles", id(other), "fix"}, "", "", {}},
      {{"junkfiles", "-" + id(other)}, "", "", {}},
      {{"junkfiles", "fix", id(other)}, other_listing, "/Thumbs.db", {file_deletion(other_junk, true)}},
      {{"junkfiles", "fix"}, root_listing, "/.DS_Store", {file_deletion(root_junk, true)}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.back());
    // The journal is emptied for each row, so the request count and the deletions below belong to
    // this run alone.
    p.srv.clear_journal();
    const run_result out = p.run(r.args);
    expect_frame(out, header);
    if (r.listing.empty()) {
      EXPECT_TRUE(in_order(out.log, {line(level::info, header), invalid})) << out.log;
      EXPECT_EQ(count(out.log, "CV2_REMOTEFOLDER_LISTING"), 0);
      EXPECT_EQ(p.srv.request_count(), 0u) << "no login for refused arguments";
    } else {
      EXPECT_TRUE(in_order(out.log, {r.listing, line(level::debug, "CV2_JUNK_FILES_DELETER_FILE_FOUND", r.found)}))
          << out.log;
      EXPECT_EQ(count(out.log, invalid), 0);
    }
    // The rows share one tree, so their order matters. The run on the subfolder removes other_junk
    // first, which is why the last run, over the whole root, deletes root_junk only.
    EXPECT_EQ(p.deletions(), r.deleted);
  }
}

// Each row sets the tokens and the account's roots, then starts a run that would delete the junk
// file if it got as far as the listing. An empty deletion list therefore shows that the run
// stopped early.
TEST(RemoteTreeProcedure, a_refused_login_or_an_account_without_roots_ends_with_its_line_and_touches_nothing) {
  platform p;
  // A piece of the catalogue text that holds no argument, so one search covers a listing line for
  // whatever folder it names.
  const std::string listing = "Récupération du listing";
  p.model().add_file(p.root, "Thumbs.db", "t", p.user);
  const std::string refresh = p.accounts.add_refresh_token(p.user);
  struct row {
    const char* name;
    std::string access;
    std::string refresh;
    std::vector<std::int64_t> roots;
    std::string expected;  // empty: the login passes and the root is listed
  };
  const std::vector<row> rows = {
      {"token refused", "expired", "", {p.root}, line(level::warn, "CV2_CONNECTING_LOGINPASSWORD_ERROR2")},
      {"renewal refused", "expired", "unknown", {p.root}, line(level::warn, "CV2_CONNECTING_LOGINPASSWORD_ERROR2")},
      {"no root folder", p.token, "", {}, line(level::error, "CV2_PROCEDURE_INVALID_CFG")},
      {"token renewed", "expired", refresh, {p.root}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    p.configure(r.access, r.refresh);
    // Set again in every row, because the row without roots would otherwise leave the account
    // empty for the renewal row after it.
    p.accounts.set_roots(p.user, r.roots);
    p.srv.clear_journal();
    const run_result out = p.run({"junkfiles", "fix"});
    expect_frame(out, "CV2_JUNK_FILES_DELETER_HEADER");
    // Never a browser login: no one may be there to finish it.
    EXPECT_TRUE(out.desktop_opens.empty());
    if (r.expected.empty()) {
      EXPECT_EQ(count(out.log, "CV2_CONNECTING_LOGINPASSWORD_ERROR2"), 0) << out.log;
      EXPECT_NE(out.log.find(listing), std::string::npos) << out.log;
      // The renewed tokens are kept for the next start.
      ASSERT_FALSE(p.accounts.issued().empty());
      const configuration stored = apptest::read_configuration();
      // The last issued pair is compared in order, access token first and refresh token second.
      // The access token written before the run was "expired", so a match shows that the program
      // itself rewrote the configuration.
      EXPECT_EQ(stored.access_token, p.accounts.issued().back().first);
      EXPECT_EQ(stored.refresh_token, p.accounts.issued().back().second);
    } else {
      EXPECT_TRUE(in_order(out.log, {line(level::info, "CV2_JUNK_FILES_DELETER_HEADER"), r.expected})) << out.log;
      EXPECT_EQ(out.log.find(listing), std::string::npos);
      EXPECT_TRUE(p.deletions().empty());
    }
  }
}

// Both folders are given by id with "fix" set, so a run that went on after the failed listing
// could reach its deletions. The reason is a catalogue text of its own, placed inside the error
// line.
TEST(RemoteTreeProcedure, a_listing_refused_or_failed_gives_its_reason) {
  platform p;
  auto& m = p.model();
  const std::int64_t closed = m.add_folder(p.root, "closed", p.user);
  fakeplatform::rights none;
  // Only the right to read is taken away; the folder still exists, which separates the refusal
  // from the unknown id.
  none.can_read = false;
  m.set_rights(closed, none);
  const std::int64_t missing = 4242;
  struct row {
    std::int64_t folder;
    const char* reason;
  } rows[] = {{closed, "CV2_PROCEDURE_PERMISSION_DENIED"}, {missing, "CV2_PROCEDURE_UNKNOWN_ERROR"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.reason);
    const run_result out = p.run({"conflict", "fix", id(r.folder)});
    expect_frame(out, kHeaderConflict);
    EXPECT_TRUE(in_order(out.log, {line(level::info, "CV2_REMOTEFOLDER_LISTING", "Ini", id(r.folder)),
                                   line(level::error, "CV2_PROCEDURE_LISTING_ERROR", id(r.folder), message(r.reason))}))
        << out.log;
    EXPECT_EQ(count(out.log, "Conflits détectés"), 0) << "no statistics without a listing";
    EXPECT_TRUE(p.deletions().empty());
  }
}

// A conflict copy is false when its content is already held by a version of its base file or by
// another copy in the same folder. The tree has one case for each way to match or to miss, and is
// run dry before it is run with "fix".
TEST(ConflictProcedure, false_conflicts_match_a_version_of_the_base_file_or_another_copy_and_fix_deletes_only_them) {
  platform p;
  auto& m = p.model();
  const std::int64_t u = p.user;
  const std::int64_t base = m.add_file(p.root, "report.docx", "A", u);
  // The base now has two contents. The copy with the first one, A, is logged with "1", while the
  // copy with the later one, B, is logged with the id of the base file.
  m.add_version(base, "B");
  const std::int64_t copy_a = m.add_file(p.root, "report Conflit 12.03.2024 10.15.00.docx", "A", u);
  // The counter of one digit belongs to the suffix, so this is a copy of report.docx too. Its
  // content C is in no version and no other copy, so it is a real conflict and must survive.
  const std::int64_t copy_c = m.add_file(p.root, "report Conflit 12.03.2024 10.15.00 (2).docx", "C", u);
  // Two suffixes follow each other here, and both have to be removed to arrive at report.docx.
  const std::int64_t copy_b = m.add_file(p.root, "report Conflit 12.03.2024 10.15.00 Conflit 13.03.2024 08.00.00.docx", "B", u);
  // Base "a (123).txt": a counter of three digits is no part of a suffix.
  m.add_file(p.root, "a Conflit 12.03.2024 10.15.00 (123).txt", "Z", u);
  // No conflict copies: lower case, a one-digit day.
  m.add_file(p.root, "a conflit 12.03.2024 10.15.00.txt", "A", u);
  m.add_file(p.root, "a Conflit 1.03.2024 10.15.00.txt", "A", u);
  // A name that is one suffix and nothing else: counted, never examined.
  m.add_file(p.root, " Conflit 12.03.2024 10.15.00", "A", u);
  // A folder named like a copy is walked like any other.
  const std::int64_t sub = m.add_folder(p.root, "notes Conflit 01.01.2024 00.00.00", u);
  // Same pattern one level down: the copy holds N1, the earlier content, so it matches a version
  // and not the current file.
  const std::int64_t notes = m.add_file(sub, "notes.txt", "N1", u);
  m.add_version(notes, "N2");
  const std::int64_t notes_copy = m.add_file(sub, "notes Conflit 01.01.2024 00.00.00.txt", "N1", u);
  // Without their base file, identical copies match each other once: the first found
  // leaves the folder's list, and the second has nothing left to match.
  const std::int64_t orphan1 = m.add_file(sub, "orphan Conflit 01.01.2024 00.00.00.txt", "X", u);
  const std::int64_t orphan2 = m.add_file(sub, "orphan Conflit 02.01.2024 00.00.00.txt", "X", u);
  // A copy whose hash the platform has not computed yet never matches, even its base.
  const std::int64_t hashless = m.add_file(sub, "notes Conflit 03.01.2024 00.00.00.txt", "N2", u);
  m.set_hash_pending(hashless, true);

  const std::string sub_path = "/notes Conflit 01.01.2024 00.00.00";
  // In the order of the walk, root files before the subfolder's. The statistics count nine copies:
  // three of report.docx, the one with (123), the bare suffix, and in the subfolder one with N1,
  // two orphans and the one without a hash. Four of them are false conflicts: copy_a, copy_b,
  // notes_copy and orphan1.
  const std::vector<std::string> found = {
      line(level::debug, "CV2_CONFLICT_DELETER_FOUND", id(copy_a), "1", "/report Conflit 12.03.2024 10.15.00.docx",
           "/report.docx"),
      line(level::debug, "CV2_CONFLICT_DELETER_FOUND", id(copy_b), id(base),
           "/report Conflit 12.03.2024 10.15.00 Conflit 13.03.2024 08.00.00.docx", "/report.docx"),
      line(level::debug, "CV2_CONFLICT_DELETER_FOUND", id(notes_copy), "1",
           sub_path + "/notes Conflit 01.01.2024 00.00.00.txt", sub_path + "/notes.txt"),
      line(level::debug, "CV2_CONFLICT_DELETER_FOUND", id(orphan1), id(orphan2),
           sub_path + "/orphan Conflit 01.01.2024 00.00.00.txt", sub_path + "/orphan Conflit 02.01.2024 00.00.00.txt"),
      line(level::debug, "CV2_CONFLICT_STATS", "9", "4"),
  };
  // The dry run goes first and must leave the tree as it was, since the run with "fix" is expected
  // to log the same lines.
  for (const bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "fix" : "dry run");
    p.srv.clear_journal();
    const run_result out = p.run(fix ? std::vector<std::string>{"conflict", "fix"} : std::vector<std::string>{"conflict"});
    expect_frame(out, kHeaderConflict);
    EXPECT_TRUE(in_order(out.log, found)) << out.log;
    // in_order lets other lines stand between the expected ones, so the total is needed to rule
    // out a fifth match.
    EXPECT_EQ(count(out.log, "Faux conflit détecté"), 4) << out.log;
    EXPECT_EQ(count(out.log, "CV2_"), 0) << "every key is in the catalogue";
    // The versions of a file are asked for once per run, however many copies need them.
    for (const auto& [path, n] : p.version_requests()) EXPECT_EQ(n, 1) << path;
    std::vector<std::string> expected;
    if (fix)
      for (std::int64_t f : {copy_a, copy_b, notes_copy, orphan1}) expected.push_back(file_deletion(f, false));
    // Compared without order, as only the set of deleted files matters here.
    EXPECT_EQ(as_set(p.deletions()), as_set(expected));
  }
  // The model is asked as well, to show that the requests took effect. One orphan stays, so the
  // content X is not lost with its duplicate.
  EXPECT_TRUE(m.find_file(copy_a)->deleted);
  EXPECT_FALSE(m.find_file(copy_c)->deleted);
  EXPECT_FALSE(m.find_file(orphan2)->deleted);
  EXPECT_FALSE(m.find_file(hashless)->deleted);
}

// Version lists are kept during a run, so the key they are kept under and what happens after a
// failed request decide which copies get deleted.
TEST(ConflictProcedure, a_version_list_belongs_to_one_whole_file_id_and_an_unreadable_one_is_asked_for_again) {
  platform p;
  auto& m = p.model();
  const std::int64_t u = p.user;
  const std::int64_t one = m.add_folder(p.root, "one", u);
  const std::int64_t two = m.add_folder(p.root, "two", u);
  const std::int64_t three = m.add_folder(p.root, "three", u);
  // Two base files whose ids share their low 32 bits.
  const std::int64_t low = 7000;
  // The two ids are 4294974296 and 8589941592, and both leave 7000 when cut to 32 bits.
  m.set_next_id((std::int64_t(1) << 32) + low);
  m.add_file(one, "a.txt", "P", u);
  const std::int64_t copy1 = m.add_file(one, "a Conflit 01.01.2024 00.00.00.txt", "P", u);
  m.set_next_id((std::int64_t(2) << 32) + low);
  m.add_file(two, "a.txt", "R", u);
  // Holds P while its own base holds R, so it is a real conflict. Were lists kept under the cut
  // id, the list of one/a.txt would be used here, P would match, and the file would be deleted.
  const std::int64_t copy2 = m.add_file(two, "a Conflit 01.01.2024 00.00.00.txt", "P", u);
  const std::int64_t unreadable = m.add_file(three, "b.txt", "S", u);
  // T and U differ from each other, so these two copies cannot match as duplicates and each needs
  // the version list of b.txt.
  m.add_file(three, "b Conflit 01.01.2024 00.00.00.txt", "T", u);
  m.add_file(three, "b Conflit 02.01.2024 00.00.00.txt", "U", u);
  fakeplatform::fault f;
  f.method = "GET";
  f.path = "/api/file/" + id(unreadable) + "/versions";
  f.status = 500;
  // The failure has to last beyond the first request, because the second copy asks again.
  f.times = -1;
  p.srv.add_fault(f);

  const run_result out = p.run({"conflict", "fix"});
  expect_frame(out, kHeaderConflict);
  EXPECT_EQ(count(out.log, "Faux conflit détecté"), 1) << out.log;
  // One error for each of the two copies of b.txt: a failed request is not remembered as an empty
  // list.
  EXPECT_EQ(count(out.log, line(level::error, "CV2_CONFLICT_DELETER_ERROR2", id(unreadable))), 2) << out.log;
  // Four copies were examined, and only copy1 matched. Copies whose base could not be read count
  // as conflicts but are not deleted.
  EXPECT_NE(out.log.find(line(level::debug, "CV2_CONFLICT_STATS", "4", "1")), std::string::npos) << out.log;
  EXPECT_EQ(p.deletions(), std::vector<std::string>{file_deletion(copy1, false)});
  EXPECT_FALSE(m.find_file(copy2)->deleted);
}

// Names are compared with their case, and files and folders have separate junk names. The tree
// sets near misses beside real junk: "thumbs.db" is kept, ".trash" is only walked, and so is a
// folder called "Thumbs.db".
TEST(JunkFilesProcedure, junk_names_are_found_in_the_whole_tree_and_a_junk_folder_goes_as_a_whole) {
  platform p;
  auto& m = p.model();
  const std::int64_t u = p.user;
  const std::int64_t ds = m.add_file(p.root, ".DS_Store", "d", u);
  const std::int64_t thumbs = m.add_file(p.root, "Thumbs.db", "t", u);
  m.add_file(p.root, "thumbs.db", "t", u);
  const std::int64_t trash = m.add_folder(p.root, ".Trash", u);
  // This file must not show up in the log or the deletions, as the walk does not enter a junk
  // folder that goes as a whole.
  m.add_file(trash, "Thumbs.db", "inside a junk folder", u);
  const std::int64_t lower_trash = m.add_folder(p.root, ".trash", u);
  const std::int64_t nested_ds = m.add_file(lower_trash, ".DS_Store", "d", u);
  const std::int64_t spotlight = m.add_folder(p.root, ".Spotlight-V100", u);
  const std::int64_t trashes = m.add_folder(p.root, ".Trashes", u);
  const std::int64_t events = m.add_folder(p.root, ".fseventsd", u);
  const std::int64_t thumbs_folder = m.add_folder(p.root, "Thumbs.db", u);
  const std::int64_t deep = m.add_folder(thumbs_folder, "deep", u);
  const std::int64_t deep_thumbs = m.add_file(deep, "Thumbs.db", "t", u);
  // ".Trash" is junk only as a folder name, so this file stays although the walk reaches it.
  m.add_file(deep, ".Trash", "a file with a folder's junk name", u);

  const auto file_line = [](const std::string& path) {
    return line(level::debug, "CV2_JUNK_FILES_DELETER_FILE_FOUND", path);
  };
  const auto folder_line = [](const std::string& path) {
    return line(level::debug, "CV2_JUNK_FILES_DELETER_FOLDER_FOUND", path);
  };
  // Files of a folder come before its subfolders, and the subfolders follow in the order they were
  // added. The finds inside ".trash" therefore stand between two junk folders of the root.
  const std::vector<std::string> found = {
      file_line("/.DS_Store"),      file_line("/Thumbs.db"),       folder_line("/.Trash"),
      file_line("/.trash/.DS_Store"), folder_line("/.Spotlight-V100"), folder_line("/.Trashes"),
      folder_line("/.fseventsd"),   file_line("/Thumbs.db/deep/Thumbs.db"),
  };
  for (const bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "fix" : "dry run");
    p.srv.clear_journal();
    const run_result out = p.run(fix ? std::vector<std::string>{"junkfiles", "fix"} : std::vector<std::string>{"junkfiles"});
    expect_frame(out, "CV2_JUNK_FILES_DELETER_HEADER");
    EXPECT_TRUE(in_order(out.log, found)) << out.log;
    // Both kinds of line share this wording, so the total covers four files and four folders and
    // would reveal any near miss.
    EXPECT_EQ(count(out.log, "indésirable détecté"), static_cast<int>(found.size())) << out.log;
    std::vector<std::string> expected;
    if (fix) {
      // The client's trash setting applies.
      for (std::int64_t f : {ds, thumbs, nested_ds, deep_thumbs}) expected.push_back(file_deletion(f, true));
      // A junk folder takes a single request, with no separate deletions for what it contains.
      for (std::int64_t d : {trash, spotlight, trashes, events}) expected.push_back("/api/folder/" + id(d) + "?trash=true");
    }
    EXPECT_EQ(as_set(p.deletions()), as_set(expected));
  }
}

// Only files lying directly in the root can be deleted, and only when a file in a deeper folder
// has the same hash. The deeper copy always stays.
TEST(DlToRootProcedure, root_files_found_deeper_by_hash_are_reported_and_fix_deletes_them) {
  platform p;
  auto& m = p.model();
  const std::int64_t u = p.user;
  const std::int64_t twice = m.add_file(p.root, "photo.jpg", "photo", u);
  const std::int64_t alone = m.add_file(p.root, "alone.txt", "alone", u);
  // Shares its content with a/deep.txt, so the pending hash alone keeps it from being reported.
  const std::int64_t hashless = m.add_file(p.root, "pending.txt", "deep", u);
  m.set_hash_pending(hashless, true);
  // Two root files alike are never matched with each other.
  m.add_file(p.root, "same1.txt", "same", u);
  m.add_file(p.root, "same2.txt", "same", u);
  const std::int64_t a = m.add_folder(p.root, "a", u);
  const std::int64_t a_inner = m.add_folder(a, "inner", u);
  m.add_file(a_inner, "photo-deeper.jpg", "photo", u);
  // A folder's own files come before its subfolders': this one is found first.
  const std::int64_t first = m.add_file(a, "photo-copy.jpg", "photo", u);
  m.add_file(a, "deep.txt", "deep", u);
  const std::int64_t bare = m.add_folder(p.root, "bare", u);
  m.add_file(m.add_folder(bare, "kid", u), "kid.txt", "kid", u);

  for (const bool fix : {false, true}) {
    SCOPED_TRACE(fix ? "fix" : "dry run");
    p.srv.clear_journal();
    const run_result out = p.run(fix ? std::vector<std::string>{"dltoroot", "fix"} : std::vector<std::string>{"dltoroot"});
    expect_frame(out, "CV2_DL_TO_ROOT_DELETER_HEADER");
    // The statistics give one match out of five root files: photo.jpg, alone.txt, pending.txt,
    // same1.txt and same2.txt.
    EXPECT_TRUE(in_order(out.log, {line(level::debug, "CV2_DL_TO_ROOT_DELETER_FOUND", id(twice), id(first), "/photo.jpg",
                                        "/a/photo-copy.jpg"),
                                   line(level::debug, "CV2_DL_TO_ROOT_DELETER_STATS", "1", "5")}))
        << out.log;
    // photo.jpg has two deeper copies but is reported once, with the first one found.
    EXPECT_EQ(count(out.log, "correspond au fichier"), 1) << out.log;
    EXPECT_EQ(p.deletions(), fix ? std::vector<std::string>{file_deletion(twice, false)} : std::vector<std::string>{});
  }
  EXPECT_FALSE(m.find_file(alone)->deleted);

  // A root without files of its own: the statistics line alone.
  const run_result empty = p.run({"dltoroot", id(bare)});
  expect_frame(empty, "CV2_DL_TO_ROOT_DELETER_HEADER");
  EXPECT_NE(empty.log.find(line(level::debug, "CV2_DL_TO_ROOT_DELETER_STATS", "0", "0")), std::string::npos) << empty.log;
}
