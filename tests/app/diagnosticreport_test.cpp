// Diagnostic reports sent to a support account of the test double, and the platform's report
// request that sends one.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <map>
#include <thread>

#include "diagnosticreport.h"
#include "enginedriver.h"
#include "events/pendingoperations.h"
#include "handlers/eventworker.h"
#include "fs/appfolders.h"
#include "handlers/diagnosticreports.h"
#include "reportsdouble.h"
#include "store/configurationmanager.h"
#include "testenv.h"

namespace {

// The parent folders are made first, since QFile does not create them. A failed ASSERT leaves only
// this helper; the calling test is marked as failed but goes on.
void write(const std::string& path, const std::string& text) {
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
  QFile f(QString::fromStdString(path));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text.data(), static_cast<qint64>(text.size()));
}

bool exists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }
// The report folder is made again by every look at its path: it must hold nothing.
bool report_folder_empty() {
  // Hidden is part of the filter so that a left-over dot file counts as content too.
  return QDir(QString::fromStdString(reports_temp_folder())).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// An engine with a second account, support, whose root folder receives the reports. No support
// login is stored at construction, so a test can first check what happens without one and then
// call login(). Each check reads what arrived on the platform's model, not what the sender claims.
struct support_platform {
  support_platform() {
    // The account record lists roots a 32-bit field carries.
    d.model().set_next_id(7000);
    support = d.model().add_user("support", "s3cret", "tok-support");
    support_root = d.model().find_user(support)->root_id;
    d.account_routes().set_roots(support, {support_root});
    account = configurationmanager::getInstance()->getConfiguration().accountid;
    // The report is the start-up's (the engine host handed it).
  }
  // Runs while d still exists, as members are destroyed only after the destructor's body.
  ~support_platform() { runtimetest::diagnostic_reports().clear(); }

  // Only stores the login. A wrong password is accepted here as well and fails later, when a
  // report is sent.
  void login(const std::string& password = "s3cret") {
    ASSERT_TRUE(diagnosticreport::store_support_login({"127.0.0.1", d.platform().port(), "support", password}));
  }
  // The report folders under <support root>/127.0.0.1/ada_<account>/quelt-drive.
  std::vector<fakeplatform::folder> reports() {
    // Goes down one folder per level. A level that does not exist yet gives an empty list, so a
    // test can ask before the first report was sent.
    std::int64_t at = support_root;
    for (const std::string& level : {std::string("127.0.0.1"), "ada_" + account, std::string("quelt-drive")}) {
      auto f = d.model().find_subfolder(at, level);
      if (!f) return {};
      at = f->id;
    }
    return d.model().subfolders(at);
  }
  // The files of a report folder, uncompressed.
  std::map<std::string, std::string> content(std::int64_t folder) {
    std::map<std::string, std::string> out;
    for (const auto& f : d.model().files_in(folder)) {
      const QByteArray raw = QByteArray::fromStdString(f.content());
      // qUncompress expects the length header that qCompress puts in front, which an empty file
      // does not have; such a file is taken as empty text.
      out[f.name] = raw.isEmpty() ? std::string() : qUncompress(raw).toStdString();
    }
    return out;
  }
  // Counts login requests in the platform's journal, refused ones included, so 0 shows that no
  // login was even tried.
  std::size_t logins() {
    std::size_t n = 0;
    for (const auto& r : d.platform().journal())
      if (r.target == "/api/auth") ++n;
    return n;
  }

  enginedriver::driver d;
  std::int64_t support = 0, support_root = 0;
  std::string account;
};

// The tests below use option 1 for a report that ends in a "-requested" folder and option 0 for an
// "-automatic" one.
QSharedPointer<RemoteEventEntity> report_request(const std::string& author, qint64 object, quint32 option) {
  auto e = QSharedPointer<RemoteEventEntity>::create(RemoteOriginPlatform);
  e->eventId = 42;
  e->setType(RemoteReport);
  e->setAuthor(author);
  e->setObjectId(object);
  e->option = option;
  return e;
}

}  // namespace

