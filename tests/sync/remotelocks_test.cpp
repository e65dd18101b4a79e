// Remote lock and rights events: the handlers called through the dispatcher on a worker against
// the double, real files and real store files, and both roads as the engine runs them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "agreement.h"
#include "api/apimanager.h"
#include "handlers/eventworker.h"
#include "trees/foldertrees.h"
#include "filelayerdoubles.h"
#include "fs/ntfsrights.h"
#include "locks/lockregistry.h"
#include "platformtask_fixture.h"
#include "runtime/filehelpers.h"
#include "runtimedoubles.h"
#include "store/cachemanager.h"

namespace {

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// A task with its sub-folder "In", a second user, "grace", and the lock values the handlers
// show, per path. Without `feed_ids` the files get ids above 2^32, as the platform's may be.
struct locks_task : platformtask::sync_task {
  explicit locks_task(enginedriver::options o = {}, bool feed_ids = false) : sync_task(o) {
    in = d.add_folder(task, "In");
    grace = d.model().add_user("grace", "pw", "tok-grace", "Grace Hopper");
    if (!feed_ids) d.model().set_next_id(fakeplatform::platform_model::first_id + 1000);
    runtimetest::overlay_states().onLockState = ([this](int t, const std::string& path, int value, bool notify) {
      std::lock_guard<std::mutex> g(mutex);
      if (t == task && notify) shown.push_back(path + "=" + std::to_string(value));
    });
  }
  ~locks_task() {
    runtimetest::overlay_states().onLockState = nullptr;
    lockregistry::drop_instance();
  }
  // A platform event by grace (engine-made when its number is 0).
  QSharedPointer<RemoteEventEntity> by_grace(quint32 type, qint64 object, qint64 parent, qint64 id) {
    auto e = platformtask::remote_event(task, type, object, parent, id);
    e->setAuthor(std::to_string(grace));
    return e;
  }
  // A platform file already synchronised: on disk with the platform's bytes, in both trees.
  qint64 synced_file(qint64 folder, const std::string& relative, const std::string& bytes) {
    return d.add_synced_file(task, folder, relative, bytes);
  }
  std::vector<std::string> shown_for(const std::string& path) {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<std::string> out;
    for (const auto& s : shown)
      if (s.rfind(path + "=", 0) == 0) out.push_back(s.substr(path.size() + 1));
    return out;
  }
  // The queued remote events of a type, as "object/parent".
  std::vector<std::string> queued(quint32 type) {
    std::vector<std::string> out;
    for (const auto& e : d.manager()->remoteEvents())
      if (e->type == type) out.push_back(of(e->objectId, e->parentId));
    return out;
  }
  static std::string of(qint64 object, qint64 parent) { return std::to_string(object) + "/" + std::to_string(parent); }
  // The next GET of the route answers with that status.
  void refuse_next_get(const std::string& route, int status) {
    fakeplatform::fault f;
    f.method = "GET";
    f.path = route;
    f.status = status;
    d.platform().add_fault(f);
  }
  // The feed's events so far were processed by an earlier run: the listener starts after them.
  void feed_read_up_to_now() {
    RemoteEventEntity done(RemoteOriginPlatform);
    done.eventId = d.model().last_event_id();
    done.setTaskId(task);
    done.setCancelled(true);
    cachemanager::getInstance()->addEventNumber(done, false);
  }

  qint64 in = 0;
  std::int64_t grace = 0;
  std::mutex mutex;
  std::vector<std::string> shown;
};

constexpr int kNobody = 0, kMe = 1, kGrace = 2;

}  // namespace

// --- locks ----------------------------------------------------------------------------------------

