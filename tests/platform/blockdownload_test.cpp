/*
 * Downloads files from a fake platform with download_file_by_blocks and checks the result code,
 * the files on disk, the journalled requests, the log lines and the changes announced to the
 * engine. A typical test adds a remote file, fetches its record with info(), prepares what is
 * already local, clears the journal and then downloads. The journal is cleared that late because
 * earlier requests would spoil the counts. The temporary file is keyed by the remote id, so what
 * one call leaves there is the starting point of the next call for the same id.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <sstream>
#include <vector>

#include <boost/date_time/posix_time/conversion.hpp>

#include "blocktestsupport.h"
#include "fs/appfolders.h"
#include "fs/pathqueries.h"
#include "logtap.h"
#include "oscompat/durable.h"
#include "oscompat/testjournal.h"
#include "runtime/conversions.h"
#include "tmpfsmount.h"
#include "uploadsupport.h"

namespace {

// No separator is added between folder and id, so the folder string has to end with one.
std::string temp_of(std::int64_t id) { return downloads_temp_folder() + std::to_string(id); }

// The first line of the tap that begins with the prefix, at that level; empty when none.
std::string line_starting(const logtap& tap, logtap::level lvl, const std::string& prefix) {
  // A line shorter than the prefix compares unequal instead of throwing, since the comparison
  // starts at offset 0.
  for (const auto& l : tap.lines())
    if (l.lvl == lvl && l.text.compare(0, prefix.size(), prefix) == 0) return l.text;
  return {};
}

std::time_t mtime_of(const std::string& path) {
  // Zeroed first, so a path that can't be read gives 0, the epoch, which is none of the dates
  // expected in these tests.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtime;
}

// Seconds since the epoch, the unit of st_mtime, so both sides of a date check compare as plain
// numbers whatever the local time zone.
std::time_t utc(const char* text) { return boost::posix_time::to_time_t(parse_iso_datetime(text)); }

}  // namespace

// Adds to the upload fixture the means to measure a download: what the journal shows was asked for
// by range, and what the engine was told about the target.
class block_download : public upload_fixture {
 protected:
  // The record as the platform gives it now. The caller owns it and may alter it to fake a wrong
  // MD5 or missing dates without touching the remote file.
  std::unique_ptr<FileInfoCustom> info(std::int64_t id) {
    auto f = client->get_latest_file_infos(id, true).first;
    EXPECT_TRUE(f);
    return f;
  }
  // Only GETs with a Range header count as fetching content, so HEAD requests and the POSTs for
  // hashes don't disturb the number.
  std::size_t ranged_gets() const {
    std::size_t n = 0;
    for (const auto& q : server->journal())
      if (q.method == "GET" && q.has_header("Range")) ++n;
    return n;
  }
  // Bytes the Range headers of the journal asked for.
  std::uint64_t ranged_bytes() const {
    // Sums the lengths over each comma-separated item. Both ends of a range are inclusive, hence
    // the + 1: "bytes=0-99,200-299" gives 100 + 100 = 200. An open range such as "500-" would make
    // stoull throw, so each item must have both ends.
    std::uint64_t n = 0;
    for (const auto& q : server->journal()) {
      if (q.method != "GET" || !q.has_header("Range")) continue;
      // Drops the six characters of "bytes=".
      std::string ranges = q.header("Range").substr(6);
      std::size_t pos = 0;
      while (pos < ranges.size()) {
        std::size_t comma = ranges.find(',', pos);
        // The last item has no comma after it and runs to the end of the string; pos then passes
        // the end and stops the loop.
        if (comma == std::string::npos) comma = ranges.size();
        const std::string item = ranges.substr(pos, comma - pos);
        const std::size_t dash = item.find('-');
        n += std::stoull(item.substr(dash + 1)) - std::stoull(item.substr(0, dash)) + 1;
        pos = comma + 1;
      }
    }
    return n;
  }
  // Counts the adds announced for this path as the program's own doing; adds of other origins or
  // other paths are left out.
  std::size_t own_adds_of(const std::string& path) {
    std::size_t n = 0;
    for (const auto& e : engine.own_changes)
      if (e.source == path && e.type == LocalAdd && e.origin == LocalOriginOwnChange) ++n;
    return n;
  }
};

// The blocks share one remote id, hence one temporary file, and the first three share the target
// path r.bin as well. Each has to clear away what would change the outcome of the next.
TEST_F(block_download, result_codes_without_and_before_the_transfer) {
  const std::string content = random_bytes(kMiB + 300, 7);
  const std::int64_t id = model().add_file(my_root, "r.bin", content, me);
  const auto f = info(id);

  // The target already has the content: nothing is asked of the platform and a leftover
  // temporary file of that id goes.
  {
    logtap tap;
    const std::string target = local("r.bin", content);
    ASSERT_TRUE(testenv::write_file(temp_of(id), "half"));
    // info() above may have left requests in the journal; the zero expected below is about the
    // download alone.
    server->clear_journal();
    EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_not_needed);
    EXPECT_EQ(server->request_count(), 0u);
    EXPECT_FALSE(present(temp_of(id)));
    EXPECT_TRUE(tap.has(logtap::info, "[API] fina=\"" + target +
                                          "\" Le fichier n'a pas été téléchargé : il est déjà présent en local."))
        << tap.dump();
    // The lock registry's handle was closed around the reading of the target, then reopened.
    ASSERT_GE(engine.toggles.size(), 2u);
    // The flag is true when the handle is closed for the target and false when it is reopened, so
    // the first and last entries must form that pair.
    EXPECT_EQ(engine.toggles.front(), std::make_pair(target, true));
    EXPECT_EQ(engine.toggles.back(), std::make_pair(target, false));
    // The next block downloads to this same path and needs it absent, or the content would be
    // found in place again.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(target)));
  }
  // Another download of the same id holds the temporary file.
  {
    logtap tap;
    // Taking the path lock by hand stands in for a second download of the id. It is released right
    // after the call because the later blocks need the same temporary file.
    ASSERT_TRUE(path_locks::get().lock(temp_of(id), 0));
    server->clear_journal();
    EXPECT_EQ(client->download_file_by_blocks(root + "/r.bin", *f, 1, false, false), apifunctions::download_temp_in_use);
    path_locks::get().unlock(temp_of(id));
    EXPECT_EQ(server->request_count(), 0u);
    EXPECT_TRUE(tap.has(logtap::warn, "[API] fiid=" + std::to_string(id) +
                                          " Le fichier temporaire pour le téléchargement du fichier est déjà utilisé "
                                          "(verrouillage interne)."))
        << tap.dump();
  }
  // A local file of other content that no version of the remote file had: conflict.
  {
    logtap tap;
    const std::string target = local("r.bin", "my own edit");
    EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_conflict);
    EXPECT_FALSE(present(target));  // moved aside under its conflict name
    // One file in the folder shows the local edit was renamed and not deleted, and that nothing
    // was downloaded beside it.
    EXPECT_EQ(QDir(QString::fromStdString(root)).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(tap.has(logtap::warn, "Conflit detecte en debut de telechargement, fichier=" + std::to_string(id)))
        << tap.dump();
    EXPECT_EQ(ranged_gets(), 0u);
    // The early exit on a conflict must release its locks just as a finished download does.
    EXPECT_TRUE(engine.locks.empty());
  }
  // The rebuilt file does not have the MD5 announced: 5, and the temporary file stays for the
  // next call.
  {
    // Only the announced MD5 is altered; the server still sends the true content. The temporary
    // file therefore ends up complete and correct, yet is refused.
    auto wrong = info(id);
    wrong->hash = md5_of("something else");
    const std::string target = root + "/r2.bin";
    EXPECT_EQ(client->download_file_by_blocks(target, *wrong, 1, false, false), apifunctions::download_md5_mismatch);
    EXPECT_FALSE(present(target));
    EXPECT_EQ(testenv::read_file(temp_of(id)), content);
    // Each add announced for the target is matched by a withdrawal, because the file never arrived
    // there.
    EXPECT_EQ(own_adds_of(target), engine.withdrawn.size());
  }
}

// With a size of 0 there is no range to ask for, so no GET is expected, but the target must still
// be created and announced.
TEST_F(block_download, an_empty_remote_file_is_made_with_one_head_request) {
  logtap tap;
  const std::int64_t id = model().add_file(my_root, "empty.txt", std::string(), me);
  const auto f = info(id);
  const std::string target = root + "/empty.txt";
  server->clear_journal();
  EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_done);
  ASSERT_EQ(server->request_count(), 1u);
  EXPECT_EQ(server->journal()[0].method, "HEAD");
  ASSERT_TRUE(present(target));
  EXPECT_EQ(genericfilesystem::file_size(target), 0u);
  // A total of 0 is logged as 100%, as there is nothing to divide by. The compared prefix stops at
  // the opening parenthesis and leaves the rest of the line unchecked.
  EXPECT_FALSE(line_starting(tap, logtap::debug,
                             "[API] fina=\"" + target +
                                 "\" Fichier téléchargé. Transféré : 0 octet(s), Total : 0 octet(s) (~100%). (")
                   .empty())
      << tap.dump();
  EXPECT_EQ(own_adds_of(target), 2u);  // the write, and the dates
  EXPECT_TRUE(engine.withdrawn.empty());
}

// The engine can name local files recorded under the wanted MD5. A copy of one replaces the
// transfer, but only if its real content still matches; otherwise the next candidate is tried, and
// the platform comes last.
TEST_F(block_download, content_another_synced_file_has_is_copied_not_fetched) {
  const std::string content = random_bytes(2 * kMiB + 5, 3);
  const std::int64_t id = model().add_file(my_root, "copy.bin", content, me);
  const auto f = info(id);
  // The tree's MD5 of the first candidate is older than its content: that copy is refused.
  const std::string stale = local("stale.bin", "changed since it was recorded");
  const std::string good = local("good.bin", content);
  // The stale file has to be first: the good one is then reached only if the refusal of a
  // candidate doesn't end the search.
  engine.files_by_hash[f->hash] = {stale, good};
  const std::string target = root + "/copy.bin";
  logtap tap;
  server->clear_journal();
  EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_done);
  EXPECT_EQ(testenv::read_file(target), content);
  EXPECT_EQ(testenv::read_file(stale), "changed since it was recorded");
  EXPECT_EQ(ranged_gets(), 0u);
  EXPECT_EQ(requests_to("HEAD", "/api/file/"), 1u);
  EXPECT_FALSE(present(temp_of(id)));
  // Here the percentage is the transferred share of the total, 0 of 2097157 bytes, so a file
  // copied locally logs ~0% although it is complete.
  EXPECT_FALSE(line_starting(tap, logtap::debug,
                             "[API] fina=\"" + target + "\" Fichier téléchargé. Transféré : 0 octet(s), Total : " +
                                 std::to_string(content.size()) + " octet(s) (~0%). (")
                   .empty())
      << tap.dump();

  // No candidate holds the content after all: the blocks are fetched.
  const std::string other = root + "/copy2.bin";
  // copy.bin holds the content by now, but the engine doesn't list it under the hash, so it is no
  // candidate.
  engine.files_by_hash[f->hash] = {stale};
  server->clear_journal();
  EXPECT_EQ(client->download_file_by_blocks(other, *f, 1, false, false), apifunctions::download_done);
  EXPECT_EQ(testenv::read_file(other), content);
  // The ranges add up to exactly the file's size: nothing of the refused candidate is reused and
  // nothing is fetched twice.
  EXPECT_EQ(ranged_bytes(), content.size());
}

TEST_F(block_download, an_interrupted_temporary_file_fetches_only_what_it_lacks) {
  const std::string content = random_bytes(3 * kMiB + 100, 11);
  const std::int64_t id = model().add_file(my_root, "big.bin", content, me);
  const auto f = info(id);
  // A leftover of an earlier call: right up to 1.5 MiB, 1 MiB of something else, right again,
  // then a tail longer than the file is now (the platform's file shrank).
  std::string leftover = content;
  const std::string wrong = random_bytes(kMiB, 12);
  // The damage runs from 1.5 to 2.5 MiB, half of block 1 and half of block 2. Comparing whole
  // blocks would fetch 2 MiB; comparing sub-blocks leaves numbers 24 to 39, which is 16 * 64 KiB =
  // 1 MiB, the figure expected below.
  leftover.replace(3 * kMiB / 2, kMiB, wrong);
  // The extra 2 MiB must be cut off before the file is put in place, or neither the content nor
  // its MD5 would match.
  leftover += random_bytes(2 * kMiB, 13);
  ASSERT_TRUE(testenv::write_file(temp_of(id), leftover));
  const std::string target = root + "/big.bin";
  server->clear_journal();
  EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_done);
  EXPECT_EQ(testenv::read_file(target), content);
  EXPECT_EQ(ranged_bytes(), kMiB);
  EXPECT_FALSE(present(temp_of(id)));
}

TEST_F(block_download, an_older_local_version_fetches_only_the_changed_ranges) {
  const std::string old_content = random_bytes(3 * kMiB, 21);
  std::string new_content = old_content;
  // Changes bytes 10 to 109 of sub-block 5 in block 1. They lie within a single sub-block, so one
  // range of kSub bytes is all that has to be fetched.
  new_content.replace(kMiB + 5 * kSub + 10, 100, random_bytes(100, 22));
  const std::int64_t id = model().add_file(my_root, "doc.bin", old_content, me);
  // The old content stays known as an earlier version of the remote file. That makes the local
  // copy outdated and not a conflict, unlike "my own edit" in the first test.
  model().add_version(id, new_content);
  // Creation comes first and modification second, as the two checks below show.
  model().set_dates(id, "2021-03-04T05:06:07+00:00", "2022-01-02T03:04:05+00:00");
  const auto f = info(id);
  const std::string target = local("doc.bin", old_content);
  server->clear_journal();
  EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_done);
  EXPECT_EQ(testenv::read_file(target), new_content);
  EXPECT_EQ(ranged_bytes(), kSub);
  // The remote dates: modification as mtime, creation in the program's attribute.
  EXPECT_EQ(mtime_of(target), utc("2022-01-02T03:04:05Z"));
  EXPECT_EQ(genericfilesystem::creation_time(target), parse_iso_datetime("2021-03-04T05:06:07Z"));
  ASSERT_FALSE(engine.synced_marks.empty());
  EXPECT_EQ(engine.synced_marks.back(), target);
  ASSERT_GE(engine.own_changes.size(), 2u);
  // Replacing an existing file is announced as a modification and setting its dates afterwards as
  // an add; for a new target both are adds.
  EXPECT_EQ(engine.own_changes[engine.own_changes.size() - 2].type, LocalModify);
  EXPECT_EQ(engine.own_changes.back().type, LocalAdd);
  EXPECT_TRUE(engine.withdrawn.empty());
}

// A refusal by the platform leaves as an exception and not as a result code, and it removes the
// temporary file, whereas an MD5 mismatch keeps it.
TEST_F(block_download, a_refused_ranged_request_drops_the_temporary_file) {
  const std::int64_t id = model().add_file(my_root, "busy.bin", random_bytes(kMiB, 31), me);
  const auto f = info(id);
  model().set_preparing(id, true);
  try {
    client->download_file_by_blocks(root + "/busy.bin", *f, 1, false, false);
    ADD_FAILURE() << "no exception";
  } catch (const corvaneexception& e) {
    EXPECT_EQ(e.code, 19);
    // The name is looked for anywhere in the stack, so the check doesn't depend on which inner
    // calls added theirs.
    const auto stack = e.call_stack();
    EXPECT_NE(std::find(stack.begin(), stack.end(), "apifunctions::download_file_by_blocks()"), stack.end());
  }
  EXPECT_FALSE(present(temp_of(id)));
  EXPECT_FALSE(present(root + "/busy.bin"));
  EXPECT_TRUE(engine.locks.empty());
}

TEST_F(block_download, dates_missing_from_the_record_come_from_the_remote_tree) {
  const std::int64_t id = model().add_file(my_root, "d.txt", "dated", me);
  auto f = info(id);
  // Both dates are blanked in the record alone. The engine's remote tree, looked up by the
  // target's path, is then the one place left that has a modification date.
  f->modification = datetimevalue();
  f->creation = QDateTime();
  const std::string target = root + "/d.txt";
  auto node = std::make_unique<FileInfoCustom>();
  node->modification.set_text("2020-06-07T08:09:10+00:00");
  engine.remote_nodes[target] = std::move(node);
  EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_done);
  EXPECT_EQ(mtime_of(target), utc("2020-06-07T08:09:10Z"));
}

// The creation date is kept in a file attribute, which ramfs can't store. The download must still
// succeed, set the mtime and log a warning about the date it gave up.
TEST_F(block_download, where_no_creation_time_can_be_kept_the_modification_alone_is_set) {
  // Mounting needs privileges the test run may lack; skipping keeps that apart from a failure.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a ramfs";
  testenv::tmpfs_mount mnt(root + "/ram", "ramfs");
  if (!mnt.mounted()) GTEST_SKIP() << "ramfs mount refused";
  const std::int64_t id = model().add_file(my_root, "x.txt", "no attributes here", me);
  model().set_dates(id, "2021-03-04T05:06:07+00:00", "2022-01-02T03:04:05+00:00");
  const auto f = info(id);
  const std::string target = mnt.dir() + "/x.txt";
  logtap tap;
  EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_done);
  EXPECT_EQ(mtime_of(target), utc("2022-01-02T03:04:05Z"));
  EXPECT_TRUE(tap.has(logtap::warn, "[API] Date de creation non appliquee, mtime appliquee en fallback, file=\"" +
                                        target + "\""))
      << tap.dump();
}

// A download takes its target's place only once the temporary file's data are on the disk, and
// the folder is flushed after the rename; across file systems the copy beside the target is flushed
// the same way before it takes the target's place. An older version at the target is swapped out
// (put in place by that copy across file systems, which cannot swap) and leaves nothing behind.
TEST_F(block_download, the_new_content_reaches_the_disk_before_it_replaces_the_target) {
  // Two independent flags give four cases: whether the target lies on another file system than the
  // temporary file, and whether an older version is already there.
  struct kase {
    const char* name;
    bool other_file_system;
    bool replacing;
  };
  for (const kase c : {kase{"same file system", false, false}, kase{"another file system", true, false},
                       kase{"same file system, over an older version", false, true},
                       kase{"another file system, over an older version", true, true}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<testenv::tmpfs_mount> mnt;
    std::string folder = root;
    if (c.other_file_system) {
      // Moves on to the next case without skipping the test, so the cases on the same file system
      // still run for an ordinary user.
      if (::geteuid() != 0) continue;  // needs root to mount a ramfs
      mnt = std::make_unique<testenv::tmpfs_mount>(root + "/ram", "ramfs");
      if (!mnt->mounted()) continue;
      folder = mnt->dir();
    }
    // Gives durable-s, durable-x, durable-sr and durable-xr. The directory check below filters by
    // substring, and durable-s is also part of durable-sr, so the plain case has to run before the
    // replacing one.
    const std::string stem = std::string("durable-") + (c.other_file_system ? "x" : "s") + (c.replacing ? "r" : "");
    const std::int64_t id =
        model().add_file(my_root, stem + ".txt", c.replacing ? "an older content" : "the platform's new content", me);
    if (c.replacing) {
      // Makes the content at the target a known earlier version, so it is replaced and not set
      // aside as a conflict.
      model().add_version(id, "the platform's new content");
    }
    const auto f = info(id);
    const std::string target = folder + "/" + f->name;
    if (c.replacing) {
      ASSERT_TRUE(testenv::write_file(target, "an older content"));
    }
    const std::string journal = testenv::make_temp_dir("journal");
    // Recording is switched on just for the call, so the preparations above and the reads below
    // stay out of the journal.
    oscompat::journal::set_folder(journal);
    EXPECT_EQ(client->download_file_by_blocks(target, *f, 1, false, false), apifunctions::download_done);
    oscompat::journal::set_folder("");
    EXPECT_EQ(testenv::read_file(target), "the platform's new content");
    EXPECT_FALSE(present(temp_of(id)));
    // Hidden files are listed too, because the copy made beside the target has a name starting
    // with a dot and would otherwise go unnoticed if left behind.
    EXPECT_EQ(QDir(QString::fromStdString(folder))
                  .entryList(QDir::Files | QDir::Hidden)
                  .filter(QString::fromStdString(stem))
                  .size(),
              1);

    // The file that is renamed onto the target. A rename can't cross file systems, so there it is
    // a hidden copy in the target's folder, named with the process id; otherwise it is the
    // temporary file itself.
    const std::string placed = c.other_file_system ? folder + "/.qd-move-" + std::to_string(::getpid()) + "-" + f->name
                                                   : temp_of(id);
    // The order is the point: data flushed, then renamed, then the folder flushed. A rename ahead
    // of the flush could leave the target with incomplete data after a power cut.
    const std::vector<std::string> expected = {
        "{\"call\":\"fdatasync\",\"path\":\"" + placed + "\"}",
        "{\"call\":\"rename\",\"path\":\"" + placed + "\",\"to\":\"" + target + "\"}",
        "{\"call\":\"fsync-folder\",\"path\":\"" + folder + "\"}",
    };
    std::vector<std::string> calls;
    // Keeps the lines about the placed file and the folder flushes. The quotes around the path
    // stop id 12 from matching the temporary file of id 123.
    std::istringstream lines(testenv::read_file(journal + "/" + oscompat::durable::kJournalFile));
    for (std::string line; std::getline(lines, line);)
      if (line.find("\"" + placed + "\"") != std::string::npos || line.find("fsync-folder") != std::string::npos)
        calls.push_back(line);
    EXPECT_EQ(calls, expected);
  }
}