// Covers a whole successful report: which files are picked up, how they are named and packed, and
// what is removed locally afterwards. Hidden files and subfolders of Logs stay out.
TEST(DiagnosticReport, logs_configuration_dumps_and_text_arrive_compressed_in_a_dated_folder) {
  support_platform s;
  s.login();
  const std::string data = app_data_folder();
  write(data + "Logs/log.txt", "a log line\n");
  write(data + "Logs/.hidden", "not sent");
  write(data + "Logs/old/log.txt", "not sent either");
  write(data + "Config/settings.ini", "k=v");
  const std::string dump = dumps_folder(true) + "crash.dmp";
  write(dump, std::string(50000, 'd'));
  // Lies in the preparation folder before the run. If that folder were not emptied first, this
  // file would be sent along.
  write(reports_temp_folder() + "leftover", "from an interrupted run");

  ASSERT_TRUE(diagnosticreport::send_logs(false, "requested", "what the user saw"));

  const auto folders = s.reports();
  ASSERT_EQ(folders.size(), 1u);
  // Only the shape of the name is checked, as the time of sending is not known beforehand: digit
  // groups of 2, 2 and 4, then three pairs, then the tag given to send_logs.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^ada-\\d\\d_\\d\\d_\\d{4}-\\d\\d_\\d\\d_\\d\\d-requested$"))
                  .match(QString::fromStdString(folders[0].name))
                  .hasMatch())
      << folders[0].name;
  const auto files = s.content(folders[0].id);
  // at() throws for a missing name, so these lines check that the file is there as well as its
  // content.
  EXPECT_EQ(files.at("log.txt.cvarch"), "a log line\n");
  EXPECT_EQ(files.at("settings.ini.cvarch"), "k=v");
  EXPECT_EQ(files.at("crash.dmp.cvarch"), std::string(50000, 'd'));
  EXPECT_EQ(files.at("report.txt.cvarch"), "what the user saw");
  // The test does not write config.db itself, so it checks only that the file was sent.
  EXPECT_TRUE(files.count("config.db.cvarch"));
  EXPECT_FALSE(files.count(".hidden.cvarch"));
  EXPECT_FALSE(files.count("leftover.cvarch"));
  for (const auto& [name, text] : files) EXPECT_TRUE(QString::fromStdString(name).endsWith(".cvarch")) << name;
  // Sent: the dumps and the report folder are gone.
  EXPECT_FALSE(exists(dump));
  // Asked for with false, unlike the call that prepared the dump: a call that made the folder
  // again would defeat this check.
  EXPECT_FALSE(exists(dumps_folder(false)));
  EXPECT_TRUE(report_folder_empty());
}

// Two ways to fail before anything is sent. Without a stored login no request goes out; with a
// wrong password exactly one does, so a refused login is not retried. In both cases the dump must
// survive for a later report, while the prepared copies are cleared away.
TEST(DiagnosticReport, a_failed_login_or_no_support_login_keeps_the_dumps) {
  support_platform s;
  const std::string dump = dumps_folder(true) + "crash.dmp";
  write(dump, "dump");

  EXPECT_FALSE(diagnosticreport::send_logs(false, "", ""));  // nothing stored: nothing asked
  EXPECT_EQ(s.logins(), 0u);
  s.login("wrong");
  EXPECT_FALSE(diagnosticreport::send_logs(false, "", ""));
  EXPECT_EQ(s.logins(), 1u);

  EXPECT_TRUE(exists(dump));
  EXPECT_TRUE(report_folder_empty());
  EXPECT_TRUE(s.reports().empty());
  // A refused login is not forgotten either: the stored password is still the wrong one.
  diagnosticreport::support_login stored;
  ASSERT_TRUE(diagnosticreport::read_support_login(stored));
  EXPECT_EQ(stored.password, "wrong");
}

