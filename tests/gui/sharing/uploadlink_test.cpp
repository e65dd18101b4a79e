// The upload-link dialog against the platform double: a request opened from a thread standing
// in for the local server's (and sent to a real local server), the link created once the
// dialog is on screen, the refusals, saving a new expiration, copying the address and the
// prepared e-mail; the page's folder names and address on its own.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>

#include <boost/filesystem.hpp>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/platformtestsupport.h"
#include "accountroutes.h"
#include "api/apimanager.h"
#include "fs/fileinfo.h"
#include "guitestsupport.h"
#include "sharing/customdatetimedialog.h"
#include "sharing/linkitemwidget.h"
#include "services/jobs.h"
#include "sharing/uploadlinkcontroller.h"
#include "sharing/uploadlinkwidget.h"
#include "shareroutes.h"
#include "sharingtestsupport.h"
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

// Opens upload-link dialogs through their controller and compares the page on screen with the
// requests the platform double received and the links it stored. The fixture sets up the folders
// on the double, on disk and in the task's tree, with some left out for the refusals. The
// controller hands no page back, so the helpers find dialogs among the application's visible
// windows, and a page counts as loaded once its record has a path. Most tests open one page, act
// on its widgets and wait for the answer with the event loop running. The last test uses a page
// without controller or double.
std::vector<StyleSheetDialog*> shownDialogs() {
  std::vector<StyleSheetDialog*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<StyleSheetDialog*>(w); d && d->isVisible() && d->findChild<UploadLinkWidget*>())
      out.push_back(d);
  return out;
}

// How many lines of the output read exactly this.
int lines(const std::string& out, const std::string& line) {
  int n = 0;
  std::size_t start = 0;
  // Counts only lines closed by a line break, compared whole: in "x\nab\nx" the text "x" is found
  // once, since the last piece has no break after it.
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    n += out.compare(start, end - start, line) == 0;
  return n;
}

// Pages whose record has arrived (setLink ran).
std::vector<UploadLinkWidget*> loadedPages() {
  std::vector<UploadLinkWidget*> out;
  for (StyleSheetDialog* d : shownDialogs()) {
    auto* page = d->findChild<UploadLinkWidget*>();
    // The path marks the arrival, not the id: a refused page has its path as well and is counted,
    // which the refusal cases need because they wait through openFor.
    if (!page->currentLink().path.isEmpty()) out.push_back(page);
  }
  return out;
}

template <class W>
W* part(QWidget* page, const char* name) {
  return page->findChild<W*>(QString::fromLatin1(name));
}

// The number of requests the double had received each time an upload-link dialog was shown.
class ShowWatcher : public QObject {
 public:
  // A filter on the application object sees the events of all widgets, so the dialog is noticed
  // without anyone knowing it beforehand. It has to be installed before the dialog is opened, and
  // the server must outlive it.
  explicit ShowWatcher(fakeplatform::server& s) : server(s) { qApp->installEventFilter(this); }
  ~ShowWatcher() override { qApp->removeEventFilter(this); }
  std::vector<std::size_t> requestsAtShow;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The filter runs before the dialog handles its own show event, so the count is what the
    // double had received at that moment. Returning false lets the event go on to the dialog.
    if (event->type() == QEvent::Show)
      if (auto* d = qobject_cast<StyleSheetDialog*>(watched); d && d->findChild<UploadLinkWidget*>())
        requestsAtShow.push_back(server.request_count());
    return false;
  }

 private:
  fakeplatform::server& server;
};

// The task "Sync" holds the folder Inbox (on the platform and in the local tree), a file, and
// a folder that exists on disk only; "escape" leads out of the task.
class UploadLinkDialog : public sharingtest::DialogFixture {
 protected:
  int liveControllers() const override { return UploadLinkController::liveControllers(); }

