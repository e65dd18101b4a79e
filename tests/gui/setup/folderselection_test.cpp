// The folder selection against the platform double and real database files: the listings as
// the user opens folders, the check states on both sides, the setup's save and the settings'
// selection changes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include "../../core/store_fixture.h"
#include "../../platform/loglines.h"
#include "fs/fileinfo.h"
#include "records/syncchange.h"
#include "services/jobs.h"
#include "setupfixture.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "testenv.h"

namespace {

// Asked of the cache manager on each call, so the checks read the database file that the code
// under test writes.
std::string configDb() { return cachemanager::getInstance()->path_of(dbfile::config); }

// The rows a query of config.db gives, each as its columns' texts joined by "|".
std::vector<std::string> rows(const std::string& sql) {
  std::vector<std::string> out;
  for (const std::vector<std::string>& columns : storetest::rows(configDb(), sql)) {
    std::string row;
    // The first column gets no separator: {"5", "remote"} gives "5|remote", and a one-column row
    // is its bare text, which is why single ids can be compared with id() directly.
    for (std::size_t i = 0; i < columns.size(); ++i) row += (i ? "|" : "") + columns[i];
    out.push_back(row);
  }
  return out;
}

// Runs SQL over its own short connection, past the application's store code. True only if the file
// opened and every statement went through; the connection is closed in both cases.
bool exec(const std::string& sql) {
  sqlite3* db = storetest::raw_open(configDb());
  const bool ok = db && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Ids are compared as text because rows() gives text.
std::string id(std::int64_t v) { return std::to_string(v); }

// Adds nothing to the shared fixture, which brings the fake platform's server and the folder ids
// (own, team, alpha and the others) that the tests use as members.
class FolderSelection : public selection_fixture {};

TEST_F(FolderSelection, TheTopListingTurnsTheLoadingRowIntoSelectAll) {
  selection_page s;
  ItemSelectionWidget* root = s.page->rootRow();
  s.page->show();
  // No events have been pumped since show(), so this sees the row as it stands before the
  // listing's answer is taken in.
  EXPECT_EQ(root->shownText(), QStringLiteral("loading..."));
  EXPECT_FALSE(root->isCheckBoxVisible());
  ASSERT_TRUE(guitest::pump_until([&] { return !root->childRows().isEmpty(); }));
  EXPECT_EQ(root->shownText(), QStringLiteral("Select all"));
  EXPECT_TRUE(root->isCheckBoxVisible());
  EXPECT_EQ(selection_page::names(root),
            (QStringList{QStringLiteral("Ada"), QStringLiteral("Company space"), QStringLiteral("Shared space")}));

  // The spaces have no box, open by themselves and show their folders, which have one.
  ItemSelectionWidget* company = s.row(-3);
  // The spaces carry negative ids, -3 and -2. They are rows for display and grouping; the save
  // test below expects that they are never stored.
  ItemSelectionWidget* shared = s.row(-2);
  // Waits for the full counts, two folders and one, because the names and rows are read right
  // after.
  ASSERT_TRUE(guitest::pump_until([&] { return company->childRows().size() == 2 && shared->childRows().size() == 1; }));
  for (ItemSelectionWidget* space : {company, shared}) {
    EXPECT_FALSE(space->isCheckBoxVisible());
    EXPECT_TRUE(space->isExpanded());
  }
  EXPECT_EQ(selection_page::names(company), (QStringList{QStringLiteral("Archive"), QStringLiteral("Handbook")}));
  EXPECT_TRUE(s.row(team)->isCheckBoxVisible());
  s.row(handbook)->checkBox()->click();
  // Handbook is ticked and Archive is not, so the space is partly chosen. It follows its folders'
  // states although it shows no box of its own.
  EXPECT_EQ(company->checkState(), Qt::PartiallyChecked);

  // One request lists the top with its spaces, which need no listing of their own.
  const auto asked = listings();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/api/folders");
  EXPECT_EQ(asked[0].query_param("depth"), "0");
}

TEST_F(FolderSelection, EachOpenedFolderIsListedOnceInNameOrder) {
  selection_page s;
  ASSERT_TRUE(s.showLoaded());
  ItemSelectionWidget* ada = s.row(own);
  ASSERT_TRUE(ada->expandButton()->isEnabled());
  ada->expandButton()->click();
  // The click itself puts the loading text behind the folder's name; no event has been pumped yet.
  // The name stands alone again once the rows are in.
  EXPECT_EQ(ada->shownText(), QStringLiteral("Ada - loading..."));
  ASSERT_TRUE(guitest::pump_until([&] { return !ada->childRows().isEmpty(); }));
  EXPECT_EQ(ada->shownText(), QStringLiteral("Ada"));
  // Lower case, decomposed, by code unit: "ete" before "été" before "Zoo".
  EXPECT_EQ(selection_page::names(ada), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("ete"),
                                                    QString::fromUtf8("\xC3\xA9t\xC3\xA9"), QStringLiteral("Zoo")}));
  EXPECT_EQ(listingsOf(own), 1);
  // A folder's own listing asks for depth 1, where the top listing asked for depth 0.
  EXPECT_EQ(listings().back().query_param("depth"), "1");
  // Only a folder with subfolders has an arrow.
  EXPECT_TRUE(s.row(alpha)->expandButton()->isEnabled());
  for (ItemSelectionWidget* leaf : ada->childRows())
    if (leaf != s.row(alpha)) {
      EXPECT_FALSE(leaf->expandButton()->isEnabled()) << leaf->name().toStdString();
    }

