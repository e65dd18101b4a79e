#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegExp>

#include <map>
#include <set>
#include <string>

#include <sys/stat.h>

#include "../core/logcapture.h"
#include "enginedriver.h"
#include "rightsbindroot.h"
#include "startup/firstsyncscanner.h"
#include "runtime/filehelpers.h"
#include "tasks/taskstart.h"
#include "trees/taskmanager.h"
#include "store/cachemanager.h"
#include "testenv.h"
#include "transfer/connectionspeedmanager.h"

namespace {

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

void mkdir(const std::string& path) { QDir().mkpath(QString::fromStdString(path)); }

// One task in a fresh engine: its folder on disk and its root folder "Sync" on the double.
struct scanfixture {
  explicit scanfixture(const std::string& priority) : direction(priority) {
    desktop = std::string(getenv("HOME")) + "/Desktop";
    mkdir(desktop);
    root = testenv::make_temp_dir("task") + "/Sync";
    mkdir(root);
    remote = d.model().add_folder(d.user_root(), "Sync", d.user_id());
    task = d.add_task(root, remote, priority, false);
    em = d.start_manager();
  }
  std::string local(const std::string& rel) const { return root + "/" + rel; }

  // The task's start with its first synchronisation (the task-sync row reads "not
  // synchronised" again first): whether the scan queued transfers, and the deleted-files list.
  struct outcome {
    bool transfers_queued = false;
    bool something_deleted = false;
    QString deleted_list;
  };
  outcome first_sync() {
    cachemanager::getInstance()->setTaskSync(task, false, direction);
    applicationinitialisation::set_deleted_files_list("");
    EXPECT_TRUE(d.start_task(task));
    outcome out;
    out.transfers_queued = !TaskManager::getInstance()->isInitialSyncDone(task);
    out.deleted_list = QString::fromStdString(applicationinitialisation::deleted_files_list());
    out.something_deleted = !out.deleted_list.isEmpty();
    return out;
  }
  void write(const std::string& rel, const std::string& bytes) const {
    mkdir(QFileInfo(QString::fromStdString(local(rel))).path().toStdString());
    ASSERT_TRUE(testenv::write_file(local(rel), bytes));
  }

  // What the scan queued, one word per event: "up:", "del:" (local events, paths below the task
  // root), "own-del:", "own-mod:" (own changes), "dl:", "dl!:" (forced), "dir:", "rights:"
  // (remote events, by name).
  std::multiset<std::string> queued(const std::map<qint64, std::string>& names) const {
    std::multiset<std::string> out;
    auto rel = [&](const std::string& p) { return p.compare(0, root.size() + 1, root + "/") == 0 ? p.substr(root.size() + 1) : p; };
    for (const auto& e : em->scanEvents()) out.insert((e->type == LocalAdd ? "up:" : "del:") + rel(e->source));
    for (const auto& e : em->ownChangeEvents()) out.insert((e->type == LocalDelete ? "own-del:" : "own-mod:") + rel(e->source));
    for (const auto& e : em->delayedEvents()) {
      auto it = names.find(e->objectId);
      const std::string name = it == names.end() ? std::to_string(e->objectId) : it->second;
      if (e->type == RemoteAddFile) out.insert((e->forceDownload ? "dl!:" : "dl:") + name);
      else if (e->type == RemoteAddDir) out.insert("dir:" + name);
      else out.insert("rights:" + name);
    }
    return out;
  }

  std::string direction;
  enginedriver::driver d;
  std::string desktop, root;
  qint64 remote = 0;
  int task = 0;
  EventManager* em = nullptr;
};

std::string trash_files() { return std::string(getenv("XDG_DATA_HOME")) + "/Trash/files"; }

}  // namespace

