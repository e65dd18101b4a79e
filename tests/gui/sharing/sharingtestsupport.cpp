/*
 * Runs the share dialog tests against a fake platform on the loopback address, with real windows
 * and a real local server. A test registers a folder tree and connects through startTask, drives
 * the dialogs or sends lines to the local server, then reads from the platform's journal what was
 * requested. The connection, the settings and the folder trees are process-wide objects, so
 * TearDown has to wait for controllers and jobs to finish before it drops them.
 */
#include "sharingtestsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <boost/filesystem.hpp>

#include <fstream>

#include <gtest/gtest.h>

#include "api/apimanager.h"
#include "fakeplatform.h"
#include "fs/fileinfo.h"
#include "guitestsupport.h"
#include "sharing/customdatetimedialog.h"
#include "services/jobs.h"
#include "shareroutes.h"
#include "store/configuration.h"
#include "store/configurationmanager.h"
#include "tcpserver.h"
#include "trees/foldertrees.h"

namespace sharingtest {

// Creates missing parent directories and replaces the content of an existing file.
void writeFile(const std::string& path, const std::string& content) {
  boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Links the node both ways, by pointer and by parent_id. The parent must not be null.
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

// Malformed text raises no exception; the returned document carries the parse error.
rapidjson::Document parsed(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.data(), body.size());
  return doc;
}

// The settings are stored only after the connection succeeded, so a failure leaves the previous
// ones in place.
bool connectAs(fakeplatform::server& server, std::int64_t user, const std::string& name, const std::string& token) {
  configuration record;
  record.apiHost = "127.0.0.1";
  record.port = server.port();
  record.access_token = token;
  record.accountid = std::to_string(user);
  record.username = name;
  if (apimanager::instance()->connect_with(record, false) != connect_result::connected) return false;
  configurationmanager::getInstance()->setConnectionSettings("127.0.0.1", server.port(), true, record.accountid, name,
                                                             token, "", false, "", proxysettings(), false, true);
  return true;
}

bool sendLine(std::uint16_t port, const std::string& line) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const std::string bytes = line + "\n";
  // A partial send counts as failure. MSG_NOSIGNAL turns a peer that has closed into an error
  // instead of a signal that ends the process.
  const bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return sent;
}

// Call it before opening the calendar: a modal dialog blocks its caller, and the timer fires from
// the dialog's own event loop. The action is captured by copy because it runs after this function
// has returned.
void onCalendar(const std::function<void(CustomDateTimeDialog*)>& act) {
  QTimer::singleShot(0, [act] {
    ASSERT_TRUE(
        guitest::pump_until([] { return qobject_cast<CustomDateTimeDialog*>(QApplication::activeModalWidget()); }));
    act(qobject_cast<CustomDateTimeDialog*>(QApplication::activeModalWidget()));
  });
}

QWidget* shownToast() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QStringLiteral("shareToast") && w->isVisible()) return w;
  return nullptr;
}

void DialogFixture::SetUp() {
  platform_fixture::SetUp();
  // Tests close all windows and go on, so closing the last one must not quit the application.
  QApplication::setQuitOnLastWindowClosed(false);
  guitest::use_program_look();
  guitest::use_language("en");
  accounts.install(*server);
  fakeplatform::add_share_routes(*server);
  user = server->platform().add_user("ada", "pw", "tok-ada", "Ada");
  own = server->platform().find_user(user)->root_id;
}

void DialogFixture::TearDown() {
  for (QWidget* w : QApplication::topLevelWidgets()) w->close();
  // The trees and the connection go below: no job of a closed window may still read them.
  EXPECT_TRUE(guitest::pump_until([this] { return liveControllers() == 0 && appjobs::running() == 0; }));
  guitest::pump();
  // Only now, with no controller or job left, can the trees and the connection go.
  foldertrees::drop_instance();
  apimanager::destroy();
  platform_fixture::TearDown();
}

void DialogFixture::startTask(const std::string& root, std::unique_ptr<FolderInfoCustom> tree) {
  foldertrees::get_instance()->add_task(1, root, std::move(tree), nullptr);
  ASSERT_TRUE(connectAs(*server, user, "ada", "tok-ada"));
  // Drops the requests made by connecting, so the journal starts with the test's own.
  server->clear_journal();
}

std::unique_ptr<TcpServer> DialogFixture::startLocalServer(const std::string& root) {
  taskconfig task;
  task.id = 1;
  task.local_folder = root;
  TcpServer::Options options;
  options.publishPort = false;
  options.firstPort = testenv::free_loopback_port();
  // The server receives pointers to members of the fixture, so it must be gone before the fixture
  // is.
  auto local = std::make_unique<TcpServer>(options, ServerServices{&updates, &dialogs});
  local->setTasks({task});
  if (!local->waitStarted(10000)) return nullptr;
  return local;
}

std::vector<fakeplatform::recorded_request> DialogFixture::requests(const std::string& method,
                                                                    const std::string& prefix) const {
  std::vector<fakeplatform::recorded_request> out;
  // Compares only the start of the path and keeps the journal's order; an empty prefix matches
  // every path.
  for (const auto& r : server->journal())
    if (r.method == method && r.path.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
  return out;
}

}  // namespace sharingtest
