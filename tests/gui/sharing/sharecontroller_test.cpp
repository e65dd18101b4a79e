// The share-link controller against the platform double: a share request resolved on a thread
// standing in for the local server's (and one sent to a real local server), the dialog built
// on the GUI thread, the rights, account and configuration it asks, copying the link and
// sending it by e-mail, the user search on its own thread, and the controller's end.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <boost/filesystem.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/platformtestsupport.h"
#include "accessroutes.h"
#include "accountroutes.h"
#include "api/apimanager.h"
#include "fs/fileinfo.h"
#include "guitestsupport.h"
#include "sharing/configurationsharewidget.h"
#include "sharing/linkitemwidget.h"
#include "services/jobs.h"
#include "sharing/sharelinkemailcontroller.h"
#include "sharing/sharelinkemailwidget.h"
#include "shareroutes.h"
#include "sharingtestsupport.h"
#include "store/configuration.h"
#include "store/configurationmanager.h"
#include "tcpserver.h"
#include "trees/foldertrees.h"
#include "widgets/stylesheetdialog.h"

namespace {

using guitest::pump_until;

using sharingtest::parsed;
using sharingtest::shownToast;
using sharingtest::treeFile;
using sharingtest::treeFolder;
using sharingtest::writeFile;

// The share dialog shown, or null.
StyleSheetDialog* shownDialog() {
  // A dialog that was closed but not yet deleted is skipped by the isVisible() check, so null also
  // means "already closed". The child search keeps other style sheet dialogs out and guarantees
  // callers that the page inside exists.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<StyleSheetDialog*>(w); d && d->isVisible() && d->findChild<ShareLinkEmailWidget*>())
      return d;
  return nullptr;
}

// The task "Sync" lies below a dot-folder: that alone hides nothing of it.
class ShareController : public sharingtest::DialogFixture {
 protected:
  // Hands the base fixture the count for this controller class. The tests below wait for the same
  // count to reach 0 after a dialog closes.
  int liveControllers() const override { return ShareLinkEmailController::liveControllers(); }

  // Builds the same tree three times: in the platform model, on disk below root, and as the task's
  // local folder tree. Names, ids and sizes must agree among the three, so a file added to one
  // belongs in the others too.
  void SetUp() override {
    // Comes first because the lines below already use the inherited server, own and user.
    DialogFixture::SetUp();
    fakeplatform::add_access_routes(*server);
    auto& m = server->platform();
    docs = m.add_folder(own, "Docs", user);
    readOnly = m.add_folder(own, "ReadOnly", user);
    // Only can_edit is cleared, and the rights are set on the folder, not on locked.txt. The file
    // is therefore restricted through its folder, which is what the Modify test relies on.
    fakeplatform::rights noEdit;
    noEdit.can_edit = false;
    m.set_rights(readOnly, noEdit);
    report = m.add_file(own, "report.pdf", std::string(1600, 'r'), user);
    inDocs = m.add_file(docs, "a.txt", "alpha", user);
    sub = m.add_folder(docs, "Sub", user);
    inSub = m.add_file(sub, "b.txt", "bravo!!", user);
    locked = m.add_file(readOnly, "locked.txt", "locked", user);
    // Present on the platform, on disk and in the local tree, so when a request leaves it out, a
    // failed lookup cannot be the reason.
    thumbs = m.add_file(own, "Thumbs.db", "t", user);

    home = testenv::make_temp_dir("share");
    root = home + "/.apps/Sync";
    writeFile(root + "/report.pdf", std::string(1600, 'r'));
    writeFile(root + "/Docs/a.txt", "alpha");
    writeFile(root + "/Docs/Sub/b.txt", "bravo!!");
    writeFile(root + "/ReadOnly/locked.txt", "locked");
    writeFile(root + "/Thumbs.db", "t");
    // Of the same depth as a synced file, but outside the task.
    writeFile(home + "/.apps/Other/report.pdf", "x");
    // Gives a path that starts with root as text but leads out of the task once the link is
    // followed.
    boost::filesystem::create_symlink(home + "/.apps/Other", root + "/escape");

    auto local = std::make_unique<FolderInfoCustom>();
    foldertrees::make_task_root(*local, own);
    treeFile(local.get(), report, "report.pdf", 1600);
    treeFile(local.get(), thumbs, "Thumbs.db", 1);
    FolderInfoCustom* docsNode = treeFolder(local.get(), docs, "Docs");
    // The sizes 5 and 7 of a.txt and Sub/b.txt add up to the "12 b" expected for Docs, so changing
    // either text means changing that number.
    treeFile(docsNode, inDocs, "a.txt", 5);
    treeFile(treeFolder(docsNode, sub, "Sub"), inSub, "b.txt", 7);
    treeFile(treeFolder(local.get(), readOnly, "ReadOnly"), locked, "locked.txt", 6);
    // The tree is moved into the task here, so every node has to be attached before this line;
    // local is empty afterwards.
    startTask(root, std::move(local));
  }