  void SetUp() override {
    DialogFixture::SetUp();
    auto& m = server->platform();
    // The platform's folders come first, because the ids the double gives out are needed for the
    // local tree below.
    inbox = m.add_folder(own, "Inbox", user);
    // In a mail address line "&" and "=" would start a further field and "#" would end the query,
    // so this name shows whether folder names are encoded.
    odd = m.add_folder(own, "a&cc=eve@example.org#b", user);
    notes = m.add_file(own, "notes.txt", "n", user);

    home = testenv::make_temp_dir("ulink");
    root = home + "/Sync";
    boost::filesystem::create_directories(root + "/Inbox");
    boost::filesystem::create_directories(root + "/a&cc=eve@example.org#b");
    boost::filesystem::create_directories(root + "/Unsynced");
    writeFile(root + "/notes.txt", "n");
    // A real folder beside the task, reached from inside through the link. Since it exists on
    // disk, a refusal of "escape/Inbox" cannot come from a missing folder.
    boost::filesystem::create_directories(home + "/Other/Inbox");
    boost::filesystem::create_symlink(home + "/Other", root + "/escape");

    // The tree carries the same ids as the double. "Unsynced" and "escape" are left out of it,
    // which makes them folders that exist on disk but are unknown to the task.
    auto local = std::make_unique<FolderInfoCustom>();
    foldertrees::make_task_root(*local, own);
    treeFolder(local.get(), inbox, "Inbox");
    treeFolder(local.get(), odd, "a&cc=eve@example.org#b");
    treeFile(local.get(), notes, "notes.txt", 1);
    startTask(root, std::move(local));
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &mail, "open");
  }

  void TearDown() override {
    // The handler is registered for the whole process, so it is taken back here; mail addresses
    // opened by later tests would otherwise still be directed to this one's catcher.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    DialogFixture::TearDown();
  }

  QString at(const std::string& relative) const { return QString::fromStdString(root + "/" + relative); }

  // open() on a plain thread, as the local server calls it; then the page with its record.
  UploadLinkWidget* openFor(const QString& path) {
    // Waits for one page more than before, not for a fixed number, so it also works while other
    // loaded pages are open.
    const std::size_t before = loadedPages().size();
    std::thread server_thread([&] { UploadLinkController::open(path); });
    // The thread is joined before the event loop turns, so open() has to return without waiting
    // for the GUI thread; if it waited for it, the test would hang here.
    server_thread.join();
    EXPECT_TRUE(pump_until([&] { return loadedPages().size() == before + 1; }));
    const auto pages = loadedPages();
    // Null when no page arrived in time; the failure is already recorded then, and the callers
    // stop at their own check.
    return pages.size() == before + 1 ? pages.back() : nullptr;
  }

  QString address() const { return QStringLiteral("https://127.0.0.1:%1").arg(server->port()); }

  sharingtest::UrlCatcher mail;
  std::int64_t inbox = 0, odd = 0, notes = 0;
  std::string home, root;
};

TEST_F(UploadLinkDialog, ARequestShowsTheDialogThenCreatesOneLinkForTheFolder) {
  // Has to exist before the dialog is opened, because it can only record shows that happen after
  // its filter is installed.
  ShowWatcher watcher(*server);
  UploadLinkWidget* page = openFor(at("Inbox"));
  ASSERT_NE(page, nullptr);
  StyleSheetDialog* dialog = shownDialogs().front();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Receive files here"));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_EQ(page->size(), QSize(486, 300));
  // On screen before the platform was asked anything.
  EXPECT_EQ(watcher.requestsAtShow, std::vector<std::size_t>{0});

  const auto posted = requests("POST", "/api/ulink");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].target, "/api/ulink?_query=ulink.id,ulink.key");
  const auto body = parsed(posted[0].body);
  EXPECT_EQ(body["folder_id"].GetInt64(), inbox);
  // A creation names the folder and the date only. The key comes from the platform, and the
  // address on the page is compared below with the key the double stored.
  EXPECT_FALSE(body.HasMember("key"));
  // Local time, no zone, no milliseconds, 30 days ahead.
  const QString expiry = QString::fromUtf8(body["expiration_date"].GetString());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(expiry).hasMatch())
      << expiry.toStdString();
  const QDateTime sent = QDateTime::fromString(expiry, Qt::ISODate);
  const QDateTime now = QDateTime::currentDateTime();
  // The date was taken before this moment and sent without milliseconds, so it lies at or before
  // now plus 30 days: 12:00:00.700 goes out as 12:00:00. The lower bound leaves two minutes for a
  // slow run.
  EXPECT_LE(sent, now.addDays(30));
  EXPECT_GT(sent, now.addDays(30).addSecs(-120));

  const auto& made = server->platform().sharing();
  const UploadLink record = page->currentLink();
  ASSERT_NE(record.id, 0);
  const auto stored = made.find_upload_link(static_cast<std::uint64_t>(record.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(part<QLineEdit>(page, "linkTxt")->text(), address() + "/ul/" + QString::fromStdString(stored->key));
  auto* line = page->findChild<LinkItemWidget*>();
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->nameLabel()->text(), QStringLiteral("Inbox"));
  EXPECT_FALSE(line->removeButton()->isVisible());
  EXPECT_EQ(part<QDateTimeEdit>(page, "dateTimeEdit_ExpirationDate")->dateTime(), record.expirationDate);
  for (const char* button : {"linkBtn", "emailBtn"}) EXPECT_TRUE(part<QToolButton>(page, button)->isEnabled());
  EXPECT_TRUE(part<QPushButton>(page, "saveBtn")->isEnabled());

  // Closing ends the controller and leaves the link on the platform.
  dialog->close();
  // The dialog deletes itself through the event loop after closing, so the end of the controller
  // has to be awaited and cannot be read right after close().
  ASSERT_TRUE(pump_until([] { return UploadLinkController::liveControllers() == 0; }));
  EXPECT_TRUE(made.find_upload_link(static_cast<std::uint64_t>(record.id)));
  // The creation is still the only request: closing asked the platform for nothing, neither a
  // deletion nor an update.
  EXPECT_EQ(server->request_count(), 1u);
}

