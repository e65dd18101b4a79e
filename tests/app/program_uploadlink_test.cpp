// The upload-link request against the running program: the local server it starts hands the
// folder to the upload-link dialog, which creates the link on the platform.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QString>

#include <boost/filesystem.hpp>

#include <csignal>
#include <string>

#include "enginestart.h"
#include "loopbackask.h"
#include "programrun.h"
#include "shareroutes.h"
#include "testenv.h"

namespace {

// Runs the program with one configured task, asks its local server for an upload link on a
// subfolder, and checks the POST that the fake platform recorded. The folder has to exist in the
// platform's model and on disk, and the configuration has to be written, before the program
// starts.
class ProgramUploadLink : public apptest::engine_start {};

}  // namespace

TEST_F(ProgramUploadLink, a_u_request_for_a_synced_folder_creates_one_link_thirty_days_ahead) {
  fakeplatform::add_share_routes(double_.srv);
  const std::int64_t inbox = double_.model().add_folder(remote, "Inbox", double_.user);
  boost::filesystem::create_directories(folder + "/Inbox");
  apptest::write_configuration(config({{folder, remote}}));
  apptest::program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  const auto port = apptest::port_once_published();
  ASSERT_TRUE(port);

  const QDateTime asked = QDateTime::currentDateTime();
  // The answer is empty, so the link itself can only be observed in the platform's journal.
  EXPECT_EQ(loopback::ask(static_cast<std::uint16_t>(*port), "u|" + folder + "/Inbox\n").answer, "");
  // Reads the journal afresh at each call, so it serves both the polling and the final count.
  auto created = [&] {
    std::vector<fakeplatform::recorded_request> out;
    for (const auto& r : double_.srv.journal())
      if (r.method == "POST" && r.path == "/api/ulink") out.push_back(r);
    return out;
  };
  ASSERT_TRUE(testenv::wait_until([&] { return !created().empty(); }, 30000)) << run.output();
  const auto posted = created();
  ASSERT_EQ(posted.size(), 1u);
  rapidjson::Document body;
  body.Parse(posted[0].body.data(), posted[0].body.size());
  ASSERT_TRUE(body.IsObject());
  EXPECT_EQ(body["folder_id"].GetInt64(), inbox);
  const QString expiry = QString::fromUtf8(body["expiration_date"].GetString());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$")).match(expiry).hasMatch())
      << expiry.toStdString();
  const QDateTime sent = QDateTime::fromString(expiry, Qt::ISODate);
  // The expiry carries whole seconds but `asked` keeps milliseconds: asked at 12:00:00.700, a link
  // stamped 12:00:00 is still right, hence the one-second allowance.
  EXPECT_GE(sent, asked.addDays(30).addSecs(-1));
  EXPECT_LE(sent, QDateTime::currentDateTime().addDays(30));
  EXPECT_EQ(run.stop(SIGTERM), 0);
  // Counted again after the program has ended, to catch a second link posted late.
  EXPECT_EQ(created().size(), 1u) << "one request, one link";
  EXPECT_EQ(run.output().find("error : create ulink"), std::string::npos);
}
