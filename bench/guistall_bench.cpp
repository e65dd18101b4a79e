// The GUI event loop's longest stall (the lateness of a 5 ms timer) while each slow action of
// the windows runs against the platform test double with every answer held 300 ms (a helper
// run held as long): the helper installer's run, a share's creation, an upload link's update,
// the platform check of a browser login and the listing of the folder tree. Each turn first
// leaves the same loop idle for as long, so the idle figure of the same run stands beside each.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "accountroutes.h"
#include "api/apimanager.h"
#include "api/httptransport.h"
#include "benchsupport.h"
#include "fakeplatform.h"
#include "oscompat/desktopopen.h"
#include "services/folderlisting.h"
#include "services/helperruns.h"
#include "services/loginthread.h"
#include "services/sharing.h"
#include "shareroutes.h"
#include "shellextensions.h"
#include "store/configurationmanager.h"
#include "treeroutes.h"

namespace {

constexpr int kHeldMs = 300;

// Starts an action; it calls `finished` on the GUI thread once it ended.
using action = std::function<void(QObject* receiver, std::function<void()> finished)>;

struct world {
  fakeplatform::server srv;
  fakeplatform::account_service accounts;
  std::int64_t user = 0, own = 0;
  std::uint64_t uploadLink = 0;
  std::string helperFolder;
  bool ready = false;
};

world& the_world() {
  static world* w = [] {
    auto* made = new world;
    bench::private_home();
    static int argc = 1;
    static char name[] = "bench_guistall";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
    made->srv.start();
    made->srv.set_version("7.1.2039");  // one that offers the browser login
    set_ca_bundle_path(made->srv.write_ca_file(bench::private_home()));
    made->accounts.install(made->srv);
    fakeplatform::add_share_routes(made->srv);
    fakeplatform::install_tree_routes(made->srv);
    made->user = made->srv.platform().add_user("ada", "pw", "tok-ada", "Ada");
    made->own = made->srv.platform().find_user(made->user)->root_id;
    made->srv.platform().add_folder(made->own, "Docs", made->user);
    fakeplatform::upload_link link;
    link.owner_id = made->user;
    link.folder_id = made->own;
    link.expiration_date = "2031-01-01T10:00:00";
    made->uploadLink = made->srv.platform().sharing().add_upload_link(link).id;

    configuration record;
    record.apiHost = "127.0.0.1";
    record.port = made->srv.port();
    record.access_token = "tok-ada";
    record.accountid = std::to_string(made->user);
    record.username = "ada";
    if (apimanager::instance()->connect_with(record, false) != connect_result::connected) return made;
    configurationmanager::getInstance()->setConnectionSettings("127.0.0.1", made->srv.port(), true, record.accountid,
                                                               "ada", "tok-ada", "", false, "", proxysettings(), false,
                                                               true);

    // A helper installer that takes as long as the platform's answers.
    made->helperFolder = bench::scratch_folder("Bin");
    const std::string helper = made->helperFolder + "/QueltHelperInstaller";
    std::ofstream(helper) << "#!/bin/sh\nsleep " << kHeldMs / 1000.0 << "\nexit 9\n";
    ::chmod(helper.c_str(), 0700);
    shellextensions::testing::set_program_folder(made->helperFolder);
    oscompat::set_desktop_open_spawning(false);

    fakeplatform::fault held;
    held.path = "*";
    held.delay_ms = kHeldMs;
    held.times = -1;
    made->srv.add_fault(held);
    made->ready = true;
    return made;
  }();
  return *w;
}

// The longest lateness, in ms, of a 5 ms timer of the GUI thread from the action's start to
// its end.
double longest_stall(const action& act) {
  QEventLoop loop;
  QObject receiver;
  QElapsedTimer clock;
  double worst = 0;
  qint64 last = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, (now - last) / 1e6 - 5);
    last = now;
  });
  bool ended = false;
  QTimer::singleShot(0, &receiver, [&] {
    clock.start();
    last = 0;
    tick.start(5);
    act(&receiver, [&] {
      ended = true;
      loop.quit();
    });
  });
  if (!ended) loop.exec();
  return worst;
}

// The loop left idle as long as the platform holds an answer.
void idle(QObject* receiver, std::function<void()> finished) { QTimer::singleShot(kHeldMs, receiver, finished); }