TEST_F(UploadLinkDialog, TwoRequestsToTheLocalServerForOneFolderMakeTwoLinks) {
  const auto local = startLocalServer(root);
  ASSERT_NE(local, nullptr);
  // The request word and the context menu's order, for the same folder.
  ASSERT_TRUE(sharingtest::sendLine(local->port(), "u|" + root + "/Inbox"));
  ASSERT_TRUE(sharingtest::sendLine(local->port(), "cmd|4|" + root + "/Inbox"));
  ASSERT_TRUE(pump_until([] { return loadedPages().size() == 2; }));
  // No check depends on which page belongs to which request line. The pages are compared with each
  // other, and each one with the record stored under its own id.
  const auto pages = loadedPages();
  EXPECT_EQ(requests("POST", "/api/ulink").size(), 2u);
  EXPECT_NE(pages[0]->currentLink().id, pages[1]->currentLink().id);
  const QString first = part<QLineEdit>(pages[0], "linkTxt")->text();
  const QString second = part<QLineEdit>(pages[1], "linkTxt")->text();
  EXPECT_NE(first, second);
  for (UploadLinkWidget* page : pages) {
    const auto stored = server->platform().sharing().find_upload_link(static_cast<std::uint64_t>(page->currentLink().id));
    ASSERT_TRUE(stored);
    EXPECT_EQ(part<QLineEdit>(page, "linkTxt")->text(), address() + "/ul/" + QString::fromStdString(stored->key));
    EXPECT_EQ(stored->folder_id, inbox);
  }
}

