// The share-link controller against the platform double: a share request resolved on a thread
// standing in for the local server's (and one sent to a real local server), the dialog built
// on the GUI thread, the rights, account and configuration it asks, copying the link and
// sending it by e-mail, the user search on its own thread, and the controller's end.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include <fstream>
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
#include "sharing/sharelinkemailcontroller.h"
#include "sharing/sharelinkemailwidget.h"
#include "sharingopeners.h"
#include "shareroutes.h"
#include "store/configuration.h"
#include "store/configurationmanager.h"
#include "tcpserver.h"
#include "trees/foldertrees.h"
#include "widgets/stylesheetdialog.h"

namespace {

using guitest::pump_until;

void writeFile(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

FolderInfoCustom* treeFolder(FolderInfoCustom* parent, std::int64_t id, const std::string& name) {
  auto* f = new FolderInfoCustom();
  f->id = id;
  f->name = name;
  f->parent = parent;
  f->parent_id = parent->id;
  parent->folders.push_back(f);
  return f;
}

void treeFile(FolderInfoCustom* parent, std::int64_t id, const std::string& name, std::uint64_t size) {
  auto* f = new FileInfoCustom();
  f->id = id;
  f->name = name;
  f->size = size;
  f->parent = parent;
  f->parent_id = parent->id;
  parent->files.push_back(f);
}

rapidjson::Document parsed(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  return doc;
}

// The share dialog shown, or null.
StyleSheetDialog* shownDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<StyleSheetDialog*>(w); d && d->isVisible() && d->findChild<ShareLinkEmailWidget*>())
      return d;
  return nullptr;
}

QWidget* shownToast() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("shareToast") && w->isVisible()) return w;
  return nullptr;
}

// The task "Sync" lies below a dot-folder: that alone hides nothing of it.
class ShareController : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    QApplication::setQuitOnLastWindowClosed(false);
    guitest::use_program_look();
    guitest::use_language("en");
    accounts.install(*server);
    fakeplatform::add_access_routes(*server);
    fakeplatform::add_share_routes(*server);
    auto& m = server->platform();
    user = m.add_user("ada", "pw", "tok-ada", "Ada");
    own = m.find_user(user)->root_id;
    docs = m.add_folder(own, "Docs", user);
    readOnly = m.add_folder(own, "ReadOnly", user);
    fakeplatform::rights noEdit;
    noEdit.can_edit = false;
    m.set_rights(readOnly, noEdit);
    report = m.add_file(own, "report.pdf", std::string(1600, 'r'), user);
    inDocs = m.add_file(docs, "a.txt", "alpha", user);
    sub = m.add_folder(docs, "Sub", user);
    inSub = m.add_file(sub, "b.txt", "bravo!!", user);
    locked = m.add_file(readOnly, "locked.txt", "locked", user);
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
    boost::filesystem::create_symlink(home + "/.apps/Other", root + "/escape");

    auto local = std::make_unique<FolderInfoCustom>();
    foldertrees::make_task_root(*local, own);
    treeFile(local.get(), report, "report.pdf", 1600);
    treeFile(local.get(), thumbs, "Thumbs.db", 1);
    FolderInfoCustom* docsNode = treeFolder(local.get(), docs, "Docs");
    treeFile(docsNode, inDocs, "a.txt", 5);
    treeFile(treeFolder(docsNode, sub, "Sub"), inSub, "b.txt", 7);
    treeFile(treeFolder(local.get(), readOnly, "ReadOnly"), locked, "locked.txt", 6);
    foldertrees::get_instance()->add_task(1, root, std::move(local), nullptr);

    configuration record;
    record.apiHost = "127.0.0.1";
    record.port = server->port();
    record.access_token = "tok-ada";
    record.accountid = std::to_string(user);
    record.username = "ada";
    ASSERT_EQ(apimanager::instance()->connect_with(record, false), connect_result::connected);
    configurationmanager::getInstance()->setConnectionSettings("127.0.0.1", server->port(), true, record.accountid,
                                                               "ada", "tok-ada", "", false, "", proxysettings(),
                                                               false, true);
    server->clear_journal();
  }

  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    EXPECT_TRUE(pump_until([] { return ShareLinkEmailController::liveControllers() == 0; }));
    guitest::pump();
    sharing_openers::uninstall();
    foldertrees::drop_instance();
    apimanager::destroy();
    platform_fixture::TearDown();
  }

  QString at(const std::string& relative) const { return QString::fromStdString(root + "/" + relative); }

  // open() on a plain thread, as the local server calls it; then the dialog with its items.
  ShareLinkEmailWidget* openFor(const QStringList& paths, std::size_t items) {
    std::thread server_thread([&] { ShareLinkEmailController::open(paths); });
    server_thread.join();
    ShareLinkEmailWidget* page = nullptr;
    EXPECT_TRUE(pump_until([&] {
      StyleSheetDialog* d = shownDialog();
      page = d ? d->findChild<ShareLinkEmailWidget*>() : nullptr;
      return page && static_cast<std::size_t>(page->listedItemCount()) == items;
    }));
    return page;
  }

  std::vector<fakeplatform::recorded_request> requests(const std::string& method, const std::string& prefix) const {
    std::vector<fakeplatform::recorded_request> out;
    for (const auto& r : server->journal())
      if (r.method == method && r.path.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
    return out;
  }

  fakeplatform::account_service accounts;
  std::int64_t user = 0, own = 0, docs = 0, sub = 0, readOnly = 0, report = 0, inDocs = 0, inSub = 0, locked = 0,
               thumbs = 0;
  std::string home, root;
};

}  // namespace