// Whatever the event says, the record and the overlay end as the platform's lock is now.
TEST(RemoteLock, the_local_lock_follows_the_platforms_current_lock_whatever_the_event) {
  locks_task t;
  t.d.start_manager();
  struct kase {
    const char* name;
    int holder;        // on the platform now
    int before;        // local lock state before
    quint32 type;      // the event
    int after;         // local lock state after
    std::vector<std::string> shown;
  };
  const kase cases[] = {
      {"taken_by_grace", kGrace, 1, RemoteLock, 3, {"3"}},
      {"taken_by_me", kMe, 1, RemoteLock, 2, {"2"}},
      {"unlock_while_grace_still_holds_it", kGrace, 3, RemoteUnlock, 3, {"3"}},
      {"unlock_while_i_still_hold_it", kMe, 2, RemoteUnlock, 2, {"2"}},
      // A record of the other kind leaves; none is made for the new holder.
      {"grace_took_over_my_lock", kGrace, 2, RemoteLock, 1, {"1", "3"}},
      {"i_took_over_graces_lock", kMe, 3, RemoteLock, 1, {"1", "2"}},
      {"lock_event_of_a_lock_released_since", kNobody, 2, RemoteLock, 1, {"1"}},
      {"released", kNobody, 3, RemoteUnlock, 1, {"1"}},
  };
  lockregistry* locks = lockregistry::get_instance();
  EventWorker w(false);
  qint64 number = 100;
  for (const kase& c : cases) {
    const std::string relative = std::string("In/") + c.name + ".txt";
    const qint64 file = t.synced_file(t.in, relative, c.name);
    if (c.holder != kNobody) {
      ASSERT_TRUE(t.d.model().lock_file(file, c.holder == kMe ? t.d.user_id() : t.grace));
    }
    if (c.before != 1) {
      ASSERT_TRUE(locks->add_lock(t.at(relative), c.before == 2 ? Own : OtherUser, "old", false));
    }

    auto e = t.by_grace(c.type, file, t.in, ++number);
    EXPECT_TRUE(w.dispatchRemoteEvent(e)) << c.name;
    std::string owner;
    EXPECT_EQ(locks->get_lock_owner(t.at(relative), owner), c.after) << c.name;
    if (c.after == 3) {
      EXPECT_EQ(owner, c.before == 3 ? "old" : "Grace Hopper") << c.name;
    }
    EXPECT_EQ(t.shown_for(t.at(relative)), c.shown) << c.name;
    EXPECT_TRUE(t.queued(RemoteAddFile).empty()) << c.name;  // the content is the platform's
  }
}

// Once unlocked, a local file whose content is not the platform's latest version comes down
// again, once; one that holds it does not.
TEST(RemoteLock, an_unlocked_file_is_fetched_again_only_when_its_content_differs) {
  locks_task t;
  EventManager* em = t.d.start_manager();
  lockregistry* locks = lockregistry::get_instance();
  const qint64 same = t.synced_file(t.in, "In/same.txt", "v1");
  const qint64 changed = t.synced_file(t.in, "In/changed.txt", "v1");
  ASSERT_TRUE(locks->add_lock(t.at("In/same.txt"), OtherUser, "Grace Hopper", false));
  ASSERT_TRUE(locks->add_lock(t.at("In/changed.txt"), OtherUser, "Grace Hopper", false));
  ASSERT_GT(t.d.model().add_version(changed, "v2, written while locked"), 0);

  EventWorker w(false);
  auto unlocked_same = t.by_grace(RemoteUnlock, same, t.in, 201);
  auto unlocked_changed = t.by_grace(RemoteUnlock, changed, t.in, 202);
  EXPECT_TRUE(w.dispatchRemoteEvent(unlocked_same));
  EXPECT_TRUE(w.dispatchRemoteEvent(unlocked_changed));
  EXPECT_EQ(locks->get_lock_state(t.at("In/same.txt")), 1);
  EXPECT_EQ(locks->get_lock_state(t.at("In/changed.txt")), 1);
  EXPECT_EQ(t.shown_for(t.at("In/changed.txt")), (std::vector<std::string>{"1"}));

  const auto q = em->remoteEvents();
  ASSERT_EQ(q.size(), 1);
  EXPECT_EQ(q[0]->type, RemoteAddFile);
  EXPECT_EQ(q[0]->origin, RemoteOriginGenerated);
  EXPECT_EQ(q[0]->eventId, 202);
  EXPECT_EQ(q[0]->objectId, changed);
  EXPECT_EQ(q[0]->parentId, t.in);
  EXPECT_EQ(q[0]->taskId, t.task);
  EXPECT_EQ(q[0]->author, std::to_string(t.grace));
  EXPECT_EQ(md5_file_hex(t.at("In/changed.txt")), md5_hex("v1", 2));  // the download's to replace
}