  // Closing and opening a listed folder asks nothing.
  ada->expandButton()->click();
  ada->expandButton()->click();
  // Gives a request that the two clicks might have queued the chance to go out before the listings
  // are counted.
  guitest::pump();
  EXPECT_TRUE(ada->isExpanded());
  EXPECT_EQ(listingsOf(own), 1);

  // A folder emptied since it was announced: the answer disables its arrow.
  server->platform().remove_folder(inner, user);
  s.row(alpha)->expandButton()->click();
  ASSERT_TRUE(guitest::pump_until([&] { return !s.row(alpha)->expandButton()->isEnabled(); }));
  EXPECT_EQ(s.row(alpha)->shownText(), QStringLiteral("Alpha"));
  EXPECT_EQ(listingsOf(alpha), 1);
  // One listing each for the top, Ada and Alpha.
  EXPECT_EQ(listings().size(), 3u);
}

TEST_F(FolderSelection, SynchronizeIsEnabledWhileTheRootRowHoldsAChoice) {
  selection_page s;
  ASSERT_TRUE(s.showLoaded());
  auto* select = s.page->findChild<QPushButton*>(QStringLiteral("selectBtn"));
  ItemSelectionWidget* root = s.page->rootRow();
  // Clicks the row's box once and tells whether the button is enabled afterwards. Two calls on the
  // same row therefore tick it and untick it.
  auto enabledAfter = [&](ItemSelectionWidget* r) {
    r->checkBox()->click();
    // The states reach the controller queued.
    guitest::pump();
    return select->isEnabled();
  };
  EXPECT_FALSE(select->isEnabled());
  EXPECT_TRUE(enabledAfter(s.row(own)));
  // One ticked folder makes the root row partly checked, and that is already enough for the
  // button; the root need not be fully checked.
  EXPECT_EQ(root->checkState(), Qt::PartiallyChecked);
  EXPECT_FALSE(enabledAfter(s.row(own)));
  EXPECT_TRUE(enabledAfter(root));
  EXPECT_EQ(root->checkState(), Qt::Checked);
  EXPECT_FALSE(enabledAfter(root));
}

