// The program's first run against the local platform's own program on a data folder, as a
// person uses them together: the address typed in the setup, the sign-in on the platform's login
// page with the password its first start printed, a folder chosen and kept in step both ways;
// then the platform stopped and started again on its folder under the running program, which
// finds the same items and goes on from where it was, fetching and sending only what is new.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QUrl>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "api/httptransport.h"
#include "firstrunsupport.h"
#include "fs/registryvalues.h"
#include "programrun.h"
#include "setup/rootfolderwidget.h"
#include "setup/syncprioritydialog.h"
#include "testenv.h"

namespace {

using namespace firstrun;

constexpr int GET = 1, POST = 2;

struct answer {
  int status = 0;
  std::string body;
  std::vector<std::string> headers;
  std::string header(const std::string& name) const {
    for (const auto& line : headers) {
      if (line.size() <= name.size() || line[name.size()] != ':' ||
          QString::fromStdString(line.substr(0, name.size())).compare(QString::fromStdString(name), Qt::CaseInsensitive) != 0)
        continue;
      return QString::fromStdString(line.substr(name.size() + 1)).trimmed().toStdString();
    }
    return {};
  }
};

// One request through the client's HTTPS layer, which trusts what the program was told to.
answer ask(const std::string& url, int method, const std::string& body = "", const std::vector<std::string>& headers = {}) {
  http_transport t;
  std::vector<std::string> h = headers;
  int id = -1;
  if (!t.prepare_in_memory(&id, url, method, &h, body)) return {};
  t.perform_all();
  auto r = t.take_response(id);
  if (!r || r->transfer_state != 0) return {};
  return {static_cast<int>(r->http_status), r->body, r->header_lines};
}

// The platform's program on a data folder of this test, started and stopped at will.
struct platform_program {
  platform_program() : folder(testenv::make_temp_dir("platform") + "/QueltLocalPlatform") {}
  ~platform_program() {
    if (pid > 0) stop();
  }
  void start() {
    output = testenv::make_temp_dir("platformout") + "/platform.out";
    pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(FAKEPLATFORM_SERVER_PATH, FAKEPLATFORM_SERVER_PATH, "--data-dir", folder.c_str(), nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(testenv::wait_until([&] { return values().count("other") > 0; }, 30000)) << testenv::read_file(output);
  }
  int stop() {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // What it printed, one "name=value" a line.
  std::map<std::string, std::string> values() const {
    std::map<std::string, std::string> v;
    std::istringstream text(testenv::read_file(output));
    for (std::string line; std::getline(text, line);)
      if (line.find('=') != std::string::npos) v[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    return v;
  }
  answer control(int method, const std::string& path, const std::string& body = "") const {
    const auto v = values();
    return ask(v.at("control") + path, method, body, {"X-Control-Token: " + v.at("control_token")});
  }
  // The folder as the platform holds it: its files and subfolders with their ids and digests.
  QJsonObject tree(std::int64_t folder_id) const {
    return QJsonDocument::fromJson(QByteArray::fromStdString(control(GET, "/model?folder=" + std::to_string(folder_id)).body))
        .object();
  }
  std::int64_t add(const char* kind, std::int64_t parent, const std::string& name, const std::string& content = "") const {
    QJsonObject o{{"parent", static_cast<double>(parent)}, {"name", QString::fromStdString(name)}};
    if (std::string(kind) == "/file") o["content"] = QString::fromStdString(content);
    const answer a = control(POST, kind, QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
    return static_cast<std::int64_t>(QJsonDocument::fromJson(QByteArray::fromStdString(a.body)).object()["id"].toDouble());
  }
  // The requests of this run that fetched or sent a file's content.
  std::vector<std::string> transfers() const {
    std::vector<std::string> out;
    for (const auto& r : QJsonDocument::fromJson(QByteArray::fromStdString(control(GET, "/journal").body)).array()) {
      const std::string path = r.toObject()["path"].toString().toStdString();
      const bool download = path.size() > 9 && path.compare(path.size() - 9, 9, "/download") == 0;
      if (download || path.rfind("/api/sync/upload", 0) == 0 || path == "/api/sync/check")
        out.push_back(r.toObject()["method"].toString().toStdString() + " " + path);
    }
    return out;
  }

  std::string folder, output;
  pid_t pid = 0;
};

std::string text_of(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

// Name -> MD5 of the files the platform holds in a folder, and of those a local folder holds.
std::map<std::string, std::string> platform_files(const QJsonObject& tree) {
  std::map<std::string, std::string> out;
  for (const auto& f : tree["files"].toArray())
    out[f.toObject()["name"].toString().toStdString()] = f.toObject()["md5"].toString().toStdString();
  return out;
}
std::map<std::string, std::string> local_files(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const QString& name : QDir(QString::fromStdString(folder)).entryList(QDir::Files))
    out[name.toStdString()] =
        QCryptographicHash::hash(QByteArray::fromStdString(testenv::read_file(folder + "/" + name.toStdString())),
                                 QCryptographicHash::Md5)
            .toHex()
            .toStdString();
  return out;
}

}  // namespace

TEST(LocalPlatformFirstRun, a_person_signs_in_on_the_login_page_and_the_folder_stays_in_step_across_a_platform_restart) {
  platform_program platform;
  platform.start();
  const auto first = platform.values();
  ASSERT_TRUE(first.count("password")) << testenv::read_file(platform.output);
  const std::string login = first.at("user").substr(0, first.at("user").find(' '));
  const std::int64_t root = std::stoll(first.at("user").substr(first.at("user").find("root=") + 5));
  const std::string url = first.at("url");
  const std::string address = url.substr(std::string("https://").size());
  const std::int64_t docs = platform.add("/folder", root, "Docs");
  platform.add("/file", docs, "kept.txt", "made on the platform");
  platform.add("/folder", root, "Other");

  const std::string browser_journal = install_recording_browser();
  // The program trusts the platform's authority through the user's setting, as a person sets it.
  ::unsetenv("QUELT_TEST_CA_BUNDLE");
  ASSERT_TRUE(registry_write_string(kPlatformRegistryKey, "CaFile", first.at("ca")));
  ::setenv("QUELT_TEST_STARTUP_WAIT_DIVISOR", "1000", 1);
  ::setenv("LANG", "en_US.UTF-8", 1);
  ::unsetenv("XDG_CURRENT_DESKTOP");
  const std::string local = std::string(std::getenv("HOME")) + "/Quelt/" + login + "/Docs";

  const int rc = run_program([&] {
    ASSERT_TRUE(gui_until([] { return setup_page() == 0; }, 60000));
    on_gui([&] {
      QTest::keyClicks(setup()->findChild<QLineEdit*>(QStringLiteral("addrInput")), QString::fromStdString(address));
      return true;
    });
    post_to_gui([] { click(button(setup(), "connectBtn")); });

    // The browser shows the login page; the person types the printed password; the platform
    // sends the browser to the program's address, which starts the built program.
    ASSERT_TRUE(testenv::wait_until([&] { return !opened_in_browser(browser_journal).empty(); }, 30000));
    const std::string page = opened_in_browser(browser_journal).back();
    ASSERT_EQ(page.rfind(url + "/oauth2/authorize?", 0), 0u) << page;
    const answer form = ask(page, GET);
    ASSERT_EQ(form.status, 200);
    ASSERT_NE(form.body.find("name=\"password\""), std::string::npos) << form.body;
    const std::string fields = page.substr(page.find('?') + 1);
    EXPECT_EQ(ask(url + "/oauth2/authorize", POST, fields + "&login=" + login + "&password=wrong").status, 401);
    const answer signed_in =
        ask(url + "/oauth2/authorize", POST, fields + "&login=" + login + "&password=" + first.at("password"));
    ASSERT_EQ(signed_in.status, 302) << signed_in.body;
    const std::string redirect = signed_in.header("Location");
    ASSERT_EQ(redirect.rfind("fw-drive://oauth?code=", 0), 0u) << redirect;
    apptest::program_run handler;
    handler.start({redirect});
    EXPECT_EQ(handler.wait_exit(), 0);

    // The root page, then the folder Docs alone.
    ASSERT_TRUE(gui_until([] { return setup_page() == 1; }));
    post_to_gui([] { click(button(shown<RootFolderWidget>(), "folderSelectionBtn")); });
    ASSERT_TRUE(gui_until([&] { return setup_page() == 2 && row_named(QString::fromStdString(login)); }));
    post_to_gui([&] { click(row_named(QString::fromStdString(login))->expandButton()); });
    ASSERT_TRUE(gui_until([] { return row_named("Docs") && row_named("Other"); }));
    post_to_gui([] { click(row_named("Docs")->checkBox()); });
    ASSERT_TRUE(gui_until([] { return row_named("Docs")->checkState() == Qt::Checked; }));
    post_to_gui([] { click(button(shown<TreeSelectionWidget>(), "selectBtn")); });
    ASSERT_TRUE(gui_until([] {
      if (SyncPriorityDialog* d = shown<SyncPriorityDialog>()) d->accept();
      return setup() == nullptr;
    }, 60000));

    // In step both ways.
    ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(local + "/kept.txt") == "made on the platform"; }, 90000));
    ASSERT_TRUE(testenv::write_file(local + "/mine.txt", "made here"));
    ASSERT_TRUE(testenv::wait_until([&] { return platform_files(platform.tree(docs)).count("mine.txt") > 0; }, 90000));
    const QJsonObject before = platform.tree(docs);
    EXPECT_EQ(local_files(local), platform_files(before));

    // The platform goes away under the running program and comes back on its folder: the same
    // address, no new password, the same items with their ids and versions.
    EXPECT_EQ(platform.stop(), 0);
    platform.start();
    const auto second = platform.values();
    EXPECT_EQ(second.at("url"), url);
    EXPECT_EQ(second.count("password"), 0u);
    EXPECT_EQ(text_of(platform.tree(docs)), text_of(before));

    // What changes after the restart travels both ways, and only it.
    const std::int64_t fresh = platform.add("/file", docs, "after.txt", "made after the restart");
    ASSERT_TRUE(testenv::wait_until([&] { return testenv::read_file(local + "/after.txt") == "made after the restart"; }, 90000));
    EXPECT_EQ(platform.transfers(), std::vector<std::string>{"GET /api/file/" + std::to_string(fresh) + "/download"});
    ASSERT_TRUE(testenv::write_file(local + "/mine-2.txt", "made here after the restart"));
    ASSERT_TRUE(testenv::wait_until([&] { return platform_files(platform.tree(docs)).count("mine-2.txt") > 0; }, 90000));
    EXPECT_TRUE(testenv::wait_until([&] { return local_files(local) == platform_files(platform.tree(docs)); }));
    EXPECT_EQ(local_files(local), platform_files(platform.tree(docs)));
    for (const auto& f : platform.tree(docs)["files"].toArray())
      EXPECT_EQ(f.toObject()["versions"].toInt(), 1) << f.toObject()["name"].toString().toStdString();
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(platform.stop(), 0);
}
