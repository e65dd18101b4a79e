// Dolphin's plug-ins loaded as Dolphin loads them (the overlay plug-in's root object, the
// action plug-in through KPluginFactory), without a desktop;
// the plug-ins ask the registered extensions, which ask the running program against the
// double. The pictures are looked up in a hicolor theme made of the project's own files.
#include <gtest/gtest.h>

#include <KAbstractFileItemActionPlugin>
#include <KFileItem>
#include <KFileItemListProperties>
#include <KOverlayIconPlugin>
#include <KPluginFactory>
#include <KPluginMetaData>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QUrl>
#include <QWidget>

#include <csignal>
#include <map>
#include <memory>
#include <string>

#include "enginestart.h"
#include "explorerhost.h"
#include "programrun.h"
#include "testenv.h"

namespace {

// A hicolor theme holding the bridges' pictures, as the install lays them out.
void make_icon_theme() {
  // The folder above the theme: Qt looks for a theme as a subfolder of a search path, so `base` is
  // what gets registered and "hicolor" is the name looked up in it.
  const QString base = QString::fromStdString(testenv::make_temp_dir("icons"));
  const QString theme = base + QStringLiteral("/hicolor");
  QDir().mkpath(theme);
  QFile index(theme + QStringLiteral("/index.theme"));
  ASSERT_TRUE(index.open(QIODevice::WriteOnly));
  // The folders listed here must match those the loop below fills, as pictures in an unlisted
  // folder are not found. The sizes from 8 to 512 let a scalable picture serve any usual request.
  index.write("[Icon Theme]\nName=Hicolor\nDirectories=scalable/emblems,scalable/actions,scalable/apps\n\n"
              "[scalable/emblems]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\nContext=Emblems\n\n"
              "[scalable/actions]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\nContext=Actions\n\n"
              "[scalable/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\nContext=Applications\n");
  index.close();
  const QDir icons(QStringLiteral(QUELT_BRIDGE_ICONS));
  for (const QString& name : icons.entryList({QStringLiteral("*.svg")})) {
    // The file name picks the folder: "emblem-queltdadaz-synced.svg" goes to emblems,
    // "queltdadaz.svg" to apps and "queltdadaz-lock.svg" to actions. The program's own icon is
    // compared whole because action pictures begin with the same word.
    const QString folder = name.startsWith(QLatin1String("emblem-")) ? QStringLiteral("emblems")
                           : name == QLatin1String("queltdadaz.svg") ? QStringLiteral("apps")
                                                                      : QStringLiteral("actions");
    QDir().mkpath(theme + "/scalable/" + folder);
    ASSERT_TRUE(QFile::copy(icons.filePath(name), theme + "/scalable/" + folder + "/" + name));
  }
  QIcon::setThemeSearchPaths({base});
  QIcon::setThemeName(QStringLiteral("hicolor"));
}

// Setup registers the extensions and lays out the icons, but starts no program and loads no
// plug-in. A test starts the program first and then calls load_plugins(). choose() works on the
// actions of the latest menu() call, so menu() has to come before it.
class DolphinBridge : public apptest::engine_start {
 protected:
  void SetUp() override {
    engine_start::SetUp();
    // The plug-ins ask these extensions, so both have to be registered before a plug-in is used.
    for (const char* dll : {"QueltOverlays.dll", "QueltContextMenu.dll"})
      ASSERT_EQ(apptest::host({"regsvr32", apptest::built(dll)}), "0x00000000\n") << dll;
    make_icon_theme();
  }
  // Dolphin parents the overlay plug-in to its view, which deletes it while the application runs.
  void TearDown() override { delete overlays_; }

  void load_plugins() {
    // Dolphin takes the overlay plug-in's root object; the action plug-in comes from its factory.
    QPluginLoader loader(QStringLiteral(QUELT_DOLPHIN_OVERLAY_PLUGIN));
    // The loader may go out of scope afterwards: destroying it does not unload the library, so the
    // root object stays valid. The cast gives null both when loading failed and when the object is
    // of another type.
    auto* overlays = qobject_cast<KOverlayIconPlugin*>(loader.instance());
    ASSERT_NE(overlays, nullptr) << loader.errorString().toStdString();
    overlays_ = overlays;
    auto actions = KPluginFactory::instantiatePlugin<KAbstractFileItemActionPlugin>(
        KPluginMetaData(QStringLiteral(QUELT_DOLPHIN_ACTION_PLUGIN)));
    ASSERT_TRUE(actions) << actions.errorText.toStdString();
    // No parent was given to the factory, so the plug-in belongs to this fixture.
    actions_.reset(actions.plugin);
  }

  // Several overlays are joined with a blank, and a file without any gives an empty string.
  std::string overlays(const std::string& path) {
    const QStringList got = overlays_->getOverlays(QUrl::fromLocalFile(QString::fromStdString(path)));
    return got.join(QLatin1Char(' ')).toStdString();
  }

  // Runs this thread's event loop at every poll, so that queued signals and replies reach the
  // plug-ins while the test waits. A plain wait would block them.
  bool wait_running_events(const std::function<bool()>& done, int timeout_ms = 30000) {
    return testenv::wait_until([&] {
      QCoreApplication::processEvents();
      return done();
    }, timeout_ms);
  }

  // The actions for the selection as Dolphin shows them: "----" for a separator, "label
  // [icon]" with the theme's icon found, pop-up actions indented.
  std::string menu(const std::string& path) {
    KFileItemListProperties items(KFileItemList{KFileItem(QUrl::fromLocalFile(QString::fromStdString(path)))});
    // Replacing the parent deletes the previous widget along with the actions parented to it.
    // Pointers from an earlier menu() are therefore dead, and the label map is emptied before it
    // is filled again.
    parent_ = std::make_unique<QWidget>();
    std::string out;
    by_label_.clear();
    describe(actions_->actions(items, parent_.get()), 0, out);
    return out;
  }

