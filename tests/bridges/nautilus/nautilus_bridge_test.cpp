// The Nautilus module loaded as Nautilus loads it, without a desktop: the test plays Nautilus
// (its type module, its file objects and their lookup) and the module asks the registered
// extensions, which ask the running program against the double.
#include <gtest/gtest.h>

// The program's headers first: the COM layer's TRUE and FALSE are constants, GLib's macros.
#include "enginestart.h"
#include "explorerhost.h"
#include "shareroutes.h"
#include "programrun.h"
#include "testenv.h"

#include <dlfcn.h>
#undef signals  // Qt's keyword; a field name in GIO
#include <gio/gio.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <csignal>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Nautilus's own lookup of the file objects it holds, which the module's lookup calls.
extern "C" NautilusFileInfo* (*nautilus_file_info_getter)(GFile* location, gboolean create);

namespace {

// A file as Nautilus shows it: where it is, the emblems extensions gave it, how often they
// asked for it to be drawn again.
struct TestFile {
  GObject parent;
  char* path;
  std::vector<std::string>* emblems;
  int invalidated;
};
struct TestFileClass {
  GObjectClass parent;
};

GType test_file_type();
TestFile* as_test_file(NautilusFileInfo* f) { return reinterpret_cast<TestFile*>(f); }

void test_file_iface_init(gpointer iface, gpointer) {
  auto* i = static_cast<NautilusFileInfoInterface*>(iface);
  i->get_location = [](NautilusFileInfo* f) { return g_file_new_for_path(as_test_file(f)->path); };
  i->add_emblem = [](NautilusFileInfo* f, const char* name) { as_test_file(f)->emblems->push_back(name); };
  i->invalidate_extension_info = [](NautilusFileInfo* f) { ++as_test_file(f)->invalidated; };
  i->is_gone = [](NautilusFileInfo*) -> gboolean { return FALSE; };
}

GType test_file_type() {
  static GType type = 0;
  if (!type) {
    static const GTypeInfo info = {sizeof(TestFileClass), nullptr, nullptr, nullptr, nullptr, nullptr,
                                   sizeof(TestFile), 0, nullptr, nullptr};
    type = g_type_register_static(G_TYPE_OBJECT, "QueltTestFile", &info, GTypeFlags(0));
    static const GInterfaceInfo iface = {test_file_iface_init, nullptr, nullptr};
    g_type_add_interface_static(type, NAUTILUS_TYPE_FILE_INFO, &iface);
  }
  return type;
}

// Nautilus's type module for the extension: always loaded.
GType test_module_type() {
  static GType type = 0;
  if (!type) {
    static const GTypeInfo info = {
        sizeof(GTypeModuleClass), nullptr, nullptr,
        [](gpointer klass, gpointer) {
          G_TYPE_MODULE_CLASS(klass)->load = [](GTypeModule*) -> gboolean { return TRUE; };
          G_TYPE_MODULE_CLASS(klass)->unload = [](GTypeModule*) {};
        },
        nullptr, nullptr, sizeof(GTypeModule), 0, nullptr, nullptr};
    type = g_type_register_static(G_TYPE_TYPE_MODULE, "QueltTestTypeModule", &info, GTypeFlags(0));
  }
  return type;
}

// The files by path; what the module's lookup finds.
std::map<std::string, NautilusFileInfo*>* files = nullptr;

class NautilusBridge : public apptest::engine_start {
 protected:
  void SetUp() override {
    engine_start::SetUp();
    for (const char* dll : {"QueltOverlays.dll", "QueltContextMenu.dll"})
      ASSERT_EQ(apptest::host({"regsvr32", apptest::built(dll)}), "0x00000000\n") << dll;
  }
  void TearDown() override {
    if (shutdown_) shutdown_();
    if (provider_) g_object_unref(provider_);
    if (files) {
      for (auto& [path, f] : *files) {
        delete as_test_file(f)->emblems;
        g_free(as_test_file(f)->path);
        g_object_unref(f);
      }
      delete files;
      files = nullptr;
    }
  }