// Versions that cannot be read leave the path without a lock of ours; an unknown failure
// changes nothing. The event is settled either way.
TEST(RemoteLock, unreadable_versions_clear_the_local_lock_and_other_failures_change_nothing) {
  locks_task t;
  t.d.start_manager();
  lockregistry* locks = lockregistry::get_instance();
  struct kase {
    const char* name;
    int status;  // of the versions request (0: the file is gone from the platform)
    int result;
    int after;
  };
  const kase cases[] = {
      {"forbidden", 403, 2, 1},
      {"gone", 0, 2, 1},
      {"server_error", 500, 31, 3},
  };
  EventWorker w(false);
  qint64 number = 300;
  for (const kase& c : cases) {
    const std::string relative = std::string("In/") + c.name + ".txt";
    const qint64 file = t.synced_file(t.in, relative, c.name);
    ASSERT_TRUE(locks->add_lock(t.at(relative), OtherUser, "Grace Hopper", false));
    if (c.status == 0) {
      ASSERT_TRUE(t.d.model().remove_file(file));
    } else {
      t.refuse_next_get("/api/file/{id}/versions", c.status);
    }
    auto e = t.by_grace(RemoteLock, file, t.in, ++number);
    EXPECT_TRUE(w.dispatchRemoteEvent(e)) << c.name;
    EXPECT_EQ(e->resultCode, c.result) << c.name;
    EXPECT_EQ(locks->get_lock_state(t.at(relative)), c.after) << c.name;
    EXPECT_EQ(t.shown_for(t.at(relative)), c.after == 1 ? std::vector<std::string>{"1"} : std::vector<std::string>{})
        << c.name;
  }
  EXPECT_TRUE(t.logged("[RmtE] Requete des versions impossible (403 ou 404), "));

  // A file no task knows: nothing to follow (the dispatcher's filter drops it before).
  auto stray = t.by_grace(RemoteLock, 987654321, t.in, 399);
  stray->setTaskId(0);
  EXPECT_TRUE(w.handleRemoteLock(stray));
  EXPECT_EQ(stray->resultCode, 1);
}

// A version the platform lists without an id never stands for a file of the tree that has no
// platform id yet; the file is found by its real (64-bit) id.
TEST(RemoteLock, a_version_without_id_never_names_a_file_not_uploaded_yet) {
  locks_task t;
  t.d.start_manager();
  const qint64 file = t.synced_file(t.in, "In/shared.txt", "v2");
  ASSERT_GT(file, qint64(1) << 32);
  // A local file recorded before its upload: id 0 in the local tree.
  ASSERT_TRUE(testenv::write_file(t.at("In/draft.txt"), "draft"));
  FileInfoCustom draft;
  draft.name = "draft.txt";
  draft.hash = md5_hex("draft", 5);
  apifunctions client = apimanager::instance()->get_api_client();
  foldertrees::get_instance()->add_remote_file_to_lists(t.task, t.at("In/draft.txt"), draft, &client);
  ASSERT_EQ(foldertrees::get_instance()->get_file_path(t.task, 0, true), t.at("In/draft.txt"));

  fakeplatform::fault f;
  f.method = "GET";
  f.path = "/api/file/{id}/versions";
  f.replace_body = true;
  f.body = "[{\"name\":\"shared.txt\",\"hash\":\"" + md5_hex("v1", 2) + "\"},{\"id\":" + std::to_string(file) +
           ",\"name\":\"shared.txt\",\"hash\":\"" + md5_hex("v2", 2) +
           "\",\"lock\":{\"owner_id\":\"" + std::to_string(t.grace) +
           "\",\"owner\":\"Grace Hopper\",\"readable\":true,\"writeable\":false}}]";
  t.d.platform().add_fault(f);
  EventWorker w(false);
  EXPECT_TRUE(w.dispatchRemoteEvent(t.by_grace(RemoteLock, file, t.in, 401)));
  lockregistry* locks = lockregistry::get_instance();
  EXPECT_EQ(locks->get_lock_state(t.at("In/shared.txt")), 3);
  EXPECT_EQ(locks->get_lock_state(t.at("In/draft.txt")), 1);
  EXPECT_TRUE(t.shown_for(t.at("In/draft.txt")).empty());
}