TEST_F(UploadLinkDialog, EveryFailureEndsInTheRefusalWithNothingToCopyMailOrSave) {
  const struct {
    const char* name;
    std::string path;
    // Zero leaves the double's answers alone. With a status and an empty body only the status is
    // changed; the last case instead replaces the body of a successful answer by one without a
    // key, which must end in the same refusal.
    int status;        // the creation's answer: 0 none asked
    const char* body;  // replaces the answer when not empty
    bool asked;        // a creation request is made
  } cases[] = {
      {"a file", root + "/notes.txt", 0, "", false},
      {"a folder outside the task, through a link", root + "/escape/Inbox", 0, "", false},
      {"a folder outside the task, through ..", root + "/../Other/Inbox", 0, "", false},
      {"a folder the trees do not know", root + "/Unsynced", 0, "", false},
      {"a refused creation", root + "/Inbox", 403, "", true},
      {"an answer without key", root + "/Inbox", 201, R"({"id": 77})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts with an empty journal, so the counts below belong to this case alone.
    server->clear_journal();
    if (c.status) answer_next("/api/ulink", c.status, c.body, *c.body != '\0');
    testing::internal::CaptureStdout();
    UploadLinkWidget* page = openFor(QString::fromStdString(c.path));
    // The capture is ended before the first check that can leave the test, so the output is never
    // left redirected after a failure.
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(requests("POST", "/api/ulink").size(), c.asked ? 1u : 0u);
    // A path refused before any request writes no such line; one creation that fails writes it
    // exactly once.
    EXPECT_EQ(lines(out, "error : create ulink"), c.asked ? 1 : 0) << out;
    EXPECT_TRUE(page->refused());
    EXPECT_EQ(part<QWidget>(page, "refusalBox")->findChild<QLabel*>()->text(),
              QStringLiteral("Receiving files in this folder is not permitted."));
    EXPECT_EQ(page->findChild<LinkItemWidget*>(), nullptr);
    EXPECT_TRUE(part<QLineEdit>(page, "linkTxt")->text().isEmpty());
    EXPECT_FALSE(part<QToolButton>(page, "linkBtn")->isEnabled());
    EXPECT_FALSE(part<QToolButton>(page, "emailBtn")->isEnabled());
    EXPECT_FALSE(part<QPushButton>(page, "saveBtn")->isEnabled());
    // Nothing can ask for an update of a link that does not exist.
    page->requestSave();
    guitest::pump();
    EXPECT_TRUE(requests("PUT", "/api/ulink").empty());
    page->window()->close();
    // The next round starts only when this controller is gone; its page is then not among those
    // openFor counts.
    ASSERT_TRUE(pump_until([] { return UploadLinkController::liveControllers() == 0; }));
  }
}

TEST_F(UploadLinkDialog, SaveSendsTheDateShownAndTheCalendarIsCappedAndRefusesThePast) {
  UploadLinkWidget* page = openFor(at("Inbox"));
  ASSERT_NE(page, nullptr);
  const UploadLink record = page->currentLink();
  auto* field = part<QDateTimeEdit>(page, "dateTimeEdit_ExpirationDate");
  auto* options = part<QToolButton>(page, "optionBtn");
  auto* frame = part<QFrame>(page, "frame");
  EXPECT_FALSE(frame->isVisible());
  options->click();
  ASSERT_TRUE(frame->isVisible());
  auto* calendar = part<QPushButton>(page, "pushButton_OpenCalendar");
  // The action is queued before the click that opens the calendar, and it takes the day by value.
  // Only the hour is set, so the minutes stay 0 and a chosen day means 10:00 on that day.
  auto choose = [&](const QDate& day) {
    sharingtest::onCalendar([day](CustomDateTimeDialog* d) {
      d->calendarWidget()->setSelectedDate(day);
      d->hourBox()->setValue(10);
      d->validateButton()->click();
    });
    calendar->click();
  };

  // Yesterday: the field keeps its value.
  choose(QDate::currentDate().addDays(-1));
  // The calendar is accepted here, not cancelled, so it is the page that turns the past day down
  // and keeps the date the link was created with.
  EXPECT_EQ(field->dateTime(), record.expirationDate);
  // Beyond the cap: the cap, 30 days after the page was made.
  choose(QDate::currentDate().addDays(45));
  EXPECT_EQ(field->dateTime(), page->latestExpiration());

  server->clear_journal();
  part<QPushButton>(page, "saveBtn")->click();
  EXPECT_FALSE(frame->isVisible());
  // The update runs while the event loop turns; the page is busy until the answer is in, so the
  // journal and the stored record are read after that.
  ASSERT_TRUE(pump_until([&] { return !page->busy(); }));
  const auto put = requests("PUT", "/api/ulink");
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].target, "/api/ulink/" + std::to_string(record.id) + "?_query=ulink.id");
  const auto body = parsed(put[0].body);
  // An update repeats the key of the link beside the new date, unlike the creation, which sends
  // none.
  EXPECT_EQ(QString::fromUtf8(body["key"].GetString()), record.key);
  EXPECT_EQ(QString::fromUtf8(body["expiration_date"].GetString()),
            page->latestExpiration().toString(Qt::ISODate));
  EXPECT_EQ(server->platform().sharing().find_upload_link(static_cast<std::uint64_t>(record.id))->expiration_date,
            page->latestExpiration().toString(Qt::ISODate).toStdString());

  // The options opened again show the saved date; a day within the cap is taken as chosen.
  options->click();
  EXPECT_EQ(field->dateTime(), page->latestExpiration());
  const QDate inTen = QDate::currentDate().addDays(10);
  choose(inTen);
  EXPECT_EQ(field->dateTime(), QDateTime(inTen, QTime(10, 0), Qt::LocalTime));

  // A failed update only writes its line; the dialog stays.
  answer_next("/api/ulink/{id}", 500);
  testing::internal::CaptureStdout();
  part<QPushButton>(page, "saveBtn")->click();
  // The result is kept and checked only after the capture has ended; an ASSERT in between could
  // leave the test with the output still redirected.
  const bool answered = pump_until([&] { return !page->busy(); });
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answered);
  EXPECT_EQ(lines(out, "error : edit ulink"), 1) << out;
  // The journal was emptied before the first save, so the two are the update that succeeded and
  // the one that failed; the failed one was not sent again.
  EXPECT_EQ(requests("PUT", "/api/ulink").size(), 2u);
  EXPECT_EQ(shownDialogs().size(), 1u);
  EXPECT_EQ(shownToast(), nullptr);
}