TEST_F(FolderSelection, TheSaveStoresTheHighestFullyChosenRealFolders) {
  struct selection_case {
    const char* what;
    std::vector<const char*> clicks;  // "" is the root row; a folder is opened before its rows are used
    // Pointers to members, so that the table names the folders and the ids are read from the
    // running test's fixture through this->*member.
    std::vector<std::int64_t selection_fixture::*> stored;
  };
  const std::vector<selection_case> cases = {
      {"select all: the folders under the top and under each space, never a pseudo root",
       {""},
       {&selection_fixture::own, &selection_fixture::archive, &selection_fixture::handbook, &selection_fixture::team}},
      {"two subfolders of a partly chosen folder", {"Alpha", "beta"}, {&selection_fixture::alpha, &selection_fixture::beta}},
      {"a fully chosen folder stands for the folders below it", {"Alpha", "Ada"}, {&selection_fixture::own}},
      {"a folder of a space", {"Team"}, {&selection_fixture::team}},
      {"folders listed under a checked folder start chosen, and one taken out leaves its siblings",
       {"Ada", "beta"},
       {&selection_fixture::alpha, &selection_fixture::ete, &selection_fixture::ete_accented, &selection_fixture::zoo}},
  };
  int n = 0;
  for (const selection_case& c : cases) {
    // Each case gets a fresh page, so no tick from the case before is carried over.
    selection_page s;
    ASSERT_TRUE(s.showLoaded()) << c.what;
    // The spaces' folders come in after the top rows. Waiting for Team makes sure that "select
    // all" and the click on Team find them listed.
    ASSERT_TRUE(guitest::pump_until([&] { return s.row(team) != nullptr; })) << c.what;
    for (const char* name : c.clicks) {
      if (std::string(name) == "Alpha" || std::string(name) == "beta") {
        // Alpha and beta lie under Ada, which is opened only while it has no rows, since a second
        // click on the arrow would close it. With {"Ada", "beta"}, Ada is ticked first and opened
        // afterwards: its five rows arrive ticked, the click on beta takes that one out, and the
        // other four are stored in place of Ada.
        if (s.row(own)->childRows().isEmpty()) s.row(own)->expandButton()->click();
        ASSERT_TRUE(guitest::pump_until([&] { return !s.row(own)->childRows().isEmpty(); }));
      }
      ItemSelectionWidget* r = *name ? s.rowNamed(QString::fromUtf8(name)) : s.page->rootRow();
      ASSERT_NE(r, nullptr) << name;
      // With {"Alpha", "Ada"}, the first click leaves Ada partly chosen and the second makes it
      // full, so Ada alone is stored and Alpha is covered by it.
      r->checkBox()->click();
    }
    guitest::pump();
    QSignalSpy chosen(s.controller.get(), &FolderSelectionController::foldersSelected);
    // The button announces the choice. In the setup the root folder check comes next and leads to
    // the save; here save() is called directly with a root and a priority.
    s.page->findChild<QPushButton*>(QStringLiteral("selectBtn"))->click();
    ASSERT_EQ(chosen.count(), 1) << c.what;
    QSignalSpy saved(s.controller.get(), &FolderSelectionController::saved);
    // The counter gives each case its own root path, so the query by local_folder finds the task
    // of this case and not one left by an earlier case.
    const QString root = QString::fromStdString(testenv::make_temp_dir("root")) + QStringLiteral("/Quelt") +
                         QString::number(++n);
    s.controller->save(root, syncdirection::merge);
    ASSERT_EQ(saved.count(), 1) << c.what;
    const auto task = rows("SELECT id FROM task WHERE local_folder='" + root.toStdString() + "'");
    ASSERT_EQ(task.size(), 1u) << c.what;
    std::vector<std::string> want;
    for (auto member : c.stored) want.push_back(id(this->*member));
    // Both sides are sorted, so the order in which the save writes the folders does not matter.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rows("SELECT folder_id FROM SyncFolders WHERE task_id=" + task[0] + " ORDER BY folder_id"), want)
        << c.what;
  }
}