  // Loads the module as Nautilus does at its start and makes its provider.
  void load_module() {
    void* handle = dlopen(QUELT_NAUTILUS_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto initialize = reinterpret_cast<void (*)(GTypeModule*)>(dlsym(handle, "nautilus_module_initialize"));
    auto list_types = reinterpret_cast<void (*)(const GType**, int*)>(dlsym(handle, "nautilus_module_list_types"));
    shutdown_ = reinterpret_cast<void (*)()>(dlsym(handle, "nautilus_module_shutdown"));
    ASSERT_TRUE(initialize && list_types && shutdown_);
    auto* module = G_TYPE_MODULE(g_object_new(test_module_type(), nullptr));
    ASSERT_TRUE(g_type_module_use(module));
    initialize(module);
    const GType* types = nullptr;
    int count = 0;
    list_types(&types, &count);
    ASSERT_EQ(count, 1);
    provider_ = G_OBJECT(g_object_new(types[0], nullptr));
    ASSERT_TRUE(NAUTILUS_IS_INFO_PROVIDER(provider_));
    ASSERT_TRUE(NAUTILUS_IS_MENU_PROVIDER(provider_));
    files = new std::map<std::string, NautilusFileInfo*>;
    nautilus_file_info_getter = [](GFile* location, gboolean) -> NautilusFileInfo* {
      char* path = g_file_get_path(location);
      auto it = files->find(path ? path : "");
      g_free(path);
      return it == files->end() ? nullptr : NAUTILUS_FILE_INFO(g_object_ref(it->second));
    };
  }

  NautilusFileInfo* file(const std::string& path) {
    auto it = files->find(path);
    if (it != files->end()) return it->second;
    auto* f = static_cast<TestFile*>(g_object_new(test_file_type(), nullptr));
    f->path = g_strdup(path.c_str());
    f->emblems = new std::vector<std::string>;
    return (*files)[path] = NAUTILUS_FILE_INFO(f);
  }

  // The emblems the module gives the file now, as Nautilus asks when it draws it.
  std::string emblems(const std::string& path) {
    TestFile* f = as_test_file(file(path));
    f->emblems->clear();
    NautilusOperationHandle* handle = nullptr;
    GClosure* done = g_cclosure_new(G_CALLBACK(+[] {}), nullptr, nullptr);
    g_closure_ref(done);
    g_closure_sink(done);
    EXPECT_EQ(nautilus_info_provider_update_file_info(NAUTILUS_INFO_PROVIDER(provider_), file(path), done, &handle),
              NAUTILUS_OPERATION_COMPLETE);
    g_closure_unref(done);
    std::string out;
    for (const auto& e : *f->emblems) out += (out.empty() ? "" : " ") + e;
    return out;
  }

  // Waits for the condition, running Nautilus's main loop meanwhile (the module's file monitor).
  bool wait_running_the_loop(const std::function<bool()>& done, int timeout_ms = 30000) {
    return testenv::wait_until([&] {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return done();
    }, timeout_ms);
  }

  // The module's menu items for the selection, as Nautilus shows them ("label [icon]", pop-up
  // items indented), and the items by label.
  std::string menu(const std::vector<std::string>& paths) {
    GList* selection = nullptr;
    for (const auto& p : paths) selection = g_list_append(selection, file(p));
    GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider_), selection);
    g_list_free(selection);
    items_.clear();
    std::string out;
    describe(items, 0, out);
    for (GList* l = items; l; l = l->next) kept_.push_back(NAUTILUS_MENU_ITEM(l->data));
    g_list_free(items);
    return out;
  }

  void describe(GList* items, int depth, std::string& out) {
    for (GList* l = items; l; l = l->next) {
      auto* item = NAUTILUS_MENU_ITEM(l->data);
      gchar* label = nullptr;
      gchar* icon = nullptr;
      gboolean sensitive = TRUE;
      NautilusMenu* sub = nullptr;
      g_object_get(item, "label", &label, "icon", &icon, "sensitive", &sensitive, "menu", &sub, nullptr);
      out += std::string(depth * 2, ' ') + label + (icon ? std::string(" [") + icon + "]" : "") +
             (sensitive ? "" : " (grayed)") + "\n";
      items_[label] = item;
      if (sub) {
        GList* children = nautilus_menu_get_items(sub);
        describe(children, depth + 1, out);
        nautilus_menu_item_list_free(children);
        g_object_unref(sub);
      }
      g_free(label);
      g_free(icon);
    }
  }

  void choose(const std::string& label) {
    ASSERT_TRUE(items_.count(label)) << label;
    nautilus_menu_item_activate(items_[label]);
  }

  GObject* provider_ = nullptr;
  void (*shutdown_)() = nullptr;
  std::map<std::string, NautilusMenuItem*> items_;
  std::vector<NautilusMenuItem*> kept_;
};

}  // namespace

