#pragma once
// The platform double with a connected account whose folders the selection lists, and the
// helpers the folder selection tests share.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "../../platform/platformtestsupport.h"
#include "accountroutes.h"
#include "api/apimanager.h"
#include "fs/fileinfo.h"
#include "guitestsupport.h"
#include "main/messagedialog.h"
#include "setup/folderselectioncontroller.h"
#include "setup/treeselectionwidget.h"
#include "store/configuration.h"
#include "treeroutes.h"

// The account "ada" sees: her own folder "Ada" (Alpha with Inner, beta, ete, été, Zoo), the
// company space (Archive, Handbook) and the shared space (Team).
class selection_fixture : public platform_fixture {
 protected:
  void SetUp() override {
    platform_fixture::SetUp();
    QApplication::setQuitOnLastWindowClosed(false);
    accounts.install(*server);
    fakeplatform::install_tree_routes(*server);
    auto& m = model();
    user = m.add_user("ada", "pw", "tok-ada", "Ada");
    own = m.find_user(user)->root_id;
    alpha = m.add_folder(own, "Alpha", user);
    inner = m.add_folder(alpha, "Inner", user);
    beta = m.add_folder(own, "beta", user);
    ete_accented = m.add_folder(own, "\xC3\xA9t\xC3\xA9", user);
    zoo = m.add_folder(own, "Zoo", user);
    ete = m.add_folder(own, "ete", user);
    const std::int64_t bob = m.add_user("bob", "pw", "tok-bob", "Bob");
    handbook = m.add_root("Handbook", bob);
    m.set_flags(handbook, 2);
    archive = m.add_root("Archive", bob);
    team = m.add_root("Team", bob);
    m.set_flags(team, 4);
    accounts.set_language(user, "auto");
    configuration record;
    record.apiHost = "127.0.0.1";
    record.port = server->port();
    record.access_token = "tok-ada";
    record.accountid = std::to_string(user);
    record.username = "ada";
    ASSERT_EQ(apimanager::instance()->connect_with(record, false), connect_result::connected);
    guitest::use_language("en");
    server->clear_journal();
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<MessageDialog*>(w)) w->close();
    guitest::pump();
    apimanager::destroy();
    platform_fixture::TearDown();
  }

  fakeplatform::platform_model& model() { return server->platform(); }

  // The folder listings the double received, in order ("/api/folders" or "/api/folder/<id>").
  std::vector<fakeplatform::recorded_request> listings() const {
    std::vector<fakeplatform::recorded_request> out;
    for (const auto& r : server->journal())
      if (r.method == "GET" && (r.path == "/api/folders" || r.path.rfind("/api/folder/", 0) == 0)) out.push_back(r);
    return out;
  }
  int listingsOf(std::int64_t id) const {
    int n = 0;
    for (const auto& r : listings()) n += r.path == "/api/folder/" + std::to_string(id);
    return n;
  }

  fakeplatform::account_service accounts;

 public:
  // Ids of the model; public so that tests can name them in tables.
  std::int64_t user = 0, own = 0, alpha = 0, beta = 0, inner = 0, ete = 0, ete_accented = 0, zoo = 0, handbook = 0,
               archive = 0, team = 0;
};

// A folder selection controller with its page, destroyed together.
struct selection_page {
  explicit selection_page(int task = 0) : controller(std::make_unique<FolderSelectionController>(nullptr, task)) {
    page.reset(controller->page());
  }
  ~selection_page() {
    page.reset();
    controller.reset();
  }
  ItemSelectionWidget* row(std::int64_t folderId) const {
    const ItemId item = controller->itemOf(folderId);
    const bool isRoot = controller->tree() && controller->tree()->id == folderId;
    return item == 0 && !isRoot ? nullptr : page->row(item);
  }
  // The row of the first folder of the tree with this name, or null.
  ItemSelectionWidget* rowNamed(const QString& name) const {
    std::vector<const FolderInfoCustom*> stack{controller->tree()};
    while (!stack.empty()) {
      const FolderInfoCustom* f = stack.back();
      stack.pop_back();
      if (!f) continue;
      if (QString::fromStdString(f->name) == name) return row(f->id);
      for (const FolderInfoCustom* c : f->folders) stack.push_back(c);
    }
    return nullptr;
  }
  // The names of the child rows, in the order shown.
  static QStringList names(const ItemSelectionWidget* r) {
    QStringList out;
    if (r)
      for (const ItemSelectionWidget* c : r->childRows()) out << c->name();
    return out;
  }
  // Shows the page and waits for the top listing's rows.
  bool showLoaded() {
    page->show();
    return guitest::pump_until([&] { return controller->tree() && !page->rootRow()->childRows().isEmpty(); });
  }

  std::unique_ptr<FolderSelectionController> controller;
  std::unique_ptr<TreeSelectionWidget> page;
};

// The message dialog shown, or null.
inline MessageDialog* shownMessage() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}