TEST_F(FolderSelection, TheSaveWritesTheTaskItsFirstSyncAndEndsTheDisconnectMode) {
  // The values 0, 1 and 2 are the priorities the dialog offers. The last two rows lie outside that
  // range and are stored as "none", as 2 is.
  const struct {
    SyncDirection direction;
    const char* priority;
  } directions[] = {{0, "remote"}, {1, "local"}, {2, "none"}, {7, "none"}, {-1, "none"}};
  for (const auto& d : directions) {
    // Set again in each pass because the save removes it; otherwise the check for the missing
    // property below would have nothing to prove from the second pass on.
    ASSERT_TRUE(cachemanager::getInstance()->setProperty("disconnectmode", "true"));
    selection_page s;
    ASSERT_TRUE(s.showLoaded());
    s.row(own)->checkBox()->click();
    guitest::pump();
    QSignalSpy finished(s.controller.get(), &FolderSelectionController::finished);
    // A root whose parents are missing is made with them.
    const QString root = QString::fromStdString(testenv::make_temp_dir("home")) +
                         QStringLiteral("/missing/levels/Quelt %1").arg(d.direction);
    s.controller->save(root, d.direction);
    // Nothing is pumped between the call and this check: the folder, the rows and the signal are
    // all there when save() returns.
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(QFileInfo(root).isDir());
    const auto task = rows("SELECT id, local_folder, remote_folder_Id, sync_mode, override_mode FROM task WHERE "
                           "local_folder='" + root.toStdString() + "'");
    ASSERT_EQ(task.size(), 1u);
    // The id is the first column, so it is the text before the first separator: "4|/tmp/x|-1|2|0"
    // gives "4".
    const std::string taskId = task[0].substr(0, task[0].find('|'));
    // The last three columns are the same for every direction. The chosen direction shows in
    // initsyncpriority of tasksync instead.
    EXPECT_EQ(task[0], taskId + "|" + QDir::toNativeSeparators(root).toStdString() + "|-1|2|0");
    EXPECT_EQ(rows("SELECT initsyncpriority, alreadysync FROM tasksync WHERE taskid=" + taskId),
              (std::vector<std::string>{std::string(d.priority) + "|false"}))
        << d.direction;
    EXPECT_EQ(rows("SELECT folder_id FROM SyncFolders WHERE task_id=" + taskId), std::vector<std::string>{id(own)});
    // The property's row is gone, not merely set to another value.
    EXPECT_TRUE(rows("SELECT value FROM property WHERE name='disconnectmode'").empty());
    // The live configuration holds the new task.
    bool known = false;
    for (const taskconfig& t : configurationmanager::getInstance()->getConfiguration().tasks)
      known = known || t.id == std::stoi(taskId);
    EXPECT_TRUE(known);
  }
  // A message would mean that one of the five saves failed, so none may be open at the end.
  EXPECT_EQ(shownMessage(), nullptr);
}

