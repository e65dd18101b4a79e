// Every change the user makes here reaches the platform, whatever else the engine is doing at
// that moment: the engine runs with its watcher and its own transfer threads against the double.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platformtask_fixture.h"
#include "runtime/translations.h"
#include "testenv.h"

namespace {

struct keep_task : platformtask::sync_task {
  keep_task() : sync_task(platformtask::road(10)) { d.load_trees(task); }
  // The platform's files of the folder that are not deleted.
  std::size_t live_files(qint64 folder) {
    std::size_t n = 0;
    for (const auto& f : d.model().files_in(folder))
      if (!f.deleted) ++n;
    return n;
  }
  qint64 subfolder(qint64 parent, const std::string& name) {
    auto f = d.model().find_subfolder(parent, name);
    return f ? f->id : 0;
  }
};

}  // namespace

// Files written into a folder a moment after it was made wait for the folder's creation on the
// platform instead of being dropped, also when that creation has to be tried again.
TEST(KeepChanges, files_written_into_a_folder_just_made_all_reach_the_platform) {
  keep_task t;
  ASSERT_TRUE(t.d.enter_sync());
  fakeplatform::fault busy;
  busy.method = "POST";
  busy.path = "/api/folder";
  busy.status = 503;
  t.d.platform().add_fault(busy);
  constexpr int kFiles = 30;
  ASSERT_EQ(::mkdir(t.at("Fresh").c_str(), 0755), 0);
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(testenv::write_file(t.at("Fresh/f" + std::to_string(i) + ".txt"), std::to_string(i)));
  qint64 fresh = 0;
  ASSERT_TRUE(testenv::wait_until([&] { return (fresh = t.subfolder(t.remote_root, "Fresh")) != 0; }));
  ASSERT_TRUE(testenv::wait_until([&] { return t.live_files(fresh) == kFiles; }, 60000)) << t.live_files(fresh);
  EXPECT_FALSE(t.logged("dossier parent pas synchro"));
  // The creation's first answer was the refusal.
  EXPECT_TRUE(t.logged("Echec traitement event local (marque comme \"non traite\"), type=add_dir"));
}

// A file edited here while the platform deletes it: the edit wins, sent as a new file, and the
// user is told. The deletion reaches the engine only through the upload's conflict test (the
// feed never tells it), or through the feed while the edit still waits.
TEST(KeepChanges, an_edit_made_while_the_platform_deletes_the_file_is_sent_as_a_new_file) {
  for (bool feed_first : {false, true}) {
    SCOPED_TRACE(feed_first ? "feed first" : "upload first");
    keep_task t;
    auto& m = t.d.model();
    const qint64 doc = t.d.add_synced_file(t.task, t.remote_root, "doc.txt", "as synced");
    t.feed_seen();
    ASSERT_TRUE(t.d.enter_sync());
    ASSERT_TRUE(m.remove_file(doc, 0, feed_first));
    ASSERT_TRUE(testenv::write_file(t.at("doc.txt"), "edited here"));
    ASSERT_TRUE(testenv::wait_until([&] {
      for (const auto& f : m.files_in(t.remote_root))
        if (f.name == "doc.txt" && !f.deleted && f.content() == "edited here") return true;
      return false;
    }));
    EXPECT_EQ(testenv::read_file(t.at("doc.txt")), "edited here");
    EXPECT_TRUE(testenv::wait_until(
        [&] { return t.logged(get_message("CV_GUI_EDIT_SENT_AFTER_REMOTE_DELETE", t.at("doc.txt"))); }));
  }
}