// Without a support destination (none is built in) nothing is copied, compressed or queued:
// neither a report asked for nor an automatic one.
TEST(DiagnosticReport, with_no_support_destination_nothing_is_prepared_or_queued) {
  support_platform s;
  write(app_data_folder() + "Logs/log.txt", "a log line\n");
  const std::string leftover = reports_temp_folder() + "leftover";
  write(leftover, "a preparation would empty the folder first");
  // Looks only at upload operations still in the queue, so other queued operations do not disturb
  // the count.
  const auto queued = [] {
    int n = 0;
    PendingOperationRegistry::getInstance()->forEachQueued([&](const eventbase& op) {
      if (op.type() == OperationUploadBugReport) ++n;
    });
    return n;
  };

  EXPECT_FALSE(diagnosticreport::has_support_destination());
  EXPECT_FALSE(diagnosticreport::send_logs(true, "", ""));
  EXPECT_FALSE(diagnosticreport::send_logs(false, "crash", ""));
  // The file would be gone if a preparation had started, since that empties the folder first.
  EXPECT_TRUE(exists(leftover));
  EXPECT_FALSE(exists(reports_temp_folder() + "log.txt.cvarch"));
  // Consent is given before the request, so that the missing destination is the only reason left
  // to refuse it.
  configurationmanager::getInstance()->setAcceptReports(true);
  diagnostic_reports::request_log_report("overlays_error", "");
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(s.logins(), 0u);

  // The same request as above, now with a login stored, is queued. This shows that the earlier 0
  // came from the missing destination and not from the request itself.
  s.login();
  EXPECT_TRUE(diagnosticreport::has_support_destination());
  diagnostic_reports::request_log_report("overlays_error", "");
  EXPECT_EQ(queued(), 1);
}

// Goes through the refusals first, while the login count is still 0, and then through the two
// kinds of report that are sent. The handler returns true in the refused cases too, so its result
// does not tell whether a report went out; the login count and the report folders do.
TEST(DiagnosticReport, the_platform_request_sends_only_to_this_account_and_with_consent) {
  support_platform s;
  s.login();
  const qint64 me = s.d.user_id();
  const qint64 other = s.d.model().add_user("bob", "pw", "tok-bob");
  const std::string bob = std::to_string(other);

  // Meant for another user.
  EXPECT_TRUE(EventWorker(false).handleReportRequest(report_request(bob, other, 1)));
  EXPECT_EQ(s.logins(), 0u);
  // For us, but the user refuses reports.
  configurationmanager::getInstance()->setAcceptReports(false);
  EXPECT_TRUE(EventWorker(false).handleReportRequest(report_request(bob, me, 1)));
  EXPECT_EQ(s.logins(), 0u);
  configurationmanager::getInstance()->setAcceptReports(true);

  // Requested (object = this account, any author): sent, the automatic report's time untouched.
  EXPECT_TRUE(EventWorker(false).handleReportRequest(report_request(bob, me, 1)));
  ASSERT_EQ(s.reports().size(), 1u);
  EXPECT_TRUE(QString::fromStdString(s.reports()[0].name).endsWith("-requested"));
  // Still 0 after a requested report, so it does not use up the day's automatic one.
  EXPECT_EQ(diagnosticreport::last_report_time(), 0);

  // Automatic: its end stores the time of the report sent.
  EXPECT_TRUE(EventWorker(false).handleReportRequest(report_request(std::to_string(me), 0, 0)));
  EXPECT_GT(diagnosticreport::last_report_time(), 0);
  bool automatic = false;
  // Both reports are on the platform by now and their order is not relied on, so one matching name
  // is enough.
  for (const auto& f : s.reports()) automatic = automatic || QString::fromStdString(f.name).endsWith("-automatic");
  EXPECT_TRUE(automatic);
}