TEST_F(FolderSelection, AFailedSaveKeepsThePageLeavesNoTaskAndSaysSo) {
  selection_page s;
  ASSERT_TRUE(s.showLoaded());
  s.row(own)->checkBox()->click();
  guitest::pump();
  QSignalSpy saved(s.controller.get(), &FolderSelectionController::saved);

  // A root that cannot be made: a file stands where its parent should be.
  const std::string base = testenv::make_temp_dir("blocked");
  // A regular file as the parent makes creating the folder fail for every user, even one whom
  // folder permissions would not stop.
  ASSERT_TRUE(testenv::write_file(base + "/file", "x"));
  const QString blocked = QString::fromStdString(base + "/file/Quelt");
  s.controller->save(blocked, syncdirection::merge);
  EXPECT_EQ(saved.count(), 0);
  ASSERT_NE(shownMessage(), nullptr);
  auto* text = shownMessage()->findChild<QLabel*>(QStringLiteral("message"));
  // The message names the folder that could not be made.
  EXPECT_TRUE(text->text().contains(blocked)) << text->text().toStdString();
  EXPECT_TRUE(rows("SELECT id FROM task").empty());
  // Closed here so that the message found after the second failure is known to be a new one.
  shownMessage()->close();
  guitest::pump();

  // A database write refused after the task row: the task goes again.
  const auto firstSyncs = rows("SELECT * FROM tasksync");
  const auto folders = rows("SELECT * FROM SyncFolders");
  // ABORT undoes only the refused statement. That no task row is left afterwards is therefore the
  // doing of the save, not of the trigger.
  ASSERT_TRUE(exec("CREATE TRIGGER refuse BEFORE INSERT ON tasksync BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  const QString root = QString::fromStdString(testenv::make_temp_dir("home") + "/Quelt");
  s.controller->save(root, syncdirection::merge);
  EXPECT_EQ(saved.count(), 0);
  EXPECT_NE(shownMessage(), nullptr);
  EXPECT_TRUE(rows("SELECT id FROM task").empty());
  EXPECT_EQ(rows("SELECT * FROM tasksync"), firstSyncs);
  EXPECT_EQ(rows("SELECT * FROM SyncFolders"), folders);
  EXPECT_TRUE(s.page->isVisible());

  // Once the store accepts again, the same page saves.
  shownMessage()->close();
  ASSERT_TRUE(exec("DROP TRIGGER refuse;"));
  // The same root and the same page, with nothing ticked again: the choice has outlived both
  // failures.
  s.controller->save(root, syncdirection::merge);
  EXPECT_EQ(saved.count(), 1);
  EXPECT_EQ(rows("SELECT local_folder FROM task"), std::vector<std::string>{root.toStdString()});
}

TEST_F(FolderSelection, AFailedListingIsAskedAgain) {
  LogCapture log;
  guitest::use_language("en");
  fakeplatform::fault refused;
  refused.method = "GET";
  refused.path = "/api/folders";
  refused.status = 403;
  // The refusal comes late, as on a loaded machine: the page is looked at only once it is in.
  refused.delay_ms = 300;
  // One added fault refuses one request. The next listing goes through without the fault being
  // taken away, which the second half of the test relies on.
  server->add_fault(refused);
  selection_page s;
  s.page->show();
  // Waits for the log line and not for the row, whose text is "loading..." before the refusal as
  // well as after it.
  ASSERT_TRUE(guitest::pump_until([&] { return log.written("listing de la racine impossible") == 1; }));
  EXPECT_EQ(listings().size(), 1u);
  // The top stays loading, without a box to tick.
  EXPECT_EQ(s.page->rootRow()->shownText(), QStringLiteral("loading..."));
  EXPECT_FALSE(s.page->rootRow()->isCheckBoxVisible());
  // No tree exists after the refusal, so there is nothing that could be chosen or saved.
  EXPECT_EQ(s.controller->tree(), nullptr);
  // Shown again, the page lists again.
  s.page->hide();
  ASSERT_TRUE(s.showLoaded());
  EXPECT_EQ(s.page->rootRow()->shownText(), QStringLiteral("Select all"));

  // The same fault again, with its method, status and delay, now for the listing of a single
  // folder.
  refused.path = "/api/folder/{id}";
  server->add_fault(refused);
  ItemSelectionWidget* ada = s.row(own);
  ada->expandButton()->click();
  // The request is counted when it reaches the server, while the refusal leaves 300 ms later. The
  // count alone would end the wait too early, so the row must have stopped loading too.
  ASSERT_TRUE(guitest::pump_until([&] { return listingsOf(own) == 1 && !ada->isLoading(); }));
  EXPECT_EQ(ada->shownText(), QStringLiteral("Ada"));
  // The folder closes again and keeps its arrow, so the next click is a new attempt and not a mere
  // closing of an empty folder.
  EXPECT_FALSE(ada->isExpanded());
  EXPECT_TRUE(ada->expandButton()->isEnabled());
  ada->expandButton()->click();
  ASSERT_TRUE(guitest::pump_until([&] { return ada->childRows().size() == 5; }));
  // The refused listing and the one that succeeded.
  EXPECT_EQ(listingsOf(own), 2);
  const std::string text = log.text();
  EXPECT_TRUE(has_line(text, "WARN", "[GUI] Fenetre selection dossier, listing de la racine impossible")) << text;
  EXPECT_TRUE(has_line(text, "WARN", "[GUI] Fenetre selection dossier, listing du dossier id:" + id(own)));
}

// The listing runs off the GUI thread: the page keeps its loading row while the GUI thread
// turns, and a page closed before the answer drops it.
TEST_F(FolderSelection, APageClosedWhileThePlatformListsDropsTheAnswer) {
  fakeplatform::fault hold;
  hold.method = "GET";
  hold.path = "/api/folders";
  // The request is taken in but not answered until release_stalls().
  hold.stall = true;
  server->add_fault(hold);
  auto s = std::make_unique<selection_page>();
  s->page->show();
  // The server has the request and holds its answer, so from here on the listing is certainly
  // under way.
  ASSERT_TRUE(guitest::pump_until([&] { return listings().size() == 1; }));
  EXPECT_EQ(s->page->rootRow()->shownText(), QStringLiteral("loading..."));
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  // The timer fires on the GUI thread. Five ticks while the answer is held back show that this
  // thread is not waiting for the platform; a listing made on it would let none through.
  EXPECT_TRUE(guitest::pump_until([&] { return ticks >= 5; }, 5000));
  // The page must be gone before the answer is released; in the other order the answer could still
  // reach a living page.
  s.reset();
  server->release_stalls();
  // First the job has to end, then the pump delivers whatever it queued for the GUI thread. An
  // answer that still tried to use the deleted page would do so here.
  ASSERT_TRUE(guitest::pump_until([] { return appjobs::running() == 0; }));
  guitest::pump();
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
              std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                           [](QWidget* w) { return w->isVisible(); }));
}