  // Joins as plain text without normalising, so ".." segments reach the controller as written.
  QString at(const std::string& relative) const { return QString::fromStdString(root + "/" + relative); }

  // open() on a plain thread, as the local server calls it; then the dialog with its items.
  ShareLinkEmailWidget* openFor(const QStringList& paths, std::size_t items) {
    // The lambda holds paths by reference, which the join below keeps valid. The GUI thread is
    // blocked during that join, so open() has to return without waiting for the event loop; the
    // dialog can only appear once pump_until turns it.
    std::thread server_thread([&] { ShareLinkEmailController::open(paths); });
    server_thread.join();
    ShareLinkEmailWidget* page = nullptr;
    // Looks the dialog up afresh on each pass, since it may appear before all its items are
    // listed. On a timeout the result is null or a page with another count, which is why callers
    // check for null before going on.
    EXPECT_TRUE(pump_until([&] {
      StyleSheetDialog* d = shownDialog();
      page = d ? d->findChild<ShareLinkEmailWidget*>() : nullptr;
      return page && static_cast<std::size_t>(page->listedItemCount()) == items;
    }));
    return page;
  }

  std::int64_t docs = 0, sub = 0, readOnly = 0, report = 0, inDocs = 0, inSub = 0, locked = 0, thumbs = 0;
  std::string home, root;
};

}  // namespace

TEST_F(ShareController, ARequestListsTheFileThenTheFolderAfterOneRightsRequestEach) {
  // Of seven paths two remain. Thumbs.db, the repeated Docs and missing.txt drop out, as does the
  // path through the link; "Docs/../../Other/report.pdf" climbs from root/Docs to home/.apps and
  // so ends in Other, outside the task.
  ShareLinkEmailWidget* page =
      openFor({at("Docs"), at("report.pdf"), at("Thumbs.db"), at("escape/report.pdf"),
               at("Docs/../../Other/report.pdf"), at("Docs"), at("missing.txt")},
              2);
  ASSERT_NE(page, nullptr);
  StyleSheetDialog* dialog = shownDialog();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Share"));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  // Files first, then folders, whatever the request's order.
  auto* list = page->findChild<QLayout*>(QStringLiteral("verticalLayout_FilesFolders"));
  // The page keys its lines by unsigned ids while the model uses signed ones, hence the casts.
  EXPECT_EQ(list->itemAt(0)->widget(), page->itemWidget(static_cast<qulonglong>(report)));
  EXPECT_EQ(list->itemAt(1)->widget(), page->itemWidget(static_cast<qulonglong>(docs)));
  // A folder's size is everything below it.
  EXPECT_EQ(page->itemWidget(static_cast<qulonglong>(docs))->infoLabel()->text(), QStringLiteral("12 b"));

  // One rights request per listed item in the request's order (the folder, the file's folder),
  // then the account and the public configuration; nothing is created.
  std::vector<std::string> asked;
  for (const auto& r : server->journal()) asked.push_back(r.method + " " + r.path);
  const std::vector<std::string> expected{"GET /api/rights/" + std::to_string(docs),
                                          "GET /api/rights/" + std::to_string(own), "GET /api/account",
                                          "GET /api/publicconfig"};
  // Compares the whole journal, so an additional request, a repeated one or a different order
  // fails as well.
  EXPECT_EQ(asked, expected);

  const QString url = page->findChild<QLineEdit*>(QStringLiteral("linkTxt"))->text();
  const QString base = QStringLiteral("https://127.0.0.1:%1/#share/").arg(server->port());
  EXPECT_TRUE(url.startsWith(base)) << url.toStdString();
  // What follows the base is the share key, 32 characters long; the copy test below finds the same
  // key in the posted body.
  EXPECT_EQ(url.size() - base.size(), 32);
}