// The platform's feed brings a lock another account took, and later its release.
TEST(RemoteLockRoad, a_lock_taken_by_another_account_reaches_the_local_file_and_leaves_with_its_release) {
  enginedriver::options o;
  o.timer_divisor = 10;
  locks_task t(o, true);
  const qint64 file = t.synced_file(t.in, "In/report.txt", "text");
  t.feed_read_up_to_now();
  ASSERT_TRUE(t.d.enter_sync());
  lockregistry* locks = lockregistry::get_instance();

  ASSERT_TRUE(t.d.model().lock_file(file, t.grace));  // publishes its lock event
  ASSERT_TRUE(testenv::wait_until([&] { return locks->get_lock_state(t.at("In/report.txt")) == 3; }));
  std::string owner;
  EXPECT_EQ(locks->get_lock_owner(t.at("In/report.txt"), owner), 3);
  EXPECT_EQ(owner, "Grace Hopper");

  ASSERT_TRUE(t.d.model().unlock_file(file));
  ASSERT_TRUE(testenv::wait_until([&] { return locks->get_lock_state(t.at("In/report.txt")) == 1; }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.shown_for(t.at("In/report.txt")).size() == 2; }));
  EXPECT_EQ(t.shown_for(t.at("In/report.txt")), (std::vector<std::string>{"3", "1"}));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// The user saves a file another account holds locked: each upload is refused until its attempts
// run out. Once the lock goes, the user's content reaches the platform; the platform has nothing
// newer, so nothing comes down over it.
TEST(RemoteLockRoad, a_save_refused_by_another_accounts_lock_goes_up_once_the_lock_goes) {
  locks_task t(platformtask::road(10), true);
  const qint64 file = t.synced_file(t.in, "In/report.txt", "text");
  t.feed_read_up_to_now();
  ASSERT_TRUE(t.d.enter_sync());
  lockregistry* locks = lockregistry::get_instance();
  ASSERT_TRUE(t.d.model().lock_file(file, t.grace));
  ASSERT_TRUE(testenv::wait_until([&] { return locks->get_lock_state(t.at("In/report.txt")) == lockregistry::other_user; }));

  // An editor's save: a new file renamed over the name (a read-only mode does not stop it).
  const std::string saved = "the user's edit, made while grace held the lock";
  ASSERT_TRUE(testenv::write_file(t.at("In/report.txt.sav"), saved));
  ASSERT_EQ(::rename(t.at("In/report.txt.sav").c_str(), t.at("In/report.txt").c_str()), 0);
  ASSERT_TRUE(testenv::wait_until([&] { return t.logged("Invalid event upload : Max attempt"); }, 120000));

  ASSERT_TRUE(t.d.model().unlock_file(file));
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto f = t.d.model().find_file(file);
    return f && f->content() == saved;
  }, 60000));
  EXPECT_EQ(testenv::read_file(t.at("In/report.txt")), saved);
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}

// --- rights ---------------------------------------------------------------------------------------

// A folder the trees do not have: what the platform says of it decides; one it shows now is
// fetched with its content.
TEST(RemoteRights, a_folder_without_local_path_is_settled_by_the_platforms_answer) {
  locks_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  struct kase {
    const char* name;
    int status;  // of the folder's listing; 404: the folder is removed
    bool answer;
    int result;
  };
  const kase cases[] = {
      {"gone", 404, true, 2},
      {"forbidden", 403, true, 3},
      {"no_answer", 500, false, 0},
      {"shown", 200, false, 0},
  };
  EventWorker w(false);
  qint64 number = 500;
  for (const kase& c : cases) {
    const qint64 folder = m.add_folder(t.remote_root, c.name, t.d.user_id());
    const qint64 file = m.add_file(folder, "inside.txt", "x", t.d.user_id());
    if (c.status == 404) {
      ASSERT_TRUE(m.remove_folder(folder));
    } else if (c.status != 200) {
      t.refuse_next_get("/api/folder/{id}", c.status);
    }
    auto e = t.by_grace(RemoteModRights, 0, folder, ++number);
    EXPECT_EQ(w.dispatchRemoteEvent(e), c.answer) << c.name;
    EXPECT_EQ(e->resultCode, c.result) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(t.queued(RemoteAddDir), (std::vector<std::string>{t.of(folder, t.remote_root)}));
      EXPECT_EQ(t.queued(RemoteAddFile), (std::vector<std::string>{t.of(file, folder)}));
    } else {
      EXPECT_TRUE(t.d.manager()->remoteEvents().isEmpty()) << c.name;
    }
  }
}

