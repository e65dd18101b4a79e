#pragma once
// What the sharing dialogs' tests share: a task's folder tree built by hand, the platform
// client connected to the double, one request line sent to a local server, the JSON of a
// request, the calendar dialog driven from the event loop, and the addresses handed to the
// desktop.
#include <rapidjson/document.h>

#include <QObject>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../platform/platformtestsupport.h"
#include "accountroutes.h"
#include "main/programdialogs.h"
#include "serverservicesdouble.h"

class CustomDateTimeDialog;
class QWidget;
class TcpServer;
struct FolderInfoCustom;

namespace sharingtest {

// Writes a file, making its folders.
void writeFile(const std::string& path, const std::string& content);

// A subfolder or a file added to a tree node.
FolderInfoCustom* treeFolder(FolderInfoCustom* parent, std::int64_t id, const std::string& name);
void treeFile(FolderInfoCustom* parent, std::int64_t id, const std::string& name, std::uint64_t size);

rapidjson::Document parsed(const std::string& body);

// Connects the platform client to the double as this user and stores the double's address in
// the settings, as a login does. False when the connection failed.
bool connectAs(fakeplatform::server& server, std::int64_t user, const std::string& name, const std::string& token);

// Sends one request line (its "\n" added) to a local server on 127.0.0.1 and hangs up.
bool sendLine(std::uint16_t port, const std::string& line);

// The sharing dialogs' notice on screen, or null.
QWidget* shownToast();

// Catches the addresses the program hands to the desktop for one scheme (install it with
// QDesktopServices::setUrlHandler and the slot "open").
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened.push_back(url); }
};

// Acts on the next calendar dialog once it is the active modal window (from the event loop).
void onCalendar(const std::function<void(CustomDateTimeDialog*)>& act);

// A sharing dialog's test: the double with the account and sharing routes and the user "ada"
// (her root folder `own`), the program's look in English. The test builds the task; TearDown
// closes every window and waits until the dialog's controllers are gone.
class DialogFixture : public platform_fixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual int liveControllers() const = 0;

  // The tree becomes task 1 at root, the client connects as "ada", the journal starts empty.
  void startTask(const std::string& root, std::unique_ptr<FolderInfoCustom> tree);
  // A local server on a free port serving task 1 at root, opening the program's dialogs; null
  // when it did not start.
  std::unique_ptr<TcpServer> startLocalServer(const std::string& root);
  // The journal's requests of a method whose path starts with prefix.
  std::vector<fakeplatform::recorded_request> requests(const std::string& method, const std::string& prefix) const;

  fakeplatform::account_service accounts;
  std::int64_t user = 0, own = 0;
  // What a local server of the test is handed.
  servertest::TestUpdates updates;
  ProgramDialogs dialogs;
};

}  // namespace sharingtest