// Anomalies the program finds ask for reports: one at a time, one a day, only with consent;
// the engine's worker sends the one queued with its tag and text.
TEST(DiagnosticReport, automatic_requests_send_one_report_a_day_through_the_engine) {
  support_platform s;
  s.login();
  const std::string dump = dumps_folder(true) + "crash.dmp";
  write(dump, "dump");
  const std::string base = testenv::make_temp_dir("auto");
  QDir().mkpath(QString::fromStdString(base + "/T"));
  s.d.add_task(base + "/T", s.d.model().add_folder(s.d.user_root(), "T", s.d.user_id()));
  const auto queued = [] {
    int n = 0;
    PendingOperationRegistry::getInstance()->forEachQueued([&](const eventbase& op) {
      if (op.type() == OperationUploadBugReport) ++n;
    });
    return n;
  };

  // Refused while the user does not accept automatic reports.
  configurationmanager::getInstance()->setAcceptReports(false);
  diagnostic_reports::request_log_report("overlays_error", "refused");
  EXPECT_EQ(queued(), 0);
  configurationmanager::getInstance()->setAcceptReports(true);

  diagnostic_reports::request_log_report("overlays_error", "les overlays manquent");
  // Comes while the first request is still queued and is dropped, not queued behind it. The count
  // of 1 below and the tag of the folder that arrives show that the first one won.
  diagnostic_reports::request_log_report("startup_corrupted_cache", "in progress: dropped");
  EXPECT_EQ(queued(), 1);
  ASSERT_TRUE(s.d.enter_sync());
  // The time is stored at the end of an automatic report, so once it is above 0 the folder can be
  // read in full.
  ASSERT_TRUE(testenv::wait_until([&] { return diagnosticreport::last_report_time() > 0; }));
  ASSERT_EQ(s.reports().size(), 1u);
  EXPECT_TRUE(QString::fromStdString(s.reports()[0].name).endsWith("-overlays_error"));
  EXPECT_EQ(s.content(s.reports()[0].id).at("report.txt.cvarch"), "les overlays manquent");
  EXPECT_FALSE(exists(dump));  // sent with consent, then deleted

  // Within the day of a sent report: nothing more.
  diagnostic_reports::request_log_report("local_cache_corrupted1", "too soon");
  // The tag differs from the one sent, so the daily limit holds across tags. The 0 also shows that
  // the sent operation has left the queue.
  EXPECT_EQ(queued(), 0);
}

// Without consent a report still goes out when it is asked for, but the dump is neither sent nor
// deleted. The empty text also means that no report.txt is made.
TEST(DiagnosticReport, a_report_asked_for_without_consent_leaves_the_dumps_out_and_in_place) {
  support_platform s;
  s.login();
  configurationmanager::getInstance()->setAcceptReports(false);
  const std::string dump = dumps_folder(true) + "crash.dmp";
  write(dump, "dump");

  ASSERT_TRUE(diagnosticreport::send_logs(true, "", ""));
  ASSERT_EQ(s.reports().size(), 1u);
  EXPECT_FALSE(s.content(s.reports()[0].id).count("crash.dmp.cvarch"));
  EXPECT_FALSE(s.content(s.reports()[0].id).count("report.txt.cvarch"));
  EXPECT_TRUE(exists(dump));
}

TEST(DiagnosticReport, a_report_being_sent_is_seen_from_other_threads) {
  support_platform s;
  s.login();
  EXPECT_FALSE(diagnosticreport::log_report_is_running());
  // Holds the login request on the platform, which keeps the sender inside send_logs for as long
  // as the test needs to look at it from this thread.
  fakeplatform::fault hold;
  hold.path = "/api/auth";
  hold.stall = true;
  s.d.platform().add_fault(hold);
  // A plain bool is enough, because it is read only after join(), which orders the sender's write
  // before the read.
  bool sent = false;
  std::thread sender([&] { sent = diagnosticreport::send_logs(false, "requested", ""); });
  // Waits until the login has reached the platform; before that the sender thread may not have
  // started the report yet.
  ASSERT_TRUE(testenv::wait_until([&] { return s.logins() == 1; }));
  EXPECT_TRUE(diagnosticreport::log_report_is_running());
  // Has to come before join(), which would otherwise wait for a sender that is still held at its
  // login.
  s.d.platform().release_stalls();
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_FALSE(diagnosticreport::log_report_is_running());
}