// Rights that let content down queue its downloads, and the event answers false (settled
// without another attempt; the queued events carry the work on). Nothing missing, or an event
// the engine made itself, is settled at once.
TEST(RemoteRights, rights_that_reveal_content_queue_its_downloads) {
  locks_task t;
  t.d.start_manager();
  auto& m = t.d.model();
  fakeplatform::rights hidden;
  hidden.can_download = false;
  const qint64 present = t.synced_file(t.in, "In/present.txt", "here");
  const qint64 revealed = m.add_file(t.in, "revealed.txt", "now visible", t.d.user_id());
  ASSERT_TRUE(m.set_rights(revealed, hidden));
  const qint64 ignored = m.add_file(t.in, "desktop.ini", "x", t.d.user_id());
  EventWorker w(false);

  // Still hidden: nothing to fetch.
  auto before = t.by_grace(RemoteAddRights, revealed, t.in, 601);
  EXPECT_TRUE(w.dispatchRemoteEvent(before));
  EXPECT_TRUE(t.queued(RemoteAddFile).empty());
  EXPECT_EQ(t.queued(RemoteModDir), (std::vector<std::string>{t.of(t.in, t.remote_root)}));

  ASSERT_TRUE(m.set_rights(revealed, fakeplatform::rights{}));
  t.d.manager()->dropTaskRemoteEvents(t.task);
  auto made_here = t.by_grace(RemoteModRights, 0, t.in, 0);
  EXPECT_TRUE(w.dispatchRemoteEvent(made_here));
  EXPECT_TRUE(t.d.manager()->remoteEvents().isEmpty());

  auto revealing = t.by_grace(RemoteModRights, revealed, t.in, 602);
  EXPECT_FALSE(w.dispatchRemoteEvent(revealing));
  EXPECT_FALSE(revealing->cancelled);
  EXPECT_EQ(t.queued(RemoteAddFile), (std::vector<std::string>{t.of(revealed, t.in)}));
  for (const auto& q : t.d.manager()->remoteEvents()) {
    EXPECT_EQ(q->sourceEventId, 602u);
    EXPECT_EQ(q->taskId, t.task);
  }
  EXPECT_TRUE(exists(t.at("In/present.txt"))) << present << ignored;
}

// Rights that take the download away: the folder's synchronised files leave the disk and
// nothing is queued; with mirroring on, the folder's local rights follow the platform's.
TEST(RemoteRights, rights_that_take_the_download_away_remove_the_files_and_mirror_the_rest) {
  locks_task t;
  t.d.start_manager();
  filelayer_test::hand_features(true);
  const qint64 kept = t.synced_file(t.in, "In/kept.txt", "synced");
  fakeplatform::rights read_only;
  read_only.can_download = false;
  read_only.can_write = false;
  ASSERT_TRUE(t.d.model().set_rights(t.in, read_only));

  EventWorker w(false);
  auto e = t.by_grace(RemoteDelRights, 0, t.in, 701);
  EXPECT_TRUE(w.dispatchRemoteEvent(e));
  EXPECT_FALSE(exists(t.at("In/kept.txt"))) << kept;
  EXPECT_TRUE(t.d.manager()->remoteEvents().isEmpty());
  bool write = true, modify = true, del = false;
  fenwa::ntfs::get_rights(t.at("In"), write, modify, del);
  EXPECT_FALSE(write);
  EXPECT_FALSE(modify);
  EXPECT_TRUE(del);
  fenwa::ntfs::clean_rights(t.at("In"));
  filelayer_test::hand_features();
}

// The whole road: the platform's rights change reaches the feed, the revealed file is queued
// and downloaded by the engine's own transfer threads.
TEST(RemoteRightsRoad, a_file_revealed_by_a_rights_change_is_downloaded) {
  enginedriver::options o;
  o.timer_divisor = 10;
  o.real_transfers = true;
  locks_task t(o, true);
  auto& m = t.d.model();
  fakeplatform::rights hidden;
  hidden.can_download = false;
  const qint64 file = m.add_file(t.in, "revealed.txt", "now visible", t.d.user_id());
  ASSERT_TRUE(m.set_rights(file, hidden));
  t.feed_read_up_to_now();
  ASSERT_TRUE(t.d.enter_sync());

  ASSERT_TRUE(m.set_rights(file, fakeplatform::rights{}));  // publishes its rights event
  ASSERT_TRUE(testenv::wait_until([&] { return exists(t.at("In/revealed.txt")); }, 60000));
  ASSERT_TRUE(testenv::wait_until([&] { return md5_file_hex(t.at("In/revealed.txt")) == md5_hex("now visible", 11); }));
  EXPECT_TRUE(agreement::agree(t.d, t.task));
}