TEST_F(ShareController, AFileWithoutEditRightTakesModifyAwayUntilItIsRemoved) {
  ShareLinkEmailWidget* page = openFor({at("ReadOnly/locked.txt"), at("Docs")}, 2);
  ASSERT_NE(page, nullptr);
  auto* combo = page->findChild<QComboBox*>(QStringLiteral("accessComboBoxLink"));
  auto modifyEnabled = [&] {
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    // Finds the entry by its flag value rather than its position, so reordering the combo box does
    // not break the check. The enabled state belongs to the model item, not to the combo box.
    return model->item(combo->findData(QVariant::fromValue<ShareLinkEmail::Flags>(ShareLinkEmail::Modify)))->isEnabled();
  };
  EXPECT_FALSE(modifyEnabled());
  // With locked.txt gone only Docs is left, whose rights were never narrowed, so Modify must come
  // back.
  page->itemWidget(static_cast<qulonglong>(locked))->removeButton()->click();
  EXPECT_TRUE(modifyEnabled());
  EXPECT_EQ(page->listedItemCount(), 1);

  // Added again through the page: the line comes back, and so does the restriction.
  emit page->newFileAdded(at("ReadOnly/locked.txt"));
  ASSERT_TRUE(pump_until([&] { return page->listedItemCount() == 2; }));
  EXPECT_FALSE(modifyEnabled());
  // A path outside the task adds nothing.
  emit page->newFileAdded(QString::fromStdString(home + "/.apps/Other/report.pdf"));
  emit page->newFolderAdded(QString::fromStdString(home + "/.apps/Other"));
  // The signals may start background jobs. Once none is running, the pump below delivers results
  // still queued for the GUI thread; without it the count could be read before a wrongly added
  // line shows up.
  ASSERT_TRUE(pump_until([] { return appjobs::running() == 0; }));
  guitest::pump();
  EXPECT_EQ(page->listedItemCount(), 2);
}

TEST_F(ShareController, CopyingCreatesTheShareCopiesTheLinkAndClosesTheDialog) {
  ShareLinkEmailWidget* page = openFor({at("Docs"), at("report.pdf")}, 2);
  ASSERT_NE(page, nullptr);
  // Read before the click, because a successful copy closes the dialog and the page must not be
  // used after that.
  const QString url = page->findChild<QLineEdit*>(QStringLiteral("linkTxt"))->text();
  // A known text makes the later comparison meaningful: the clipboard can only equal url if the
  // copy wrote it.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  server->clear_journal();
  page->findChild<QPushButton*>(QStringLiteral("linkCopyBtn"))->click();
  ASSERT_TRUE(pump_until([] { return shownToast() != nullptr; }));

  const auto posted = requests("POST", "/api/share");
  ASSERT_EQ(posted.size(), 1u);
  const auto body = parsed(posted[0].body);
  // The key is the part of the link after its last slash, so the link shown beforehand and the
  // share created now must belong together.
  EXPECT_EQ(body["key"].GetString(), url.section('/', -1).toStdString());
  EXPECT_EQ(body["flags"].GetInt(), 4);
  const QDateTime expiry = QDateTime::fromString(QString::fromUtf8(body["expiration_date"].GetString()), Qt::ISODate);
  // Only a lower bound, so the time that passes between the click and this check does not matter.
  EXPECT_GT(expiry, QDateTime::currentDateTime().addDays(29));
  ASSERT_EQ(body["roots"].Size(), 2u);
  // The file is posted first although the request named Docs first, the same order as in the list.
  // The type is 1 for the file and 0 for the folder.
  EXPECT_EQ(body["roots"][0]["id"].GetInt64(), report);
  EXPECT_EQ(body["roots"][0]["type"].GetInt(), 1);
  EXPECT_EQ(body["roots"][1]["id"].GetInt64(), docs);
  EXPECT_EQ(body["roots"][1]["type"].GetInt(), 0);
  EXPECT_EQ(QApplication::clipboard()->text(), url);
  QWidget* toast = shownToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->findChild<QLabel*>()->text(), QStringLiteral("Link copied to clipboard"));
  EXPECT_EQ(shownDialog(), nullptr);
  // The controller may outlive the visible dialog by a few turns of the event loop, so its end is
  // waited for rather than checked at once.
  EXPECT_TRUE(pump_until([] { return ShareLinkEmailController::liveControllers() == 0; }));
  ASSERT_EQ(server->platform().sharing().shares().size(), 1u);
}