// The creation runs off the GUI thread: the page waits, busy, while the GUI thread turns, and
// a dialog closed before the answer drops it without a crash or a window afterwards.
TEST_F(UploadLinkDialog, APageWaitsBusyWhileThePlatformHoldsTheLinkAndAClosedOneDropsIt) {
  // The double takes the request but holds its answer until release_stalls, so the state between
  // asking and answering can be looked at for as long as needed.
  fakeplatform::fault hold;
  hold.method = "POST";
  hold.path = "/api/ulink";
  hold.stall = true;
  server->add_fault(hold);
  std::thread server_thread([&] { UploadLinkController::open(at("Inbox")); });
  server_thread.join();
  // openFor cannot be used here: it waits for a record, and that does not arrive while the answer
  // is held. The request and the dialog are awaited instead, in whichever order they come.
  ASSERT_TRUE(pump_until([&] { return !requests("POST", "/api/ulink").empty() && !shownDialogs().empty(); }));
  UploadLinkWidget* page = shownDialogs().front()->findChild<UploadLinkWidget*>();
  EXPECT_TRUE(page->busy());
  EXPECT_EQ(part<QLineEdit>(page, "linkTxt")->placeholderText(), QStringLiteral("loading..."));
  for (const char* button : {"linkBtn", "emailBtn"}) EXPECT_FALSE(part<QToolButton>(page, button)->isEnabled());
  EXPECT_FALSE(part<QPushButton>(page, "saveBtn")->isEnabled());
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(10);
  // Five ticks of 10 ms can only fire if the GUI thread runs its event loop; a creation that
  // blocked this thread would let none through.
  EXPECT_TRUE(pump_until([&] { return ticks >= 5; }, 5000));

  page->window()->close();
  // The controller has to end while the answer is still held. Only then is the answer released, so
  // it comes back to a dialog that no longer exists.
  ASSERT_TRUE(pump_until([] { return UploadLinkController::liveControllers() == 0; }));
  server->release_stalls();
  ASSERT_TRUE(pump_until([] { return appjobs::running() == 0; }));
  // Once the job has ended, what it queued for the GUI thread may still be waiting. This turn of
  // the loop delivers it, so the two checks below see its effects.
  guitest::pump();
  EXPECT_TRUE(shownDialogs().empty());
  EXPECT_EQ(shownToast(), nullptr);
}

TEST_F(UploadLinkDialog, CopyPutsTheAddressOnTheClipboardAndShowsTheToastForThreeSeconds) {
  UploadLinkWidget* page = openFor(at("Inbox"));
  ASSERT_NE(page, nullptr);
  // Another text is put there first, so that the address found afterwards must come from the click
  // and not from an earlier copy.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  const std::size_t seen = server->request_count();
  part<QToolButton>(page, "linkBtn")->click();
  EXPECT_EQ(QApplication::clipboard()->text(), part<QLineEdit>(page, "linkTxt")->text());
  EXPECT_EQ(server->request_count(), seen);
  // A guarded pointer, since the notice deletes itself: it becomes null at that moment, which is
  // how its end is recognised below.
  QPointer<QWidget> toast = shownToast();
  ASSERT_NE(toast, nullptr);
  auto* label = toast->findChild<QLabel*>();
  EXPECT_EQ(label->text(), QStringLiteral("Link copied to clipboard"));
  EXPECT_TRUE(label->styleSheet().contains(QStringLiteral("#dff2bf")));
  // Bottom right of the screen under the cursor; the dialog stays.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  // The cursor can lie outside every screen; the primary screen is then the one the notice is
  // expected on.
  if (!screen) screen = QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  // The right and bottom of a QRect are its last pixels, so 1 is added to get the edges. On a
  // screen of 1920 by 1080 at the origin the notice ends at x = 1910 and y = 1020.
  EXPECT_EQ(toast->geometry().right() + 1, area.right() + 1 - 10);
  EXPECT_EQ(toast->geometry().bottom() + 1, area.bottom() + 1 - 60);
  EXPECT_EQ(shownDialogs().size(), 1u);
  // Its life is one timer of 3 s, at whose end it goes.
  const auto timers = toast->findChildren<QTimer*>();
  ASSERT_EQ(timers.size(), 1);
  EXPECT_EQ(timers[0]->interval(), 3000);
  EXPECT_TRUE(timers[0]->isSingleShot());
  EXPECT_TRUE(timers[0]->isActive());
  // The wait is much longer than the 3 seconds of the timer, to leave room on a slow machine; the
  // length itself is checked through the interval above.
  ASSERT_TRUE(pump_until([&] { return toast.isNull(); }, 20000));
}