// The settings variant: the task's tree from the folder cache, with its stored selection.
class FolderSelectionSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    taskconfig t;
    t.local_folder = testenv::make_temp_dir("task");
    t.remote_folder_id = -1;
    task = cachemanager::getInstance()->addTask(t);
    ASSERT_GT(task, 0);
    // The task went straight into the database; the reload brings it into the live configuration
    // before a page is opened for it.
    configurationmanager::getInstance()->reload();
    // Top (partial): A (full, with A1 and A2), B (a placeholder), C (full).
    auto folder = [](FolderInfoCustom* parent, std::int64_t folderId, const char* name, int type) {
      auto* f = new FolderInfoCustom();
      f->id = folderId;
      f->name = name;
      f->sync_type = type;
      if (parent) {
        f->parent = parent;
        f->parent_id = parent->id;
        parent->folders.push_back(f);
      }
      return f;
    };
    // The last argument is the sync type: 3 for the partly chosen top, 7 for a full folder, 1 for
    // a placeholder. getFolderSyncType gives the same values back in the test below.
    std::unique_ptr<FolderInfoCustom> top(folder(nullptr, -1, "", 3));
    FolderInfoCustom* a = folder(top.get(), 10, "A", 7);
    folder(a, 11, "A1", 7);
    folder(a, 12, "A2", 7);
    folder(top.get(), 20, "B", 1);
    folder(top.get(), 30, "C", 7);
    // Only the top is handed over; the folders below it are reached through its list.
    ASSERT_TRUE(cachemanager::getInstance()->add_folder(top.get(), task, false, true, true));
  }
  int task = 0;
};

TEST_F(FolderSelectionSettings, OnlyTheTouchedFoldersGetChanges) {
  LogCapture log;
  guitest::use_language("en");
  // Given a task id, the page works on that task's stored tree instead of listing the platform.
  selection_page s(task);
  // Read from the folder cache off the GUI thread.
  ASSERT_TRUE(guitest::pump_until([&] { return s.controller->tree() != nullptr; }));
  ASSERT_TRUE(s.showLoaded());
  EXPECT_EQ(selection_page::names(s.page->rootRow()), (QStringList{"A", "B", "C"}));
  // The stored selection shows: full folders checked, the top partly.
  EXPECT_EQ(s.row(10)->checkState(), Qt::Checked);
  EXPECT_EQ(s.row(20)->checkState(), Qt::Unchecked);
  EXPECT_EQ(s.page->rootRow()->checkState(), Qt::PartiallyChecked);

  s.row(10)->checkBox()->click();  // A no longer
  s.row(20)->checkBox()->click();  // B fully
  guitest::pump();
  QSignalSpy finished(s.controller.get(), &FolderSelectionController::finished);
  s.page->findChild<QPushButton*>(QStringLiteral("selectBtn"))->click();
  // Here the button applies the changes by itself: no root is asked for and save() is not called.
  EXPECT_EQ(finished.count(), 1);

  QList<syncchange> stored;
  ASSERT_TRUE(cachemanager::getInstance()->getSyncChanges(task, stored));
  std::map<quint64, quint32> byFolder;
  for (const syncchange& c : stored) byFolder[c.target_id()] = c.type();
  // A keeps its folder without content; B gets its folders and files.
  EXPECT_EQ(byFolder, (std::map<quint64, quint32>{{10, 0x6060}, {20, 0x060E}}));
  // The types have changed places: A went from 7 to 1, as B was stored at first, and B from 1 to
  // 7.
  EXPECT_EQ(cachemanager::getInstance()->getFolderSyncType(task, 10), 1);
  EXPECT_EQ(cachemanager::getInstance()->getFolderSyncType(task, 20), 7);
  const std::string text = log.text();
  EXPECT_TRUE(has_line(text, "INFO", "[GUI] Fenetre selection dossier, changements de synchro")) << text;
  EXPECT_TRUE(has_line(text, "INFO", "Selection dossier synchro : suppression 'A' id:10"));
  EXPECT_TRUE(has_line(text, "INFO", "Selection dossier synchro : ajout 'B' id:20"));
  // A1 and A2 lose their content along with A, yet the change on A covers them, so they are not
  // named. The quotes matter: a bare C would match any capital C in the log.
  for (const char* untouched : {"'A1'", "'A2'", "'C'"})
    EXPECT_EQ(text.find(untouched), std::string::npos) << untouched;
}

}  // namespace