TEST_F(ShareController, ARefusedCopyShowsTheRedToastAndLeavesTheClipboard) {
  ShareLinkEmailWidget* page = openFor({at("report.pdf")}, 1);
  ASSERT_NE(page, nullptr);
  QApplication::clipboard()->setText(QStringLiteral("before"));
  // Has to be set up before the click, since it applies to the next request on that path.
  answer_next("/api/share", 403);
  page->findChild<QPushButton*>(QStringLiteral("linkCopyBtn"))->click();
  ASSERT_TRUE(pump_until([] { return shownToast() != nullptr; }));
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  QWidget* toast = shownToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->findChild<QLabel*>()->text(), QStringLiteral("Link was not copied"));
  EXPECT_TRUE(toast->findChild<QLabel*>()->styleSheet().contains(QStringLiteral("#ffbaba")));
  // A refusal closes the dialog just as a success does; only the toast tells the two apart.
  EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(ShareController, TheSearchRunsOffTheGuiThreadAndAChosenUserReceivesTheInvitation) {
  auto& sharing = server->platform().sharing();
  // "exa" occurs in the mail domain of both entries but in neither name, so the two rows expected
  // below come from the addresses.
  sharing.add_directory_entry({std::to_string(user), "Ada", "Byron", "", "ada@example.org"});
  sharing.add_directory_entry({"externe_17", "Cleo", "Brun", "+33 6", "cleo@example.org"});
  // Bytes that are no image: the entry must still be offered when its picture cannot be decoded.
  sharing.set_picture(user, "not a picture");
  ShareLinkEmailWidget* page = openFor({at("report.pdf")}, 1);
  ASSERT_NE(page, nullptr);
  page->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(0);
  auto* field = page->findChild<QLineEdit*>(QStringLiteral("emailReceivers"));

  // The platform holds the answer: the GUI thread keeps running meanwhile.
  fakeplatform::fault hold;
  hold.path = "/api/invite/workflow";
  hold.stall = true;
  server->add_fault(hold);
  server->clear_journal();
  // Typed in two parts with a turn of the event loop between them. The single request for "exa"
  // checked below shows that the pause after "ex" was too short to start a search of its own.
  QTest::keyClicks(field, QStringLiteral("ex"));
  guitest::pump();
  QTest::keyClicks(field, QStringLiteral("a"));
  ASSERT_TRUE(pump_until([&] { return !requests("GET", "/api/invite/workflow").empty(); }));
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  // The timer fires only while the GUI thread's event loop runs. Five ticks with the answer still
  // held back prove that the search does not block it.
  tick.start(10);
  EXPECT_TRUE(pump_until([&] { return ticks >= 5; }, 5000));
  EXPECT_EQ(page->completerItems()->rowCount(), 0);
  server->release_stalls();
  ASSERT_TRUE(pump_until([&] { return page->completerItems()->rowCount() == 2; }));
  // Checked after the answer has arrived, so a second search sent in the meantime would be counted
  // too.
  EXPECT_EQ(requests("GET", "/api/invite/workflow").size(), 1u);
  EXPECT_EQ(requests("GET", "/api/invite/workflow")[0].query_param("search"), "exa");

  const auto cleo = page->completerItems()->findItems(QStringLiteral("cleo"), Qt::MatchStartsWith);
  ASSERT_EQ(cleo.size(), 1);
  page->onCompleterActivated(cleo[0]->text());
  EXPECT_EQ(page->chosenUsers().size(), 1u);
  page->findChild<QLineEdit*>(QStringLiteral("emailSubject"))->setText(QStringLiteral("Plans"));
  // Leaves only the requests caused by sending in the journal.
  server->clear_journal();
  page->findChild<QPushButton*>(QStringLiteral("emailSendBtn"))->click();
  ASSERT_TRUE(pump_until([] { return shownToast() != nullptr; }));
  const auto posted = requests("POST", "/api/share/email");
  ASSERT_EQ(posted.size(), 1u);
  const auto body = parsed(posted[0].body);
  EXPECT_STREQ(body["object"].GetString(), "Plans");
  ASSERT_EQ(body["recipients"].Size(), 1u);
  EXPECT_STREQ(body["recipients"][0]["email"].GetString(), "cleo@example.org");
  // The directory entry does have a phone number, so its absence here shows that it is left out of
  // an e-mail invitation.
  EXPECT_FALSE(body["recipients"][0].HasMember("phone"));
  ASSERT_NE(shownToast(), nullptr);
  EXPECT_EQ(shownToast()->findChild<QLabel*>()->text(), QStringLiteral("E-mail sent successfully"));
}