TEST_F(UploadLinkDialog, TheEmailIsPreparedWithoutRecipientAndAFolderNameAddsNoField) {
  const struct {
    const char* folder;
    const char* name;
  } cases[] = {{"Inbox", "Inbox"}, {"a&cc=eve@example.org#b", "a&cc=eve@example.org#b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    // The catcher keeps every address it is given, so it is emptied for each folder and the one
    // found below belongs to this click.
    mail.opened.clear();
    UploadLinkWidget* page = openFor(at(c.folder));
    ASSERT_NE(page, nullptr);
    const QString url = part<QLineEdit>(page, "linkTxt")->text();
    part<QToolButton>(page, "emailBtn")->click();
    ASSERT_EQ(mail.opened.size(), 1u);
    const QUrl prepared = mail.opened[0];
    EXPECT_EQ(prepared.scheme(), QStringLiteral("mailto"));
    EXPECT_TRUE(prepared.path().isEmpty());
    const auto items = QUrlQuery(prepared).queryItems(QUrl::FullyDecoded);
    // Exactly two fields. An unencoded "&cc=" in the folder's name would appear here as a third,
    // and an unencoded "#" would cut off the rest of the subject and the body.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].first, QStringLiteral("subject"));
    EXPECT_EQ(items[0].second, "[" + address() + "] Deposit link on the folder: " + QString::fromUtf8(c.name));
    EXPECT_EQ(items[1].first, QStringLiteral("body"));
    EXPECT_EQ(items[1].second,
              "Hello,\n\n Here is the deposit link on the folder: " + QString::fromUtf8(c.name) + "\n\n" + url);
    // A closed dialog is no longer visible and so no longer counted, which makes the page of the
    // next folder the only one openFor can return.
    page->window()->close();
  }
}

// ---- the page alone --------------------------------------------------------------------------

TEST(UploadLinkPage, FolderNamesAndTheAddressOnTheDefaultPort) {
  guitest::use_program_look();
  const std::string base = testenv::make_temp_dir("names") + "/Plans";
  // "Sub" and the file exist on disk while "Gone" is never made, because the name depends on
  // whether the path is a folder at that moment. For anything else the parent gives it, so base +
  // "/Gone" yields "Plans".
  boost::filesystem::create_directories(base + "/Sub");
  sharingtest::writeFile(base + "/plan.pdf", "p");
  const struct {
    std::string path;
    const char* name;
  } names[] = {
      {base, "Plans"},
      {base + "/", "Plans"},
      {base + "/Sub", "Sub"},
      {base + "/Gone", "Plans"},      // no longer a folder: its parent's name
      {base + "/plan.pdf", "Plans"},  // a file: the folder holding it
  };
  for (const auto& n : names)
    EXPECT_EQ(UploadLinkWidget::folderName(QString::fromStdString(n.path)), QString::fromLatin1(n.name)) << n.path;

  // 443 is the default port of https, so the address expected below names no port, while the
  // double's address in the tests above always carries one.
  configurationmanager::getInstance()->setConnectionSettings("platform.example.org", 443, true, "", "", "", "", false,
                                                             "", proxysettings(), false, true);
  UploadLinkWidget page;
  UploadLink record;
  record.id = 5;
  record.key = QStringLiteral("k3y");
  record.path = QString::fromStdString(base);
  record.expirationDate = QDateTime::currentDateTime().addDays(3);
  // The record is given straight to the page, as after a successful creation. Address and folder
  // line must be filled from it and the stored settings alone, without a request.
  page.setLink(record);
  EXPECT_EQ(part<QLineEdit>(&page, "linkTxt")->text(), QStringLiteral("https://platform.example.org/ul/k3y"));
  EXPECT_EQ(page.findChild<LinkItemWidget*>()->nameLabel()->text(), QStringLiteral("Plans"));
}

}  // namespace
