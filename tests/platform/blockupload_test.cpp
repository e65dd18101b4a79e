/*
 * Drives the block upload end to end against the test double and checks both sides of it. A case
 * writes a local file, sets what the platform holds and what the engine remembers of it, runs the
 * upload, then reads the journal of requests, the platform's model, the two cache files and the
 * engine's locks. Faults queued on the double make it refuse, stall or cut a request. Cases that
 * look at an upload in mid-stream run it on the fixture's worker thread, which hands its outcome
 * back through atomics, and they wait for a sign of progress before they look.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <thread>

#include "blocktestsupport.h"
#include "fs/appfolders.h"
#include "fs/pathqueries.h"
#include "logtap.h"
#include "oscompat/threadid.h"
#include "oscompat/xdgpaths.h"
#include "transfer/blockshandler.h"
#include "transfer/connectionspeedmanager.h"
#include "transfer/uploadstream.h"
#include "uploadsupport.h"

namespace {

// Big-endian, as the numbers in the stream are: be(10, 4) gives the bytes 00 00 00 0a. n may be 8
// at most, since shifting a 64-bit value by 64 or more is undefined.
std::string be(std::uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// "_h" names the cache of the stream's header, "_o" that of its offsets text. The id is hashed
// from name, size, content and parent, so a second upload of the same file to the same folder
// meets the same two names.
std::string cache_path(const std::string& id, const char* suffix) { return uploads_temp_folder() + id + suffix; }

}  // namespace

// Adds a journal filter and a worker thread to the upload fixture. The worker uses the fixture's
// members, so it has to be joined before the fixture goes; TearDown sees to the cases that end
// early.
class block_upload : public upload_fixture {
 protected:
  // The upload id the procedure gives the local file in that folder.
  std::string id_of(const std::string& path, std::int64_t parent) {
    // Size and MD5 are read from disk here, so the file must already have its final content. The
    // parent is the one sent to the platform, not the one passed to the upload: a virtual root of
    // -2 counts as 0.
    return apifunctions::upload_id(genericfilesystem::filename(path), genericfilesystem::file_size(path),
                                   md5_file_hex(path), parent);
  }
  // Matches by prefix: "/api/sync/upload/" finds the streams of any task, the same with an id
  // appended those of one. The entries are copied out, so they stay usable after the journal is
  // cleared.
  std::vector<fakeplatform::recorded_request> requests(const std::string& method, const std::string& prefix) const {
    std::vector<fakeplatform::recorded_request> out;
    for (const auto& q : server->journal())
      if (q.method == method && q.path.compare(0, prefix.size(), prefix) == 0) out.push_back(q);
    return out;
  }
  // Runs the upload on its own thread; its result or its exception code lands in the fields.
  void start_upload(const std::string& path, std::int64_t parent) {
    // The path is captured by value because the caller may return, and its string die, before the
    // thread gets to run.
    worker = std::thread([this, path, parent] {
      // Stored before the upload begins: an interruption is addressed to a thread id, and a test
      // that has seen the stream running can rely on this one being set.
      worker_thread_id = oscompat::current_thread_id();
      apifunctions copy = *client;
      try {
        auto file = copy.upload_file_by_blocks(path, parent, 1, false);
        // -1 stands for a call that returned no file, which keeps it apart from the initial 0 of a
        // worker that threw or has not finished.
        worker_result = file ? file->id : -1;
      } catch (const corvaneexception& e) {
        worker_code = e.code;
      }
      // Set last, on the normal path and after a caught exception alike, so a test that sees it
      // true can read the result and the code.
      worker_done = true;
    });
  }
  // A failed ASSERT leaves the test body with the worker still running, and destroying a joinable
  // std::thread terminates the process. Cases that joined it themselves skip this branch.
  void TearDown() override {
    if (worker.joinable()) {
      // Goes before the join: a stream that waits on a stalled server would otherwise keep the
      // join waiting too.
      server->stop();
      worker.join();
    }
    // The pause is held by a process-wide object, so a case that ended while paused must not hand
    // it on to the next one.
    ConnectionSpeedManager::getInstance()->resumeAll();
    upload_fixture::TearDown();
  }

  std::thread worker;
  std::atomic<std::uint32_t> worker_thread_id{0};
  std::atomic<std::int64_t> worker_result{0};
  // Starts at -1 and not 0, because 0 is a code an upload can really throw, as the answer 500 to a
  // stream shows.
  std::atomic<int> worker_code{-1};
  std::atomic<bool> worker_done{false};
};

TEST_F(block_upload, a_new_file_is_one_stream_and_its_caches_leave_with_it) {
  // Fixes the id of the next element, here the folder, so that the parent is a known 7 in the
  // upload id, in the state request and in the stream.
  model().set_next_id(7);
  const std::int64_t folder = model().add_folder(my_root, "Docs", me);
  ASSERT_EQ(folder, 7);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/Docs")));
  const std::string path = local("Docs/notes.text", "hello");
  const std::string md5 = md5_of("hello");
  const std::string id = id_of(path, 7);
  EXPECT_EQ(id, md5_of("notes.text_5_" + md5 + "_7"));
  logtap tap;
  auto file = client->upload_file_by_blocks(path, 7, 1, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(model().find_file(file->id)->content(), "hello");
  EXPECT_EQ(model().find_file(file->id)->parent_id, 7);

  const auto checks = requests("POST", "/api/sync/check");
  ASSERT_EQ(checks.size(), 1u);
  // The whole body is compared, so the order of the keys counts, and the numbers have to go as
  // quoted strings.
  EXPECT_EQ(checks[0].body, "{\"md5\":\"" + md5 + "\",\"task\":\"" + id +
                                "\",\"parentFolder\":\"7\",\"name\":\"notes.text\",\"size\":\"5\"}");
  const auto puts = requests("PUT", "/api/sync/upload/" + id);
  ASSERT_EQ(puts.size(), 1u);
  std::string raw_md5;
  // The stream carries the MD5 as 16 raw bytes, so each pair of hex digits becomes one byte.
  for (std::size_t i = 0; i < 32; i += 2) raw_md5 += static_cast<char>(std::stoi(md5.substr(i, 2), nullptr, 16));
  // Header: type 0 for a new file, parent (4 bytes), name length (4), name, raw MD5 (16), file
  // size (8). Then one chunk: a 0 byte, position (8), length (4), data; a closing FF ends the
  // stream. The zero bytes are built as std::string(1, '\0') because a literal would end at them.
  EXPECT_EQ(puts[0].body, std::string(1, '\0') + be(7, 4) + be(10, 4) + "notes.text" + raw_md5 + be(5, 8) +
                              std::string(1, '\0') + be(0, 8) + be(5, 4) + "hello" + "\xFF");
  // 1 + 4 + 4 + 10 + 16 + 8 = 43 bytes of header, 13 + 5 of chunk and 1 closing byte.
  EXPECT_EQ(puts[0].body.size(), 62u);
  EXPECT_FALSE(present(cache_path(id, "_h")));
  EXPECT_FALSE(present(cache_path(id, "_o")));
  bool done_line = false;
  // rfind with position 0 tests for a prefix; the text after the last bracket is left unchecked.
  // The ratio is bytes sent over file size, 62 / 5 = 1240 %, so small files go far above 100.
  for (const auto& l : tap.lines())
    if (l.lvl == logtap::debug && l.text.rfind("[API] fina=\"" + path +
                                                   "\" Fichier uploadé. Transféré : 62 octet(s), Total : 5 octet(s) "
                                                   "(~1240.00%). (",
                                               0) == 0)
      done_line = true;
  EXPECT_TRUE(done_line) << tap.dump();
  EXPECT_TRUE(engine.locks.empty());
}

TEST_F(block_upload, a_new_version_sends_only_the_changed_blocks) {
  const std::string remote = random_bytes(4 * kMiB + 321, 21);
  const std::int64_t id = model().add_file(my_root, "big.bin", remote, me);
  // The hash the engine remembers equals the platform's content, which tells the upload that only
  // the local side changed. A different hash would make this a conflict.
  engine.remote_hashes["big.bin"] = md5_of(remote);
  std::string changed = remote;
  // The XOR with a non-zero value guarantees that this byte differs, whatever the random sequence
  // holds there.
  changed[2 * kMiB + 77] ^= 0x11;
  const std::string path = local("big.bin", changed);
  auto file = client->upload_file_by_blocks(path, my_root, 1, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->id, id);
  EXPECT_TRUE(model().find_file(id)->content() == changed);
  const auto puts = requests("PUT", "/api/sync/upload/");
  ASSERT_EQ(puts.size(), 1u);
  // The limit is 131072 bytes: one changed sub-block of 65536 fits under it together with the
  // header, two would not.
  EXPECT_LT(puts[0].body.size(), kMiB / 8);
  // The first header byte tells the two kinds of stream apart: 1 for a new version of a remote
  // file, 0 for a new file.
  EXPECT_EQ(puts[0].body[0], '\x01');
}

TEST_F(block_upload, what_the_platform_holds_is_not_sent_again) {
  model().add_file(my_root, "same.txt", "same", me);
  engine.remote_hashes["same.txt"] = md5_of("same");
  const std::string path = local("same.txt", "same");
  const std::string id = id_of(path, my_root);
  // Lies at the very name this upload would use for its header cache. That it survives shows that
  // the upload ends on the state answer, before it touches its caches.
  ASSERT_TRUE(testenv::write_file(cache_path(id, "_h"), "left by an earlier run"));
  auto file = client->upload_file_by_blocks(path, my_root, 1, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "same.txt");
  EXPECT_EQ(requests("PUT", "/api/sync/upload/").size(), 0u);
  EXPECT_EQ(testenv::read_file(cache_path(id, "_h")), "left by an earlier run");
}

// The parent -2 has to become 0 in three places: the upload id, the state request and the stream
// header. The platform then files the upload under the user's root.
TEST_F(block_upload, a_virtual_root_parent_is_sent_as_zero) {
  const std::string path = local("top.txt", "top level");
  const std::string id = id_of(path, 0);
  auto file = client->upload_file_by_blocks(path, -2, 1, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(model().find_file(file->id)->parent_id, my_root);
  EXPECT_NE(requests("POST", "/api/sync/check").at(0).body.find("\"parentFolder\":\"0\""), std::string::npos);
  const auto puts = requests("PUT", "/api/sync/upload/" + id);
  ASSERT_EQ(puts.size(), 1u);
  // Bytes 1 to 4 of the header are the parent, right after the type byte.
  EXPECT_EQ(puts[0].body.substr(1, 4), be(0, 4));
}

// Covers two outcomes of a state request that cannot be used: a status with a meaning of its own
// throws its code, while an unknown status or a body without usable content is logged and gives no
// file.
TEST_F(block_upload, refusals_of_the_state_request) {
  const std::string path = local("r.txt", "refused content");
  struct row {
    int status;
    const char* body;
    int code;  // -1: none returned
    const char* message;
    const char* line;
  } rows[] = {
      {403, "{}", 6, "check_file_state permission denied", "[API] (403) check_file_state - Droits insuffisants"},
      {423, "{}", 9, "check_file_state remote element locked",
       "[API] (423) check_file_state - Le fichier distant est verrouille par quelqu'un d'autre."},
      {507, "{}", 10, "check_file_state insufficient remote storage",
       "[API] (507) check_file_state - Probleme de quota/espace."},
      {422, "{}", 11, "check_file_state invalid remote name",
       "[API] (422) check_file_state - Le nom du fichier distant contient un caractere invalides"},
      {206, "{\"task\":{\"length\":0}}", -1, "", "[API] Erreur lors de la requete de verification de l'etat du fichier"},
      {206, "{\"task\":{}}", -1, "", "[API] Erreur lors de la requete de verification de l'etat du fichier"},
      {210, "{\"file\":{\"id\":5}}", -1, "", "[API] Erreur lors de la requete de verification de l'etat du fichier"},
      {500, "{}", -1, "", "[API] check_file_state - Erreur inconnu"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.status);
    // A new tap for each row, so that a line logged for an earlier row cannot satisfy this one.
    logtap tap;
    server->clear_faults();
    answer_next("/api/sync/check", r.status, r.body, true);
    try {
      EXPECT_FALSE(client->upload_file_by_blocks(path, my_root, 1, false));
      // Reached when nothing was thrown, which is right just for the rows marked -1.
      EXPECT_EQ(r.code, -1);
    } catch (const corvaneexception& e) {
      EXPECT_EQ(e.code, r.code);
      EXPECT_EQ(e.message, r.message);
      // The stack lists the innermost function first, so the upload itself is expected to be the
      // one that throws here.
      EXPECT_EQ(e.call_stack().front(), "apifunctions::upload_file_by_blocks()");
      if (r.code == 10) {
        // The exception for missing space carries the size of the file: "refused content" has 15
        // bytes.
        EXPECT_EQ(e.get_detail<std::uint64_t>("ex_file_size"), 15u);
      }
    }
    EXPECT_TRUE(tap.has(logtap::error, r.line)) << tap.dump();
    EXPECT_TRUE(engine.locks.empty());
  }
  // The journal is not cleared between rows, so this speaks for the whole table.
  EXPECT_EQ(requests("PUT", "/api/sync/upload/").size(), 0u);
}

TEST_F(block_upload, a_failing_stream_cancels_its_task_and_removes_its_caches) {
  const std::string path = local("fail.bin", random_bytes(300000, 4));
  const std::string id = id_of(path, my_root);
  {
    answer_next("/api/sync/upload/{task}", 500);
    try {
      client->upload_file_by_blocks(path, my_root, 1, false);
      ADD_FAILURE();
    } catch (const corvaneexception& e) {
      // A status without a code of its own arrives as code 0 with the number as its message.
      EXPECT_EQ(e.code, 0);
      EXPECT_EQ(e.message, "500");
      EXPECT_EQ(e.call_stack().back(), "apifunctions::upload_file_by_blocks()");
    }
    // One DELETE exactly: the upload withdraws its task after the failure, and does so once.
    EXPECT_EQ(requests("DELETE", "/api/sync/upload/" + id).size(), 1u);
    EXPECT_FALSE(present(cache_path(id, "_h")));
    EXPECT_FALSE(present(cache_path(id, "_o")));
  }
  // The connection cut while the stream runs: the same, and the platform drops the task.
  server->clear_faults();
  // The DELETE of the first half is still in the journal and would spoil the count of one below.
  server->clear_journal();
  ASSERT_EQ(model().files_in(my_root).size(), 1u);  // the double stored the stream it answered 500 to
  // Left in place, this file would meet the second upload with the same name and content, and
  // there might be no stream to cut.
  model().remove_file(model().files_in(my_root)[0].id);
  fakeplatform::fault cut;
  cut.path = "/api/sync/upload/{task}";
  cut.method = "PUT";
  // Falls inside the 300000 bytes of content, so the platform is left with part of a task to drop.
  cut.body_cut_after = 100000;
  server->add_fault(cut);
  EXPECT_THROW(client->upload_file_by_blocks(path, my_root, 1, false), corvaneexception);
  EXPECT_EQ(requests("DELETE", "/api/sync/upload/" + id).size(), 1u);
  EXPECT_FALSE(tasks->exists(id));
  EXPECT_FALSE(present(cache_path(id, "_h")));
  EXPECT_FALSE(present(cache_path(id, "_o")));
  EXPECT_TRUE(engine.locks.empty());
}

// While the stream runs, the caches hold its first bytes and the offsets text, made afresh
// (a link at their name is replaced, never followed) and private; a second upload of the same
// content is refused its locks; an interruption ends it, cancelling the task.
TEST_F(block_upload, the_caches_of_a_running_stream) {
  // Larger than what the loopback socket buffers take, so that the stream is still being
  // sent when the platform stops reading.
  const std::string content = random_bytes(24 * kMiB, 5);
  const std::string path = local("run.bin", content);
  const std::string id = id_of(path, my_root);
  const std::string victim = testenv::make_temp_dir("victim") + "/victim.txt";
  ASSERT_TRUE(testenv::write_file(victim, "keep me"));
  // Planted before the start at the exact name the upload will compute. A plain open for writing
  // would go through the link and overwrite victim.txt, which is checked further down.
  ASSERT_EQ(::symlink(victim.c_str(), cache_path(id, "_h").c_str()), 0);
  fakeplatform::fault stall;
  stall.path = "/api/sync/upload/{task}";
  stall.body_stall_after = 500000;
  server->add_fault(stall);
  start_upload(path, my_root);
  // Once the platform holds this much, the caches have been written and the sender is stuck on a
  // server that no longer reads. The checks that follow need that standstill.
  ASSERT_TRUE(tasks->wait_held(id, 500000));

  // Rebuilt from the same parent, name, MD5 and size, the header must match the cache byte for
  // byte.
  auto header = blockshandler::build_new_file_header(my_root, "run.bin", md5_of(content), content.size());
  EXPECT_EQ(testenv::read_file(cache_path(id, "_h")), std::string(header->data.get(), header->size));
  // The text has one entry for each MiB: 24 of them, from position 0 to 23 * 1048576 = 24117248.
  // The length is the same throughout because the content is a whole number of MiB.
  std::string offsets = "{ \"offsets\": [ ";
  for (int b = 0; b < 24; ++b)
    offsets += std::string(b ? ", " : "") + "{ \"position\": " + std::to_string(b * kMiB) + ", \"length\": 1048576 }";
  EXPECT_EQ(testenv::read_file(cache_path(id, "_o")), offsets + " ] }");
  for (const char* suffix : {"_h", "_o"}) {
    struct stat st {};
    // lstat and not stat: stat would follow a link that was still there and report its target as a
    // regular file.
    ASSERT_EQ(::lstat(cache_path(id, suffix).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_EQ(testenv::read_file(victim), "keep me");

  {
    logtap tap;
    // The same content, name and folder give the same id, so this call wants the lock on the
    // header cache that the running one holds. It gets no file back, and no exception.
    apifunctions second = *client;
    EXPECT_FALSE(second.upload_file_by_blocks(path, my_root, 1, false));
    EXPECT_TRUE(tap.has(logtap::error, "[API] fina=\"" + path + "\" foid=" + std::to_string(my_root) +
                                           " : impossible de verouiller le cache des headers lors de l'envoi"))
        << tap.dump();
  }

  // The worker is blocked in its stream, so the id it stored at its start is valid here.
  thread_interrupts::instance()->request(worker_thread_id, "stop");
  // Waits for the flag before joining, so that an upload that ignores the request fails the test
  // here and is left to TearDown, where the server is stopped first.
  ASSERT_TRUE(testenv::wait_until([&] { return worker_done.load(); }));
  worker.join();
  // 5 is the code of an interruption, the same as when one arrives before the stream.
  EXPECT_EQ(worker_code, 5);
  EXPECT_FALSE(present(cache_path(id, "_h")));
  EXPECT_FALSE(present(cache_path(id, "_o")));
  EXPECT_EQ(requests("DELETE", "/api/sync/upload/" + id).size(), 1u);
  EXPECT_TRUE(engine.locks.empty());
}

// The platform holds part of the stream (an earlier request broke off): the next upload
// sends only the rest, from the caches an earlier call left.
TEST_F(block_upload, a_broken_stream_resumes_from_what_the_platform_holds) {
  const std::string content = random_bytes(3 * kMiB + 5, 6);
  const std::string path = local("resume.bin", content);
  const std::string id = id_of(path, my_root);
  auto header = blockshandler::build_new_file_header(my_root, "resume.bin", md5_of(content), content.size());
  // One add covers the whole content; split_add_ranges cuts it into the chunks that are sent.
  block_action_list adds;
  adds.push_back(std::make_unique<baaddblock>(0, static_cast<std::uint32_t>(content.size()), ""));
  const std::uint64_t h = header->size;
  // Counts the chunk heads and the closing byte along with the data: with h + r - 1 bytes held,
  // the one byte left to send is the FF.
  const std::uint64_t r = blockshandler::chunks_length(blockshandler::split_add_ranges(adds));

  // What an earlier call leaves: both caches, and a stream the platform kept `held` bytes of.
  auto interrupted_call = [&](std::uint64_t held) {
    // Written anew for each round, because the upload that ends a round removes both caches.
    testenv::write_file(cache_path(id, "_h"), std::string(header->data.get(), header->size));
    testenv::write_file(cache_path(id, "_o"), blockshandler::write_offsets_json(adds));
    fakeplatform::fault cut;
    cut.path = "/api/sync/upload/{task}";
    cut.body_cut_after = static_cast<long long>(held);
    server->clear_faults();
    server->add_fault(cut);
    // Goes to the transfer client directly. The upload of the API would react to the cut by
    // cancelling the task and deleting the caches, and nothing would be left to resume.
    EXPECT_THROW(client->transfer_client().upload_file_by_blocks(1, path, "/api/sync/upload/" + id, *header, nullptr, adds),
                 corvaneexception);
    server->clear_faults();
    // The client can fail before the double has finished with the cut request; reading the held
    // count at once could give too small a number.
    ASSERT_TRUE(tasks->wait_idle(id));
    ASSERT_EQ(tasks->held(id), held);
    server->clear_journal();
  };

  // The points where a resume can begin: right after the header, two data bytes into the first
  // chunk (13 bytes of head, then 2), at the end of that chunk, and with just the closing byte
  // missing.
  for (std::uint64_t held : {h, h + 15, h + 13 + kMiB, h + r - 1}) {
    SCOPED_TRACE(held);
    interrupted_call(held);
    auto file = client->upload_file_by_blocks(path, my_root, 1, false);
    ASSERT_TRUE(file);
    EXPECT_TRUE(model().find_file(file->id)->content() == content);
    const auto puts = requests("PUT", "/api/sync/upload/" + id);
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0].body.size(), h + r - held);
    EXPECT_EQ(puts[0].body.back(), '\xFF');
    EXPECT_EQ(requests("DELETE", "/api/sync/upload/").size(), 0u);
    EXPECT_FALSE(present(cache_path(id, "_h")));
    EXPECT_FALSE(present(cache_path(id, "_o")));
    // The next round has to find no such file on the platform, or it would not be a new-file
    // stream again.
    model().remove_file(file->id);
  }

  // Caches that cannot serve: the task is cancelled and the call gives none; the next one
  // starts afresh.
  struct broken_cache {
    const char* name;
    // Runs after the interrupted call, which writes good caches, and before the retry that has to
    // notice the damage.
    std::function<void()> spoil;
    // The header for "resume.bin" takes 1 + 4 + 4 + 10 + 16 + 8 = 43 bytes, so a held count of 10
    // ends within it, where no chunk offset can be worked out.
    std::uint64_t held;
    std::string line;
  } cases[] = {
      {"missing", [&] { ::unlink(cache_path(id, "_h").c_str()); }, h,
       "[API] L'un des deux fichiers de cache n'est pas valide \"" + cache_path(id, "_h") + "\", \"" +
           cache_path(id, "_o") + "\"."},
      {"unreadable offsets", [&] { testenv::write_file(cache_path(id, "_o"), "{\"offsets\": 3}"); }, h,
       "[API] fina=\"" + cache_path(id, "_o") + "\" Le contenu du fichier de cache est invalide."},
      {"below the header", [] {}, 10,
       "[API] L'offset fourni par le serveur pour la reprise de la tache n'est pas valide."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    interrupted_call(c.held);
    c.spoil();
    logtap tap;
    EXPECT_FALSE(client->upload_file_by_blocks(path, my_root, 1, false));
    EXPECT_TRUE(tap.has(logtap::error, c.line)) << tap.dump();
    EXPECT_EQ(requests("DELETE", "/api/sync/upload/" + id).size(), 1u);
    EXPECT_FALSE(tasks->exists(id));
    EXPECT_FALSE(present(cache_path(id, "_h")));
    EXPECT_FALSE(present(cache_path(id, "_o")));
    // The task and its caches are gone, so the same id starts from nothing and goes through.
    auto file = client->upload_file_by_blocks(path, my_root, 1, false);
    ASSERT_TRUE(file);
    EXPECT_TRUE(model().find_file(file->id)->content() == content);
    model().remove_file(file->id);
  }
}

// A pause longer than the transfer time-out holds the stream without failing it.
TEST_F(block_upload, a_pause_longer_than_the_time_out_is_no_failure) {
  // One second, so that a pause of 2.5 seconds is enough to outlast it.
  client->transfer_client().set_fixed_timeout(1);
  const std::string path = local("paused.bin", random_bytes(3 * kMiB, 7));
  const std::string id = id_of(path, my_root);
  // Paused before the start, so the stream is held from its beginning and cannot finish before the
  // checks.
  ConnectionSpeedManager::getInstance()->pauseAll();
  start_upload(path, my_root);
  // The offsets cache is the sign that the upload has got as far as its stream; the pause is
  // measured from this moment.
  ASSERT_TRUE(testenv::wait_until([&] { return present(cache_path(id, "_o")); }));
  const auto paused_at = std::chrono::steady_clock::now();
  // Held well past the one-second time-out.
  EXPECT_TRUE(testenv::wait_until(
      [&] { return std::chrono::steady_clock::now() - paused_at > std::chrono::milliseconds(2500); }, 10000));
  EXPECT_FALSE(worker_done);
  EXPECT_TRUE(present(cache_path(id, "_h")));
  ConnectionSpeedManager::getInstance()->resumeAll();
  ASSERT_TRUE(testenv::wait_until([&] { return worker_done.load(); }, 60000));
  worker.join();
  // -1 means that nothing was thrown: the time spent paused did not count against the time-out.
  EXPECT_EQ(worker_code, -1);
  EXPECT_GT(worker_result, 0);
  EXPECT_EQ(requests("DELETE", "/api/sync/upload/").size(), 0u);
}

TEST_F(block_upload, ids_beyond_32_bits_fail_the_upload_instead_of_being_cut) {
  // 2^32 + 7 = 4294967303. The stream has 4 bytes for the parent, and cutting the id to them would
  // leave 7, which names another folder.
  model().set_next_id((std::int64_t(1) << 32) + 7);
  const std::int64_t folder = model().add_folder(my_root, "Far", me);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/Far")));
  const std::string path = local("Far/x.txt", "far away");
  logtap tap;
  // No later attempt could carry the id either: the upload fails at once, naming the cause.
  try {
    client->upload_file_by_blocks(path, folder, 1, false);
    ADD_FAILURE() << "no exception";
  } catch (const corvaneexception& e) {
    EXPECT_EQ(e.code, kIdBeyondStream);
  }
  EXPECT_TRUE(tap.has(logtap::error, "[API] fina=\"" + path +
                                         "\" Impossible de générer l'entête de la requête pour la reconstruction du "
                                         "fichier."))
      << tap.dump();
  EXPECT_EQ(requests("PUT", "/api/sync/upload/").size(), 0u);
  // Nothing may be stored either, neither in this folder nor by a stream.
  EXPECT_TRUE(model().files_in(folder).empty());
}

// An empty file has no blocks, so it is created directly, without state request or stream. The
// table then maps the refusals of that one request.
TEST_F(block_upload, an_empty_file_is_created_with_one_request) {
  const std::string path = local("empty.txt", "");
  auto file = client->upload_file_by_blocks(path, my_root, 1, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->name, "empty.txt");
  EXPECT_EQ(requests("POST", "/api/file").size(), 1u);
  EXPECT_EQ(requests("POST", "/api/sync/check").size(), 0u);
  EXPECT_EQ(requests("PUT", "/api/sync/upload/").size(), 0u);

  struct row {
    int status;
    // What the engine answers about rights. Only false turns the 403 into a change to undo, with
    // code 7 and the file moved away; true and no answer keep the file and give code 6.
    std::optional<bool> rights;
    int code;
    const char* message;
    bool trashed;
  } rows[] = {
      {403, std::nullopt, 6, "Probleme de droits sur create_empty_file", false},
      {403, true, 6, "Probleme de droits sur create_empty_file", false},
      {403, false, 7, "Probleme de droit", true},
      {423, std::nullopt, 9, "Element locked sur create_empty_file", false},
      {507, std::nullopt, 10, "Insufficient Storage sur create_empty_file", false},
      {422, std::nullopt, 11, "Invalid name sur create_empty_file", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    // Written again for each row, because the row with the rights denied takes the file away.
    local("empty.txt", "");
    engine.rights_answer = r.rights;
    server->clear_faults();
    answer_next("/api/file", r.status);
    try {
      client->upload_file_by_blocks(path, my_root, 1, false);
      ADD_FAILURE();
    } catch (const corvaneexception& e) {
      EXPECT_EQ(e.code, r.code);
      EXPECT_EQ(e.message, r.message);
      if (r.code == 10) {
        EXPECT_EQ(e.get_detail<std::uint64_t>("ex_file_size"), 0u);
      }
    }
    EXPECT_EQ(present(path), !r.trashed);
  }
}

// The conflict test's own flag decides whether a conflict stops the upload with its code.
TEST_F(block_upload, conflicts_stop_the_upload) {
  struct row {
    const char* name;
    int fault;  // on /api/path
    bool remote_known;
    bool older;  // the local content is an earlier version of the platform's file
    int code;    // -1 none, 0 uploaded
    const char* reason;
    // When true, the reason's code is thrown, except for gone.4Sx, whose FileDeleted conflict is
    // switched off and which uploads. When false, the call returns no file, apart from the 403,
    // which throws code 6.
    bool ok;     // the conflict test's flag, as logged
  } rows[] = {
      {"gone.txt", 0, true, false, 16, "FileDeleted", true},
      {"gone.4Sx", 0, true, false, 0, nullptr, true},
      {"mod.txt", 0, true, false, 17, "FileModified", true},  // after its conflict copy
      {"old.txt", 0, true, true, 17, "FileModified", true},
      {"err.txt", 500, false, false, -1, "Undetermined_12", false},
      {"pay.txt", 402, false, false, -1, "PaymentRequired", false},
      {"no.txt", 403, false, false, 6, nullptr, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string name = r.name;
    const std::string path = local(name, "local " + name);
    if (name == "mod.txt") model().add_file(my_root, name, "changed remotely", me);
    // The local content goes in first and the newer one on top, so the local file matches an
    // earlier version and not the current one.
    if (r.older) model().add_version(model().add_file(my_root, name, "local " + name, me), "changed remotely");
    // This hash matches neither the local content nor the platform's, so any remote file looks
    // changed since the last sync, and a missing one looks deleted.
    if (r.remote_known) engine.remote_hashes[name] = md5_of("as it was");
    server->clear_faults();
    if (r.fault) {
      fakeplatform::fault f;
      f.path = "/api/path";
      f.status = r.fault;
      f.times = -1;
      server->add_fault(f);
    }
    logtap tap;
    try {
      // The caller's flag is clear, as the transfer threads give it.
      auto file = client->upload_file_by_blocks(path, my_root, 1, false);
      // A returned file counts as 0 and none as -1, so rows that expect a code of 6 or more fail
      // here if nothing is thrown.
      EXPECT_EQ(r.code, file ? 0 : -1);
    } catch (const corvaneexception& e) {
      EXPECT_EQ(e.code, r.code);
      if (r.code == 6) {
        EXPECT_EQ(e.message, "Probl?me de droits");
      }
    }
    if (r.reason) {
      EXPECT_TRUE(tap.has(logtap::warn, "[API] fina=\"" + path + "\" Upload du fichier - Conflit détecté : raison=" +
                                            r.reason + ", " + (r.ok ? "true" : "false") + "."))
          << tap.dump();
    }
    if (r.code == 0) {
      EXPECT_TRUE(tap.has(logtap::info, "[DBG] Conflit FileDeleted desactive fpath=\"" + path + "\""));
    }
  }
}

// The user may not change the remote folder: the local change is undone, by a download of the
// remote file queued first, or, when there is none, by moving the local file to the Trash.
TEST_F(block_upload, a_change_in_a_read_only_remote_folder_is_undone) {
  const std::int64_t folder = model().add_folder(my_root, "Shared", me);
  fakeplatform::rights read_only;
  read_only.can_write = false;
  read_only.can_edit = false;
  model().set_rights(folder, read_only);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root + "/Shared")));
  engine.rights_answer = false;
  const std::int64_t remote = model().add_file(folder, "plan.txt", "theirs", me);
  // The remembered hash is the platform's own, so there is no conflict: the denied rights alone
  // stop this upload.
  engine.remote_hashes["Shared/plan.txt"] = md5_of("theirs");
  const std::string path = local("Shared/plan.txt", "mine");
  try {
    client->upload_file_by_blocks(path, folder, 4, false);
    ADD_FAILURE();
  } catch (const corvaneexception& e) {
    EXPECT_EQ(e.code, 7);
    EXPECT_EQ(e.message, "Probleme de droit");
  }
  ASSERT_EQ(engine.pushed_front.size(), 1u);
  // The queued event asks for the remote file under the caller's task id (4). reinit and
  // replaceLocalCopy are set so that the download may take the place of the changed local copy,
  // and it stays out of the transfer list.
  const RemoteEventEntity& ev = engine.pushed_front[0];
  EXPECT_EQ(ev.origin, RemoteOriginGenerated);
  EXPECT_EQ(ev.objectId, remote);
  EXPECT_EQ(ev.parentId, folder);
  EXPECT_EQ(ev.taskId, 4);
  EXPECT_EQ(ev.type, RemoteAddFile);
  EXPECT_TRUE(ev.reinit);
  EXPECT_FALSE(ev.showInTransfers);
  EXPECT_TRUE(ev.replaceLocalCopy);
  EXPECT_EQ(engine.pending_downloads, 1);
  // The upload just queues the download; until that has run, the local change is still on disk.
  EXPECT_EQ(testenv::read_file(path), "mine");
  EXPECT_EQ(requests("POST", "/api/sync/check").size(), 0u);

  // No remote file to bring back: the local one is kept in the Trash.
  const std::string lonely = local("Shared/new.txt", "only here");
  EXPECT_THROW(client->upload_file_by_blocks(lonely, folder, 4, false), corvaneexception);
  EXPECT_FALSE(present(lonely));
  // The desktop Trash keeps the file under files/ and a description with its old path under info/,
  // so both have to be there for the file to be restored.
  const std::string trash = oscompat::xdg_data_home() + "/Trash";
  EXPECT_EQ(testenv::read_file(trash + "/files/new.txt"), "only here");
  EXPECT_NE(testenv::read_file(trash + "/info/new.txt.trashinfo").find("Path="), std::string::npos);
  // Still the event of the first half: without a remote file there is nothing to download.
  EXPECT_EQ(engine.pushed_front.size(), 1u);

  // With rights mode on, the same change goes up.
  engine.rights_answer = true;
  // Default rights lift the ban on the platform's side as well; the engine's answer alone would
  // leave the folder read-only there.
  model().set_rights(folder, fakeplatform::rights{});
  EXPECT_TRUE(client->upload_file_by_blocks(local("Shared/new.txt", "only here"), folder, 4, false));
}

TEST_F(block_upload, an_interruption_before_the_plan_stops_the_upload) {
  const std::string path = local("int.txt", "interrupted");
  // Requested for the calling thread itself before the upload starts; it stays pending until the
  // upload looks for it, and its text becomes the exception's message.
  thread_interrupts::instance()->request(oscompat::current_thread_id(), "pause");
  try {
    client->upload_file_by_blocks(path, my_root, 1, false);
    ADD_FAILURE();
  } catch (const corvaneexception& e) {
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(e.message, "pause");
    EXPECT_EQ(e.call_stack().back(), "apifunctions::upload_file_by_blocks()");
  }
  EXPECT_TRUE(engine.locks.empty());
  EXPECT_EQ(requests("PUT", "/api/sync/upload/").size(), 0u);
}

TEST_F(block_upload, whole_file_creation_with_the_local_md5) {
  model().add_file(my_root, "held.txt", "held", me);
  const std::string path = local("held.txt", "held");
  // The parent -1 goes out as 0, as the virtual root -2 does in the block upload.
  auto file = client->create_remote_file_with_md5(path, -1, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->hash, md5_of("held"));
  EXPECT_EQ(requests("POST", "/api/file").size(), 1u);
  // The platform already holds this content, so the answer to the creating request is enough and
  // no content follows.
  EXPECT_EQ(requests("PUT", "/api/file/").size(), 0u);
  EXPECT_NE(requests("POST", "/api/file").at(0).body.find("\"parent_id\":\"0\""), std::string::npos);

  // Forced: sent whatever the platform holds.
  file = client->create_remote_file_with_md5(path, my_root, true);
  ASSERT_TRUE(file);
  EXPECT_EQ(requests("PUT", "/api/file/").size(), 1u);

  const std::string fresh = local("fresh.txt", "fresh content");
  file = client->create_remote_file_with_md5(fresh, my_root, false);
  ASSERT_TRUE(file);
  EXPECT_EQ(model().find_file(file->id)->content(), "fresh content");
  EXPECT_TRUE(engine.locks.empty());

  // Another operation holds the file: refused, unless forced, and its lock stays.
  engine.locks.insert(fresh);
  EXPECT_FALSE(client->create_remote_file_with_md5(fresh, my_root, false));
  EXPECT_TRUE(client->create_remote_file_with_md5(fresh, my_root, true));
  EXPECT_EQ(engine.locks.count(fresh), 1u);
}