// The share is made off the GUI thread: the page waits, busy, while the GUI thread turns, and
// a dialog closed before the answer drops it: no toast, the clipboard as it was.
TEST_F(ShareController, ThePageWaitsBusyForTheShareAndAClosedOneDropsTheAnswer) {
  ShareLinkEmailWidget* page = openFor({at("report.pdf")}, 1);
  ASSERT_NE(page, nullptr);
  QApplication::clipboard()->setText(QStringLiteral("before"));
  fakeplatform::fault hold;
  // Limits the stall to the POST that creates the share.
  hold.method = "POST";
  hold.path = "/api/share";
  hold.stall = true;
  server->add_fault(hold);
  server->clear_journal();
  auto* copy = page->findChild<QPushButton*>(QStringLiteral("linkCopyBtn"));
  copy->click();
  // Waits until the request has reached the platform; from here until release_stalls() the share
  // is certainly pending, so the busy state can be checked without a race.
  ASSERT_TRUE(pump_until([&] { return !requests("POST", "/api/share").empty(); }));
  EXPECT_TRUE(page->busy());
  EXPECT_FALSE(copy->isEnabled());
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  EXPECT_TRUE(pump_until([&] { return ticks >= 5; }, 5000));

  shownDialog()->close();
  // The controller must be gone before the answer is released, otherwise the test would not cover
  // an answer that arrives too late.
  ASSERT_TRUE(pump_until([] { return ShareLinkEmailController::liveControllers() == 0; }));
  server->release_stalls();
  // Closing does not cancel the share: the platform still records one, and only the answer is
  // dropped. Waiting for the job as well makes sure that its result has been handed over before
  // the pump below.
  ASSERT_TRUE(pump_until([&] { return appjobs::running() == 0 && server->platform().sharing().shares().size() == 1; }));
  guitest::pump();
  EXPECT_EQ(shownToast(), nullptr);
  EXPECT_EQ(shownDialog(), nullptr);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(ShareController, PasswordsAreSixteenLettersOrDigitsEachTimeNew) {
  ShareLinkEmailWidget* page = openFor({at("report.pdf")}, 1);
  ASSERT_NE(page, nullptr);
  auto* field = page->optionsWidget()->findChild<QLineEdit*>(QStringLiteral("lineEditPassword"));
  QStringList made;
  for (int i = 0; i < 2; ++i) {
    // The field is read right after the signal without pumping, so the password has to be filled
    // in during the emit.
    emit page->optionsWidget()->randomPasswordRequested();
    made << field->text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9]{16}$")).match(field->text()).hasMatch());
  }
  // With 36 possible characters in 16 places, two equal passwords by chance are practically ruled
  // out.
  EXPECT_NE(made[0], made[1]);
}

TEST_F(ShareController, ClosingTheDialogEndsTheControllerAndNothingFollows) {
  ShareLinkEmailWidget* page = openFor({at("report.pdf")}, 1);
  ASSERT_NE(page, nullptr);
  page->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(0);
  QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("emailReceivers")), QStringLiteral("abc"));
  // Closes while the search delay for "abc" is still running, so a timer that outlived the page
  // would send its request during the wait below.
  shownDialog()->close();
  ASSERT_TRUE(pump_until([] { return ShareLinkEmailController::liveControllers() == 0; }));
  // Taken only after the controller has ended, so that requests from opening the dialog are not
  // mistaken for late ones.
  const std::size_t seen = server->request_count();
  QTest::qWait(ShareLinkEmailWidget::searchDelayMs + 100);
  guitest::pump();
  EXPECT_EQ(server->request_count(), seen);
  EXPECT_TRUE(requests("POST", "/api/share").empty());
}

TEST_F(ShareController, AShareRequestToTheLocalServerOpensTheDialog) {
  // Held until the end of the test, so the server is there while the line is sent and handled.
  const auto local = startLocalServer(root);
  ASSERT_NE(local, nullptr);
  // The paths are absolute and joined by ";" after the command prefix. Three are sent and two
  // listed, as Thumbs.db is dropped here too.
  ASSERT_TRUE(sharingtest::sendLine(local->port(),
                                    "cmd|3|" + root + "/report.pdf;" + root + "/Docs;" + root + "/Thumbs.db"));
  ASSERT_TRUE(pump_until([] {
    StyleSheetDialog* d = shownDialog();
    return d && d->findChild<ShareLinkEmailWidget*>()->listedItemCount() == 2;
  }));
  int dialogs = 0;
  // Counts every visible style sheet dialog, not just the first share dialog found, so one dialog
  // per path would be noticed.
  for (QWidget* w : QApplication::topLevelWidgets()) dialogs += qobject_cast<StyleSheetDialog*>(w) && w->isVisible();
  EXPECT_EQ(dialogs, 1);
  // Opening the dialog must not create a share; that is left to copying or sending.
  EXPECT_TRUE(requests("POST", "/api/share").empty());
}