TEST_F(NautilusBridge, emblems_follow_the_program_states_and_a_lock_from_the_menu_redraws_the_file) {
  const std::int64_t bob = double_.model().add_user("bob", "pw", "bob-token", "Bob");
  const std::int64_t report = double_.model().add_file(remote, "report.txt", "hello", double_.user);
  const std::int64_t plans = double_.model().add_file(remote, "plans.txt", "plans", double_.user);
  ASSERT_TRUE(testenv::write_file(folder + "/report.txt", "hello"));
  ASSERT_TRUE(testenv::write_file(folder + "/plans.txt", "plans"));
  apptest::write_configuration(config({{folder, remote}}));
  apptest::program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  ASSERT_TRUE(apptest::port_once_published());
  load_module();

  const std::string synced = folder + "/report.txt", locked = folder + "/plans.txt";
  ASSERT_TRUE(wait_running_the_loop([&] { return emblems(synced) == "emblem-queltdadaz-synced"; })) << emblems(synced);
  ASSERT_TRUE(wait_running_the_loop([&] { return emblems(locked) == "emblem-queltdadaz-synced"; })) << emblems(locked);
  // Locked by someone else meanwhile: of the two overlays the lock answers to, the one of higher
  // priority, drawn again when the program announces it.
  ASSERT_TRUE(double_.model().lock_file(plans, bob));
  ASSERT_TRUE(wait_running_the_loop([&] { return as_test_file(file(locked))->invalidated > 0; }));
  ASSERT_TRUE(wait_running_the_loop([&] { return emblems(locked) == "emblem-queltdadaz-locked-by-other"; }))
      << emblems(locked);
  // A file the program does not know, and one outside every task: no emblem.
  EXPECT_EQ(emblems(folder + "/absent.txt"), "");
  EXPECT_EQ(emblems(testenv::make_temp_dir("outside") + "/x.txt"), "");

  // The program's menu for a file of its own, unlocked.
  EXPECT_EQ(menu({synced}),
            "Quelt [queltdadaz]\n"
            "  Share by link [queltdadaz-share-link]\n"
            "  Lock file [queltdadaz-lock]\n");
  // Locking it from the menu reaches the platform as this user; the program's announcement of
  // the new state makes the module ask Nautilus to draw the file again, with the lock.
  const int invalidated = as_test_file(file(synced))->invalidated;
  choose("Lock file");
  EXPECT_TRUE(testenv::wait_until([&] {
    const auto f = double_.model().find_file(report);
    return f && f->lock && f->lock->user_id == double_.user;
  }, 30000));
  ASSERT_TRUE(wait_running_the_loop([&] { return as_test_file(file(synced))->invalidated > invalidated; }));
  EXPECT_TRUE(wait_running_the_loop([&] { return emblems(synced) == "emblem-queltdadaz-locked"; })) << emblems(synced);
  EXPECT_EQ(menu({synced}),
            "Quelt [queltdadaz]\n"
            "  Share by link [queltdadaz-share-link]\n"
            "  Unlock file [queltdadaz-unlock]\n");
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

TEST_F(NautilusBridge, a_pending_folder_left_out_from_the_menu_shows_excluded_and_share_by_link_opens_the_dialog) {
  fakeplatform::add_share_routes(double_.srv);
  const std::int64_t plans = double_.model().add_folder(remote, "Plans", double_.user);
  const std::int64_t a = double_.model().add_file(plans, "a.txt", "a", double_.user);
  ASSERT_TRUE(double_.model().set_preparing(a, true));
  double_.model().add_file(remote, "report.txt", "hello", double_.user);
  ASSERT_TRUE(testenv::write_file(folder + "/report.txt", "hello"));
  apptest::write_configuration(config({{folder, remote}}));
  apptest::program_run run;
  start(run);
  ASSERT_TRUE(apptest::wait_for_log("Started."));
  ASSERT_TRUE(apptest::port_once_published());
  load_module();
  const std::string file_path = folder + "/report.txt", folder_path = folder + "/Plans";
  // Its download waits while the platform prepares it: pending.
  ASSERT_TRUE(wait_running_the_loop([&] { return emblems(folder_path + "/a.txt") == "emblem-queltdadaz-syncing"; }))
      << emblems(folder_path + "/a.txt");
  ASSERT_TRUE(wait_running_the_loop([&] { return emblems(file_path) == "emblem-queltdadaz-synced"; }));

  // Share by link opens the share dialog with that file: it asks for the rights of the
  // file's folder.
  auto rights_asked = [&] {
    int n = 0;
    for (const auto& r : double_.srv.journal()) n += r.method == "GET" && r.path == "/api/rights/" + std::to_string(remote);
    return n;
  };
  const int rights_before = rights_asked();
  menu({file_path});
  choose("Share by link");
  EXPECT_TRUE(apptest::wait_for_log("[CTX] action -> dlink '" + file_path + "'"));
  EXPECT_TRUE(testenv::wait_until([&] { return rights_asked() > rights_before; }, 30000));

  // A folder still downloading: pending; its menu offers to stop synchronising it.
  EXPECT_EQ(emblems(folder_path), "emblem-queltdadaz-syncing");
  EXPECT_EQ(menu({folder_path}),
            "Quelt [queltdadaz]\n"
            "  Share by link [queltdadaz-share-link]\n"
            "  Receive files here [queltdadaz-upload-link]\n"
            "  Desynchronize [queltdadaz-unsync]\n");
  choose("Desynchronize");
  EXPECT_TRUE(apptest::wait_for_log("[CTX] Click droit > desynchroniser '" + folder_path + "'"));
  // Left out of the synchronisation now: drawn again as online only, and offered back.
  EXPECT_TRUE(wait_running_the_loop([&] { return emblems(folder_path) == "emblem-queltdadaz-online"; }))
      << emblems(folder_path);
  EXPECT_EQ(menu({folder_path}),
            "Quelt [queltdadaz]\n"
            "  Share by link [queltdadaz-share-link]\n"
            "  Receive files here [queltdadaz-upload-link]\n"
            "  Synchronize [queltdadaz-sync]\n");
  EXPECT_EQ(run.stop(SIGTERM), 0);
}