TEST_F(ShareController, ARequestListsTheFileThenTheFolderAfterOneRightsRequestEach) {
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
  EXPECT_EQ(asked, expected);

  const QString url = page->findChild<QLineEdit*>(QStringLiteral("linkTxt"))->text();
  const QString base = QStringLiteral("https://127.0.0.1:%1/#share/").arg(server->port());
  EXPECT_TRUE(url.startsWith(base)) << url.toStdString();
  EXPECT_EQ(url.size() - base.size(), 32);
}

TEST_F(ShareController, AFileWithoutEditRightTakesModifyAwayUntilItIsRemoved) {
  ShareLinkEmailWidget* page = openFor({at("ReadOnly/locked.txt"), at("Docs")}, 2);
  ASSERT_NE(page, nullptr);
  auto* combo = page->findChild<QComboBox*>(QStringLiteral("accessComboBoxLink"));
  auto modifyEnabled = [&] {
    auto* model = qobject_cast<QStandardItemModel*>(combo->model());
    return model->item(combo->findData(QVariant::fromValue<ShareLinkEmail::Flags>(ShareLinkEmail::Modify)))->isEnabled();
  };
  EXPECT_FALSE(modifyEnabled());
  page->itemWidget(static_cast<qulonglong>(locked))->removeButton()->click();
  EXPECT_TRUE(modifyEnabled());
  EXPECT_EQ(page->listedItemCount(), 1);

  // Added again through the page: the line comes back, and so does the restriction.
  emit page->newFileAdded(at("ReadOnly/locked.txt"));
  EXPECT_EQ(page->listedItemCount(), 2);
  EXPECT_FALSE(modifyEnabled());
  // A path outside the task adds nothing.
  emit page->newFileAdded(QString::fromStdString(home + "/.apps/Other/report.pdf"));
  emit page->newFolderAdded(QString::fromStdString(home + "/.apps/Other"));
  EXPECT_EQ(page->listedItemCount(), 2);
}

TEST_F(ShareController, CopyingCreatesTheShareCopiesTheLinkAndClosesTheDialog) {
  ShareLinkEmailWidget* page = openFor({at("Docs"), at("report.pdf")}, 2);
  ASSERT_NE(page, nullptr);
  const QString url = page->findChild<QLineEdit*>(QStringLiteral("linkTxt"))->text();
  QApplication::clipboard()->setText(QStringLiteral("before"));
  server->clear_journal();
  page->findChild<QPushButton*>(QStringLiteral("linkCopyBtn"))->click();

  const auto posted = requests("POST", "/api/share");
  ASSERT_EQ(posted.size(), 1u);
  const auto body = parsed(posted[0].body);
  EXPECT_EQ(body["key"].GetString(), url.section('/', -1).toStdString());
  EXPECT_EQ(body["flags"].GetInt(), 4);
  const QDateTime expiry = QDateTime::fromString(QString::fromUtf8(body["expiration_date"].GetString()), Qt::ISODate);
  EXPECT_GT(expiry, QDateTime::currentDateTime().addDays(29));
  ASSERT_EQ(body["roots"].Size(), 2u);
  EXPECT_EQ(body["roots"][0]["id"].GetInt64(), report);
  EXPECT_EQ(body["roots"][0]["type"].GetInt(), 1);
  EXPECT_EQ(body["roots"][1]["id"].GetInt64(), docs);
  EXPECT_EQ(body["roots"][1]["type"].GetInt(), 0);
  EXPECT_EQ(QApplication::clipboard()->text(), url);
  QWidget* toast = shownToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->findChild<QLabel*>()->text(), QStringLiteral("Link copied to clipboard"));
  EXPECT_EQ(shownDialog(), nullptr);
  EXPECT_TRUE(pump_until([] { return ShareLinkEmailController::liveControllers() == 0; }));
  ASSERT_EQ(server->platform().sharing().shares().size(), 1u);
}