void run_turns(benchmark::State& state, const action& act) {
  world& w = the_world();
  if (!w.ready) {
    state.SkipWithError("the double or the connection did not start");
    return;
  }
  double idleWorst = 0, actionWorst = 0;
  for (auto _ : state) {
    idleWorst = std::max(idleWorst, longest_stall(idle));
    actionWorst = std::max(actionWorst, longest_stall(act));
  }
  state.counters["stall_ms"] = actionWorst;
  state.counters["idle_ms"] = idleWorst;
}

void BM_helper_run(benchmark::State& state) {
  run_turns(state, [](QObject* receiver, std::function<void()> finished) {
    programHelperRuns().unregisterAll(receiver, [finished](bool) { finished(); });
  });
}

void BM_share(benchmark::State& state) {
  run_turns(state, [](QObject* receiver, std::function<void()> finished) {
    ShareLinkEmail link;
    link.expirationDate = QDateTime::currentDateTime().addDays(10);
    link.flags = ShareLinkEmail::PreviewAndDownload;
    programSharing().createShareLink(link, {}, {the_world().own}, receiver,
                                     [finished](const CreatedShareLink&) { finished(); });
  });
}

void BM_upload_link(benchmark::State& state) {
  run_turns(state, [](QObject* receiver, std::function<void()> finished) {
    UploadLink link;
    link.id = static_cast<qint64>(the_world().uploadLink);
    link.key = QStringLiteral("k");
    link.expirationDate = QDateTime::currentDateTime().addDays(10);
    programSharing().updateUploadLink(link, receiver, [finished](bool) { finished(); });
  });
}

// A browser login up to its authorize page, which follows the platform check.
void BM_platform_check(benchmark::State& state) {
  run_turns(state, [](QObject* receiver, std::function<void()> finished) {
    oscompat::clear_desktop_open_requests();
    auto thread = std::make_shared<LoginThread>();
    auto record = std::make_shared<configuration>(configurationmanager::getInstance()->getConfiguration());
    // Ends at the authorize page, or at the login's end when the check refused the platform.
    auto ended = std::make_shared<bool>(false);
    auto* poll = new QTimer(receiver);
    auto end = [=] {
      if (*ended) return;
      *ended = true;
      poll->stop();
      poll->deleteLater();
      finished();
    };
    OAuth* login = thread->start(record.get(), receiver, [end](int, platform_reach) { end(); });
    // The lambda keeps the thread and the record the login writes for as long as it runs.
    QObject::connect(poll, &QTimer::timeout, receiver, [=, keep = record] {
      if (oscompat::desktop_open_requests().empty()) return;
      thread->drop(login, receiver);
      end();
    });
    poll->start(5);
  });
}

void BM_folder_tree(benchmark::State& state) {
  run_turns(state, [](QObject* receiver, std::function<void()> finished) {
    programFolderListing().listRemote(-1, 0, receiver, [finished](ListedTree tree) {
      delete tree.take();
      finished();
    });
  });
}

}  // namespace

BENCHMARK(BM_helper_run)->Name("stall/helper_run")->Iterations(5)->UseRealTime();
BENCHMARK(BM_share)->Name("stall/share")->Iterations(5)->UseRealTime();
BENCHMARK(BM_upload_link)->Name("stall/upload_link")->Iterations(5)->UseRealTime();
BENCHMARK(BM_platform_check)->Name("stall/platform_check")->Iterations(5)->UseRealTime();
BENCHMARK(BM_folder_tree)->Name("stall/folder_tree")->Iterations(5)->UseRealTime();

QUELT_BENCHMARK_MAIN({
  for (const char* what : {"helper_run", "share", "upload_link", "platform_check", "folder_tree"}) {
    const std::string run = std::string("stall/") + what;
    bench::require_computed(
        std::string("Longest GUI stall during ") + what,
        [run](const auto& lookup) { return lookup(run, "stall_ms"); }, 100, bench::better::lower, "ms");
    bench::require_computed(
        std::string("  the idle loop in the same turns"),
        [run](const auto& lookup) { return lookup(run, "idle_ms"); }, bench::no_target, bench::better::lower, "ms");
  }
})