  // Walks pop-up menus recursively, two blanks per level, and files each action under its label
  // for choose(). Separators are not filed, and of two actions with the same label the later one
  // wins.
  void describe(const QList<QAction*>& actions, int depth, std::string& out) {
    for (QAction* a : actions) {
      out += std::string(depth * 2, ' ');
      if (a->isSeparator()) {
        out += "----\n";
        continue;
      }
      out += a->text().toStdString();
      // A picture missing from the theme leaves the brackets out, so the comparison of the whole
      // menu text also catches a wrong icon name.
      if (!a->icon().isNull()) out += " [" + a->icon().name().toStdString() + "]";
      if (!a->isEnabled()) out += " (grayed)";
      out += "\n";
      by_label_[a->text().toStdString()] = a;
      if (a->menu()) describe(a->menu()->actions(), depth + 1, out);
    }
  }

  void choose(const std::string& label) {
    // Checked first because operator[] would add a null action for an unknown label, and the
    // trigger would then go through it.
    ASSERT_TRUE(by_label_.count(label)) << label;
    by_label_[label]->trigger();
  }

  // Null until load_plugins() has run, and deleting null in TearDown is harmless.
  KOverlayIconPlugin* overlays_ = nullptr;
  std::unique_ptr<KAbstractFileItemActionPlugin> actions_;
  // Declared after the plug-in and so destroyed before it: the actions go while the plug-in that
  // made them still exists.
  std::unique_ptr<QWidget> parent_;
  std::map<std::string, QAction*> by_label_;
};

}  // namespace

TEST_F(DolphinBridge, overlays_follow_the_program_and_the_menu_locks_shares_and_leaves_a_folder_out) {
  const std::int64_t bob = double_.model().add_user("bob", "pw", "bob-token", "Bob");
  // The server's files and the local copies written below have the same contents, so both start
  // out in step.
  const std::int64_t report = double_.model().add_file(remote, "report.txt", "hello", double_.user);
  const std::int64_t plans = double_.model().add_file(remote, "plans.txt", "plans", double_.user);
  const std::int64_t box = double_.model().add_folder(remote, "Box", double_.user);
  // Box exists only on the server, and the file still being prepared inside it is what gives the
  // folder its syncing overlay.
  ASSERT_TRUE(double_.model().set_preparing(double_.model().add_file(box, "a.txt", "a", double_.user), true));
  ASSERT_TRUE(testenv::write_file(folder + "/report.txt", "hello"));
  ASSERT_TRUE(testenv::write_file(folder + "/plans.txt", "plans"));
  apptest::write_configuration(config({{folder, remote}}));
  apptest::program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  // The plug-ins reach the running program through its published port, so they are loaded only
  // after this.
  ASSERT_TRUE(apptest::port_once_published());
  load_plugins();
  // Connected before anything changes, so the signal for the lock can't be missed.
  QSignalSpy changed(overlays_, &KOverlayIconPlugin::overlaysChanged);

  const std::string synced = folder + "/report.txt", locked = folder + "/plans.txt", pending = folder + "/Box";
  ASSERT_TRUE(wait_running_events([&] { return overlays(synced) == "emblem-queltdadaz-synced"; })) << overlays(synced);
  ASSERT_TRUE(wait_running_events([&] { return overlays(pending) == "emblem-queltdadaz-syncing"; }))
      << overlays(pending);
  EXPECT_EQ(overlays(folder + "/absent.txt"), "");
  // Locked by someone else meanwhile: Dolphin is told the new overlay of that file.
  ASSERT_TRUE(wait_running_events([&] { return overlays(locked) == "emblem-queltdadaz-synced"; }));
  ASSERT_TRUE(double_.model().lock_file(plans, bob));
  const QUrl locked_url = QUrl::fromLocalFile(QString::fromStdString(locked));
  EXPECT_TRUE(wait_running_events([&] {
    // Other files may announce changes too, so every signal so far is searched for one with both
    // this address and this overlay.
    for (const QList<QVariant>& signal : changed) {
      if (signal.at(0).toUrl() == locked_url &&
          signal.at(1).toStringList() == QStringList{QStringLiteral("emblem-queltdadaz-locked-by-other")})
        return true;
    }
    return false;
  }));

  // The program's menu with its pictures, found in the theme under the names the bridge gives.
  EXPECT_EQ(menu(synced),
            "----\n"
            "Quelt [queltdadaz]\n"
            "  Share by link [queltdadaz-share-link]\n"
            "  Lock file [queltdadaz-lock]\n"
            "----\n");
  choose("Lock file");
  // Looks at the server's model: the lock must have arrived there under the program's own user,
  // not merely show in the overlay.
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto f = double_.model().find_file(report);
    return f && f->lock && f->lock->user_id == double_.user;
  }, 30000));
  EXPECT_TRUE(wait_running_events([&] { return overlays(synced) == "emblem-queltdadaz-locked"; }));
  // Builds the menu anew after the lock, so the next choice uses current actions.
  menu(synced);
  choose("Share by link");
  EXPECT_TRUE(apptest::wait_for_log("[CTX] action -> dlink '" + synced + "'"));

  menu(pending);
  choose("Desynchronize");
  EXPECT_TRUE(apptest::wait_for_log("[CTX] Click droit > desynchroniser '" + pending + "'"));
  // Taken out of the synchronisation, the folder changes from syncing to online.
  EXPECT_TRUE(wait_running_events([&] { return overlays(pending) == "emblem-queltdadaz-online"; })) << overlays(pending);
  EXPECT_EQ(run.stop(SIGTERM), 0);
}