// Each direction on one seeded pair of trees:
//   remote: same.txt, diff.txt, remoteonly.txt, noread.txt (not downloadable), both/b.txt,
//           emptyremote/, remotedir/rd.txt
//   disk:   same.txt, diff.txt (other content), local-é.txt, both/, emptyremote/x.txt,
//           localdir/inner.txt
TEST(FirstSyncScanner, each_direction_follows_its_decision_table) {
  struct kase {
    const char* priority;
    std::multiset<std::string> queued;
    std::set<std::string> trashed;  // names in the Trash
    std::set<std::string> listed;   // lines of the deleted-files list, below the task root
  };
  const std::multiset<std::string> downloads = {"dl:remoteonly.txt", "dl:b.txt", "dir:remotedir", "dl:rd.txt",
                                                "own-mod:both", "own-mod:emptyremote"};
  auto with = [](std::multiset<std::string> base, std::initializer_list<std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
  };
  const std::multiset<std::string> uploads = {"up:local-\xc3\xa9.txt", "up:emptyremote/x.txt", "up:localdir",
                                              "up:localdir/inner.txt"};
  auto with_uploads = [&](std::multiset<std::string> base) {
    base.insert(uploads.begin(), uploads.end());
    return base;
  };
  const std::set<std::string> trashed = {"diff.txt", "local-\xc3\xa9.txt", "x.txt", "localdir"};
  const std::set<std::string> listed = {"diff.txt", "local-\xc3\xa9.txt", "emptyremote/x.txt", "localdir"};
  const std::multiset<std::string> removing = with(downloads, {"dl!:diff.txt", "own-del:diff.txt",
                                                               "own-del:local-\xc3\xa9.txt", "own-del:localdir"});
  std::vector<kase> cases = {
      {"remote", removing, trashed, listed},
      {"export", removing, trashed, listed},
      {"local", with_uploads(with(downloads, {"up:diff.txt"})), {}, {}},
      {"none", with_uploads(with(downloads, {"dl!:diff.txt"})), {}, {}},
      {"import",
       with_uploads({"up:diff.txt", "del:remoteonly.txt", "del:both/b.txt", "del:remotedir", "own-mod:both",
                     "own-mod:emptyremote"}),
       {},
       {"remoteonly.txt", "both/b.txt", "remotedir"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priority);
    scanfixture f(c.priority);
    auto& m = f.d.model();
    const qint64 me = f.d.user_id();
    std::map<qint64, std::string> names;
    m.add_file(f.remote, "same.txt", "same", me);
    names[m.add_file(f.remote, "diff.txt", "remote", me)] = "diff.txt";
    names[m.add_file(f.remote, "remoteonly.txt", "r", me)] = "remoteonly.txt";
    const qint64 noread = m.add_file(f.remote, "noread.txt", "n", me);
    fakeplatform::rights closed;
    closed.can_download = false;
    m.set_rights(noread, closed);
    const qint64 both = m.add_folder(f.remote, "both", me);
    names[m.add_file(both, "b.txt", "b", me)] = "b.txt";
    m.add_folder(f.remote, "emptyremote", me);
    const qint64 remotedir = m.add_folder(f.remote, "remotedir", me);
    names[remotedir] = "remotedir";
    names[m.add_file(remotedir, "rd.txt", "rd", me)] = "rd.txt";

    f.write("same.txt", "same");
    f.write("diff.txt", "local");
    f.write("local-\xc3\xa9.txt", "mine");
    mkdir(f.local("both"));
    f.write("emptyremote/x.txt", "x");
    f.write("localdir/inner.txt", "inner");

    for (const QString& old : QDir(QString::fromStdString(f.desktop)).entryList(QDir::Files))
      QFile::remove(QString::fromStdString(f.desktop) + "/" + old);
    const scanfixture::outcome out = f.first_sync();
    EXPECT_EQ(f.queued(names), c.queued);
    EXPECT_TRUE(out.transfers_queued);

    std::set<std::string> in_trash;
    for (const QString& n : QDir(QString::fromStdString(trash_files())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
      in_trash.insert(n.toStdString());
    EXPECT_EQ(in_trash, c.trashed);
    for (const std::string& n : c.trashed) {
      EXPECT_FALSE(exists(f.local(n == "x.txt" ? "emptyremote/x.txt" : n))) << n;
    }
    if (c.trashed.count("localdir")) {
      EXPECT_TRUE(exists(trash_files() + "/localdir/inner.txt"));
    }

    EXPECT_EQ(out.something_deleted, !c.listed.empty());
    const QStringList lists = QDir(QString::fromStdString(f.desktop)).entryList({"Fichiers supprimes par QueltDadaz_*.txt"});
    if (c.listed.empty()) {
      EXPECT_TRUE(lists.isEmpty());
      continue;
    }
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(QFileInfo(out.deleted_list).fileName(), lists.front());
    EXPECT_TRUE(QRegExp("Fichiers supprimes par QueltDadaz_\\d\\d_\\d\\d_\\d\\d__\\d{8}\\.txt").exactMatch(lists.front()));
    std::set<std::string> lines;
    const std::string text = testenv::read_file(out.deleted_list.toStdString());
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.insert(text.substr(at + f.root.size() + 1, nl - at - f.root.size() - 1));
    EXPECT_EQ(lines, c.listed);  // UTF-8 names as they are on disk
  }
}

// An import takes the disk for the truth, yet an item whose state cannot be read (its folder
// can be listed but not searched) says nothing: the scan passes over it and queues no deletion.
TEST(FirstSyncScanner, an_import_deletes_nothing_it_cannot_examine) {
  rights_bind_root rights;
  scanfixture f("import");
  auto& m = f.d.model();
  const qint64 closed = m.add_folder(f.remote, "Closed", f.d.user_id());
  m.add_folder(closed, "Deep", f.d.user_id());
  m.add_file(closed, "c.txt", "c", f.d.user_id());
  f.write("Closed/c.txt", "c");
  ASSERT_EQ(::chmod(f.local("Closed").c_str(), 0444), 0);
  struct stat st {};
  ASSERT_NE(::lstat(f.local("Closed/c.txt").c_str(), &st), 0);
  ASSERT_EQ(errno, EACCES) << "the folder's rights do not bind this user";
  const scanfixture::outcome out = f.first_sync();
  ::chmod(f.local("Closed").c_str(), 0755);
  for (const std::string& q : f.queued({})) EXPECT_NE(q.rfind("del:", 0), 0u) << q;
  EXPECT_FALSE(out.something_deleted) << out.deleted_list.toStdString();
}

// A name the two sides give to items of different kinds: remote file f.md where a folder holds
// the name here, remote folder d.md (with inside.txt) where a file does. The platform's item
// comes down as to a free place, and the item here is judged as one the platform lacks; an
// import deletes nothing on the platform by the path of the item here.
TEST(FirstSyncScanner, a_name_held_by_the_other_kind_here_comes_down_beside_what_is_done_with_the_item_here) {
  const std::multiset<std::string> downloads = {"dl:f.md", "dir:d.md", "dl:inside.txt"};
  auto with = [](std::multiset<std::string> base, std::initializer_list<std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
  };
  const std::multiset<std::string> trashing = with(downloads, {"own-del:f.md", "own-del:d.md"});
  const std::multiset<std::string> uploading = with(downloads, {"up:f.md", "up:f.md/mine.txt", "up:d.md"});
  const std::vector<std::pair<const char*, std::multiset<std::string>>> cases = {
      {"remote", trashing}, {"export", trashing}, {"local", uploading}, {"none", uploading}, {"import", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    scanfixture f(c.first);
    auto& m = f.d.model();
    const qint64 me = f.d.user_id();
    std::map<qint64, std::string> names;
    names[m.add_file(f.remote, "f.md", "platform file", me)] = "f.md";
    const qint64 d = m.add_folder(f.remote, "d.md", me);
    names[d] = "d.md";
    names[m.add_file(d, "inside.txt", "inside", me)] = "inside.txt";
    f.write("f.md/mine.txt", "mine");
    f.write("d.md", "my file");
    f.first_sync();
    const std::multiset<std::string> queued = f.queued(names);
    if (std::string(c.first) == "import") {
      for (const std::string& q : queued) EXPECT_NE(q.rfind("del:", 0), 0u) << q;
      continue;
    }
    EXPECT_EQ(queued, c.second);
    const bool trashed = c.second.count("own-del:f.md") > 0;
    EXPECT_EQ(exists(f.local("f.md/mine.txt")), !trashed);
    EXPECT_EQ(exists(f.local("d.md")), !trashed);
  }
}

// Items the Trash keeps can be put back: their record names where they were.
TEST(FirstSyncScanner, what_the_remote_direction_removes_is_restorable_from_the_trash) {
  scanfixture f("remote");
  f.write("mine.txt", "keep me");
  f.first_sync();
  const std::string info = std::string(getenv("XDG_DATA_HOME")) + "/Trash/info/mine.txt.trashinfo";
  ASSERT_TRUE(exists(info));
  EXPECT_NE(testenv::read_file(info).find("Path=" + f.local("mine.txt")), std::string::npos);
  EXPECT_EQ(testenv::read_file(trash_files() + "/mine.txt"), "keep me");
}

TEST(FirstSyncScanner, the_list_goes_to_the_desktop_named_in_user_dirs) {
  const std::string config = getenv("XDG_CONFIG_HOME");
  mkdir(config);
  ASSERT_TRUE(testenv::write_file(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"));
  const std::string bureau = std::string(getenv("HOME")) + "/Bureau";
  mkdir(bureau);
  {
    scanfixture f("export");
    f.write("gone.txt", "g");
    const auto out = f.first_sync();
    EXPECT_EQ(QFileInfo(out.deleted_list).path().toStdString(), bureau);
    EXPECT_EQ(testenv::read_file(out.deleted_list.toStdString()), f.local("gone.txt") + "\n");
  }
  QFile::remove(QString::fromStdString(config + "/user-dirs.dirs"));
}

TEST(FirstSyncScanner, markers_are_kept_exact_and_a_second_scan_changes_none) {
  scanfixture f("none");
  const qint64 a = f.d.model().add_folder(f.remote, "A", f.d.user_id());
  const qint64 b = f.d.model().add_folder(a, "B", f.d.user_id());
  mkdir(f.local("A/B"));
  ASSERT_TRUE(testenv::write_file(f.local("A/.999.fwd_cache"), ""));  // stale
  f.first_sync();
  auto markers = [&](const std::string& rel) {
    return QDir(QString::fromStdString(f.local(rel))).entryList({"*.fwd_cache"}, QDir::Files | QDir::Hidden);
  };
  EXPECT_EQ(markers("A"), QStringList{QString(".%1.fwd_cache").arg(a)});
  EXPECT_EQ(markers("A/B"), QStringList{QString(".%1.fwd_cache").arg(b)});
  const QDateTime before = QFileInfo(QString::fromStdString(f.local("A/B")) + QString("/.%1.fwd_cache").arg(b)).lastModified();
  f.first_sync();
  EXPECT_EQ(markers("A"), QStringList{QString(".%1.fwd_cache").arg(a)});
  EXPECT_EQ(QFileInfo(QString::fromStdString(f.local("A/B")) + QString("/.%1.fwd_cache").arg(b)).lastModified(), before);
}

TEST(FirstSyncScanner, progress_is_reported_by_quarters) {
  LogCapture log;
  scanfixture f("none");
  for (int i = 0; i < 8; ++i) f.d.model().add_folder(f.remote, "F" + std::to_string(i), f.d.user_id());
  f.first_sync();
  const std::string text = log.text();
  const std::string stage = get_message("CV_GUI_NEW_SYNC_STAGE_1");
  for (int p : {25, 50, 75, 100}) EXPECT_NE(text.find(stage + " " + std::to_string(p) + "%"), std::string::npos) << p;
  for (int p : {12, 37, 62, 87}) EXPECT_EQ(text.find(stage + " " + std::to_string(p) + "%"), std::string::npos) << p;
  // The start clears the stage's percentage once the scan is over.
  EXPECT_EQ(ConnectionSpeedManager::getInstance()->newSyncStage1Percent, 0u);
}

// Names the platform gives never reach outside the task.
TEST(FirstSyncScanner, remote_names_touch_nothing_outside_the_task) {
  for (const char* priority : {"remote", "import"}) {
    SCOPED_TRACE(priority);
    scanfixture f(priority);
    auto& m = f.d.model();
    const std::string outside = QFileInfo(QString::fromStdString(f.root)).path().toStdString() + "/outside.txt";
    ASSERT_TRUE(testenv::write_file(outside, "precious"));
    m.add_folder(f.remote, "..", f.d.user_id());
    m.add_file(f.remote, "../outside.txt", "evil", f.d.user_id());
    m.add_file(f.remote, "..", "evil", f.d.user_id());
    f.first_sync();
    EXPECT_EQ(testenv::read_file(outside), "precious");
    EXPECT_TRUE(QDir(QFileInfo(QString::fromStdString(f.root)).path()).entryList({"*.fwd_cache"}, QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(f.em->scanEvents().isEmpty());
    EXPECT_TRUE(f.em->delayedEvents().isEmpty());
  }
}

// With only Sync/Sub chosen, Sync is partial: its files are not listed, so its local file is
// neither sent to the Trash nor uploaded.
TEST(FirstSyncScanner, a_folder_without_its_files_selected_keeps_its_local_files_out_of_the_scan) {
  for (const char* priority : {"remote", "none"}) {
    SCOPED_TRACE(priority);
    scanfixture f(priority);
    const qint64 sub = f.d.model().add_folder(f.remote, "Sub", f.d.user_id());
    f.d.model().add_file(f.remote, "theirs.txt", "t", f.d.user_id());
    cachemanager::getInstance()->addSyncFolders(f.task, {sub});
    f.write("kept.txt", "mine");
    mkdir(f.local("Sub"));
    f.first_sync();
    EXPECT_EQ(testenv::read_file(f.local("kept.txt")), "mine");
    EXPECT_TRUE(f.em->scanEvents().isEmpty());
    EXPECT_TRUE(f.em->delayedEvents().isEmpty());
  }
}

// Two scans started in the same second share the list's name: the second adds to the first's
// list, and removing its own empty list does not take the first's lines with it.
TEST(FirstSyncScanner, two_scans_of_one_second_keep_both_lists) {
  scanfixture f("remote");
  for (;;) {
    firstsyncscanner first(f.task, f.root), second(f.task, f.root);
    if (first.deleted_list_path() != second.deleted_list_path()) continue;  // a second went by
    f.write("one.txt", "1");
    FolderInfoCustom local, remote;
    remote.sync_type = local.sync_type = 7;
    first.scan_folder(&local, &remote);
    ASSERT_TRUE(first.something_deleted());
    second.remove_deleted_list();
    EXPECT_EQ(testenv::read_file(first.deleted_list_path().toStdString()), f.local("one.txt") + "\n");
    break;
  }
}