TEST_F(ShareController, ARefusedCopyShowsTheRedToastAndLeavesTheClipboard) {
  ShareLinkEmailWidget* page = openFor({at("report.pdf")}, 1);
  ASSERT_NE(page, nullptr);
  QApplication::clipboard()->setText(QStringLiteral("before"));
  answer_next("/api/share", 403);
  page->findChild<QPushButton*>(QStringLiteral("linkCopyBtn"))->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
  QWidget* toast = shownToast();
  ASSERT_NE(toast, nullptr);
  EXPECT_EQ(toast->findChild<QLabel*>()->text(), QStringLiteral("Link was not copied"));
  EXPECT_TRUE(toast->findChild<QLabel*>()->styleSheet().contains(QStringLiteral("#ffbaba")));
  EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(ShareController, TheSearchRunsOffTheGuiThreadAndAChosenUserReceivesTheInvitation) {
  auto& sharing = server->platform().sharing();
  sharing.add_directory_entry({std::to_string(user), "Ada", "Byron", "", "ada@example.org"});
  sharing.add_directory_entry({"externe_17", "Cleo", "Brun", "+33 6", "cleo@example.org"});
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
  QTest::keyClicks(field, QStringLiteral("ex"));
  guitest::pump();
  QTest::keyClicks(field, QStringLiteral("a"));
  ASSERT_TRUE(pump_until([&] { return !requests("GET", "/api/invite/workflow").empty(); }));
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  EXPECT_TRUE(pump_until([&] { return ticks >= 5; }, 5000));
  EXPECT_EQ(page->completerItems()->rowCount(), 0);
  server->release_stalls();
  ASSERT_TRUE(pump_until([&] { return page->completerItems()->rowCount() == 2; }));
  EXPECT_EQ(requests("GET", "/api/invite/workflow").size(), 1u);
  EXPECT_EQ(requests("GET", "/api/invite/workflow")[0].query_param("search"), "exa");

  const auto cleo = page->completerItems()->findItems(QStringLiteral("cleo"), Qt::MatchStartsWith);
  ASSERT_EQ(cleo.size(), 1);
  page->onCompleterActivated(cleo[0]->text());
  EXPECT_EQ(page->chosenUsers().size(), 1u);
  page->findChild<QLineEdit*>(QStringLiteral("emailSubject"))->setText(QStringLiteral("Plans"));
  server->clear_journal();
  page->findChild<QPushButton*>(QStringLiteral("emailSendBtn"))->click();
  const auto posted = requests("POST", "/api/share/email");
  ASSERT_EQ(posted.size(), 1u);
  const auto body = parsed(posted[0].body);
  EXPECT_STREQ(body["object"].GetString(), "Plans");
  ASSERT_EQ(body["recipients"].Size(), 1u);
  EXPECT_STREQ(body["recipients"][0]["email"].GetString(), "cleo@example.org");
  EXPECT_FALSE(body["recipients"][0].HasMember("phone"));
  ASSERT_NE(shownToast(), nullptr);
  EXPECT_EQ(shownToast()->findChild<QLabel*>()->text(), QStringLiteral("E-mail sent successfully"));
}

TEST_F(ShareController, PasswordsAreSixteenLettersOrDigitsEachTimeNew) {
  ShareLinkEmailWidget* page = openFor({at("report.pdf")}, 1);
  ASSERT_NE(page, nullptr);
  auto* field = page->optionsWidget()->findChild<QLineEdit*>(QStringLiteral("lineEditPassword"));
  QStringList made;
  for (int i = 0; i < 2; ++i) {
    emit page->optionsWidget()->randomPasswordRequested();
    made << field->text();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9]{16}$")).match(field->text()).hasMatch());
  }
  EXPECT_NE(made[0], made[1]);
}

TEST_F(ShareController, ClosingTheDialogEndsTheControllerAndNothingFollows) {
  ShareLinkEmailWidget* page = openFor({at("report.pdf")}, 1);
  ASSERT_NE(page, nullptr);
  page->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(0);
  QTest::keyClicks(page->findChild<QLineEdit*>(QStringLiteral("emailReceivers")), QStringLiteral("abc"));
  shownDialog()->close();
  ASSERT_TRUE(pump_until([] { return ShareLinkEmailController::liveControllers() == 0; }));
  const std::size_t seen = server->request_count();
  QTest::qWait(ShareLinkEmailWidget::searchDelayMs + 100);
  guitest::pump();
  EXPECT_EQ(server->request_count(), seen);
  EXPECT_TRUE(requests("POST", "/api/share").empty());
}

TEST_F(ShareController, AShareRequestToTheLocalServerOpensTheDialog) {
  ShareLinkEmailController::installOpener();
  taskconfig task;
  task.id = 1;
  task.local_folder = root;
  TcpServer::Options options;
  options.publishPort = false;
  options.firstPort = testenv::free_loopback_port();
  TcpServer local(options);
  local.setTasks({task});
  ASSERT_TRUE(local.waitStarted(10000));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(local.port());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "cmd|3|" + root + "/report.pdf;" + root + "/Docs;" + root + "/Thumbs.db\n";
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  ::close(fd);
  ASSERT_TRUE(pump_until([] {
    StyleSheetDialog* d = shownDialog();
    return d && d->findChild<ShareLinkEmailWidget*>()->listedItemCount() == 2;
  }));
  int dialogs = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) dialogs += qobject_cast<StyleSheetDialog*>(w) && w->isVisible();
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(requests("POST", "/api/share").empty());
}
