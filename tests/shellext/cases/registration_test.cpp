// What registering and unregistering each library writes to and removes from the hives.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

#include "extfixture.h"
#include "registrytree.h"

namespace com = oscompat::com;
namespace reg = oscompat::registry;
using explorerhost::install_library;
using explorerhost::register_library;
using reg::hive;
using tree = std::map<std::string, std::string>;

namespace {

// Ends in a backslash, like every `classes` argument below, so that key names can be appended
// directly.
const std::string C = "SOFTWARE\\Classes\\";
const std::string kPsoa = "{00020424-0000-0000-C000-000000000046}";

// A tree maps each key's path to its values in one string, written name=value; with an empty name
// for the default value. A key without values maps to an empty string. Comparing whole trees
// catches keys too many as well as keys missing.
tree machine() { return testenv::registry_tree(hive::local_machine, "SOFTWARE"); }
tree user() { return testenv::registry_tree(hive::current_user, "Software"); }

// The keys and values of each part, as the file manager and the installer read them.
void add_parents(tree& t, const std::string& path) {
  // Adds each level above `path` but not `path` itself: A\B\C yields A and A\B. emplace leaves an
  // existing entry alone, so a parent that already has values keeps them.
  for (std::size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    t.emplace(path.substr(0, pos), "");
  }
}
void add(tree& t, const std::string& path, const std::string& values) {
  add_parents(t, path);
  // Assignment, unlike the emplace for the parents, overwrites. A key first entered as an empty
  // parent thus gets its values when its own turn comes, and the calls can be made in any order.
  t[path] = values;
}

// The keys of one type library, version 1.0, with `text` as its description. The intermediate key
// 0 above win64 has no values and comes in as a parent.
void add_typelib(tree& t, const std::string& classes, const std::string& libid, const std::string& text,
                 const std::string& dll) {
  const std::string v = classes + "TypeLib\\" + libid + "\\1.0";
  add(t, v, "=" + text + ";");
  add(t, v + "\\0\\win64", "=" + dll + ";");
  add(t, v + "\\FLAGS", "=0;");
  add(t, v + "\\HELPDIR", "=" + std::string(QUELT_BIN_DIR) + ";");
}

// The keys of one interface: both proxy keys name the same marshalling class, and the TypeLib key
// leads to the library that describes it.
void add_interface(tree& t, const std::string& classes, const std::string& iid, const std::string& name,
                   const std::string& libid) {
  const std::string k = classes + "Interface\\" + iid;
  add(t, k, "=" + name + ";");
  add(t, k + "\\ProxyStubClsid", "=" + kPsoa + ";");
  add(t, k + "\\ProxyStubClsid32", "=" + kPsoa + ";");
  add(t, k + "\\TypeLib", "=" + libid + ";Version=1.0;");
}

// The two entries point at each other: the id's key holds the module's name, and the key named
// after the module's file holds the id.
void add_app_id(tree& t, const std::string& classes, const std::string& app_id, const std::string& name) {
  add(t, classes + "AppID\\" + app_id, "=" + name + ";");
  add(t, classes + "AppID\\" + name + ".DLL", "AppID=" + app_id + ";");
}

const std::string kOverlayLib = "{7362E85A-0B6C-4D7A-B505-03E897803967}";
// The trailing backslash serves for appending identifier names; to name the key itself it has to
// be cut off, as the unregistering check does.
const std::string kOverlayIds = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";

// Everything QueltOverlays writes, with HKEY_CLASSES_ROOT at `classes`; the overlay
// identifiers go to the machine's hive (`ids`) in either case.
void add_overlays(tree& classes_tree, tree& ids, const std::string& classes) {
  // The program ids are spelled out because they cannot always be derived from `name`. COM limits
  // them to 39 characters, and SomeoneElseLockedOverlay would exceed that, so both its forms are
  // cut to fit: 39 characters with the last letter dropped, and 39 again with the version suffix
  // included.
  struct overlay {
    std::string name, clsid, iid, key, prog, versioned;
  };
  const overlay overlays[] = {
      {"SyncingOverlay", "{7AC9E1BF-8A1B-4A47-A9A0-A836CA5D0CF2}", "{A1392B10-62A7-4652-9FEF-253E2B3D4EA3}",
       "   02_FW_Syncing", "CorvaneOverlays.SyncingOverlay", "CorvaneOverlays.SyncingOverlay.1"},
      {"CheckedOverlay", "{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}", "{D0212240-3A8C-429C-AC68-4E37D27CBE1C}",
       "   01_FW_Checked", "CorvaneOverlays.CheckedOverlay", "CorvaneOverlays.CheckedOverlay.1"},
      {"LockedOverlay", "{24210E3C-D13A-44F5-B840-3E56F8A969ED}", "{BD50D886-24C9-4E7B-95B3-808DFD8CF8BB}",
       "   04_FW_Locked", "CorvaneOverlays.LockedOverlay", "CorvaneOverlays.LockedOverlay.1"},
      {"SomeoneElseLockedOverlay", "{8D2FD398-621A-4E1C-A613-993D761FF65A}", "{8F2864A6-00CF-44CC-B765-55720B4E30B7}",
       "   05_FW_LockedByOther", "CorvaneOverlays.SomeoneElseLockedOverla", "CorvaneOverlays.SomeoneElseLockedOver.1"},
      {"OfflineOverlay", "{73747196-C3B6-434C-AF3C-8E1E4B0985CF}", "{57CD7984-CEB0-43FD-B746-9134FF612E93}",
       "   06_FW_Offline", "CorvaneOverlays.OfflineOverlay", "CorvaneOverlays.OfflineOverlay.1"},
      {"OnlineOverlay", "{9FD8F7A7-2A8A-4C13-888B-20B88BCA09C3}", "{862C0D4C-913D-4292-8352-733FE6B5E012}",
       "   03_FW_Online", "CorvaneOverlays.OnlineOverlay", "CorvaneOverlays.OnlineOverlay.1"},
      {"ErrorOverlay", "{0DA668F8-4D2A-4AA4-893F-D90892BABDF1}", "{132570AF-3220-4463-AB82-28B966D66B71}",
       "   07_FW_Error", "CorvaneOverlays.ErrorOverlay", "CorvaneOverlays.ErrorOverlay.1"},
  };
  const std::string app_id = "{37BEDAF0-CDB6-4214-9B96-94FD0BCB1F11}";
  const std::string dll = extfixture::overlays_dll();
  // `classes_tree` and `ids` may be the same object, as for a machine-wide registration, because
  // add() never disturbs other entries.
  tree& t = classes_tree;
  add_app_id(t, classes, app_id, "QueltOverlays");
  for (const overlay& o : overlays) {
    const std::string description = o.name + " Class";
    add(t, classes + o.versioned, "=" + description + ";");
    add(t, classes + o.versioned + "\\CLSID", "=" + o.clsid + ";");
    add(t, classes + o.prog, "=" + description + ";");
    add(t, classes + o.prog + "\\CLSID", "=" + o.clsid + ";");
    add(t, classes + o.prog + "\\CurVer", "=" + o.versioned + ";");
    const std::string k = classes + "CLSID\\" + o.clsid;
    // Only the first class carries the application id; the other six have just their description.
    add(t, k, "=" + description + ";" + (o.name == "SyncingOverlay" ? "AppID=" + app_id + ";" : ""));
    add(t, k + "\\ProgID", "=" + o.versioned + ";");
    add(t, k + "\\VersionIndependentProgID", "=" + o.prog + ";");
    add(t, k + "\\Programmable", "");
    add(t, k + "\\InprocServer32", "=" + dll + ";ThreadingModel=Apartment;");
    add(t, k + "\\TypeLib", "=" + kOverlayLib + ";");
    add_interface(t, classes, o.iid, "I" + o.name, kOverlayLib);
    // The identifier key holds the class id and ignores `classes`, so its path is the same for a
    // machine-wide and a per-user registration.
    add(ids, kOverlayIds + o.key, "=" + o.clsid + ";");
  }
  add_typelib(t, classes, kOverlayLib, "QueltOverlays 1.0 Type Library", dll);
}

// What the context menu library writes. Unlike the others it has no program ids and no interface
// keys, and its class key does not refer to the type library.
tree context_menu_keys() {
  tree t;
  const std::string clsid = "{8EC64DA3-7EA4-4DF4-8733-0293A947C251}";
  add_app_id(t, C, "{B2580D21-6F3F-4A3A-ACB2-150298F80441}", "QueltContextMenu");
  add(t, C + "CLSID\\" + clsid, "=CorvaneMenuShlExt Class;");
  add(t, C + "CLSID\\" + clsid + "\\InprocServer32", "=" + extfixture::context_menu_dll() + ";ThreadingModel=Apartment;");
  // The link the file manager follows: a handler key under AllFileSystemObjects whose default
  // value is the class id.
  add(t, C + "AllFileSystemObjects\\ShellEx\\ContextMenuHandlers\\CorvaneContextMenu", "=" + clsid + ";");
  add_typelib(t, C, "{E4E0114A-430A-4F4E-A0A9-6307A75832B3}", "QueltContextMenu 1.0 Type Library",
              extfixture::context_menu_dll());
  return t;
}

// What the copy hook library writes: program ids, class, handler, approval, type library and
// interface, all under the machine's hive.
tree copy_hook_keys() {
  tree t;
  const std::string clsid = "{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}", lib = "{F01466EB-498B-4F73-96DA-E1EF5DB3EFD8}";
  add(t, C + "CorvaneCopyHook.CVCopyHook.1", "=CVCopyHook Class;");
  add(t, C + "CorvaneCopyHook.CVCopyHook.1\\CLSID", "=" + clsid + ";");
  add(t, C + "CorvaneCopyHook.CVCopyHook", "=CVCopyHook Class;");
  add(t, C + "CorvaneCopyHook.CVCopyHook\\CLSID", "=" + clsid + ";");
  add(t, C + "CorvaneCopyHook.CVCopyHook\\CurVer", "=CorvaneCopyHook.CVCopyHook.1;");
  // The class key as the second script writes it: its ProgID keys are gone.
  add(t, C + "CLSID\\" + clsid, "=CVCopyHook Class;");
  add(t, C + "CLSID\\" + clsid + "\\Programmable", "");
  add(t, C + "CLSID\\" + clsid + "\\InprocServer32", "=" + extfixture::copy_hook_dll() + ";ThreadingModel=Apartment;");
  add(t, C + "CLSID\\" + clsid + "\\TypeLib", "=" + lib + ";");
  add(t, C + "CLSID\\" + clsid + "\\Version", "=1.0;");
  add(t, C + "Directory\\ShellEx\\CopyHookHandlers\\CVCopyHook", "=" + clsid + ";");
  // Here the class id is the name of a value, not of a subkey, so unregistering has to delete a
  // value in a key that stays.
  add(t, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", clsid + "=My Hook;");
  add_typelib(t, C, lib, "CorvaneCopyHookLib", extfixture::copy_hook_dll());
  add_interface(t, C, "{ECFA6099-896F-4CDD-AD66-B39E340D374F}", "ICVCopyHook", lib);
  return t;
}

// What stays after unregistering: the NoRemove parents, and the folders a type library's
// removal leaves.
tree left_after(const tree& registered, const std::vector<std::string>& kept) {
  tree t;
  // A kept key takes the values it had when registered, and add() brings its parents along, so
  // naming the deepest key is enough. A name that was never registered is skipped.
  for (const auto& k : kept) {
    if (registered.count(k)) add(t, k, registered.at(k));
  }
  return t;
}

// Starts a program directly, without a shell, so each argument arrives whole even with spaces in
// it. Returns its exit code, or -1 when it could not be started or was ended by a signal.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // posix_spawn takes non-const pointers but does not write through them; the strings belong to
  // `args`, which outlives the call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Registration, TheOverlaysWriteTheirClassesTypeLibraryAndSevenIdentifiers) {
  ASSERT_EQ(register_library(extfixture::overlays_dll(), false), com::S_OK);
  tree expected;
  // The same tree twice: in a machine-wide registration the classes and the identifiers share one
  // hive.
  add_overlays(expected, expected, C);
  EXPECT_EQ(machine(), expected);
  EXPECT_TRUE(user().empty());
  // Registering again changes nothing.
  ASSERT_EQ(register_library(extfixture::overlays_dll(), false), com::S_OK);
  EXPECT_EQ(machine(), expected);

  // The second argument true means unregister.
  ASSERT_EQ(register_library(extfixture::overlays_dll(), true), com::S_OK);
  // The parents that may be shared with other software stay; the seven identifiers, the class keys
  // and the program ids are gone.
  EXPECT_EQ(machine(), left_after(expected, {C + "AppID", C + "CLSID", C + "Interface", C + "TypeLib",
                                             kOverlayIds.substr(0, kOverlayIds.size() - 1)}));
}

TEST(Registration, TheContextMenuAndTheCopyHookWriteTheirKeysAndTakeThemBack) {
  struct row {
    std::string dll;
    tree keys;
    // The keys that outlive unregistering; their parents are implied.
    std::vector<std::string> kept;
  };
  const row rows[] = {
      {extfixture::context_menu_dll(), context_menu_keys(),
       {C + "AppID", C + "CLSID", C + "TypeLib", C + "AllFileSystemObjects\\ShellEx\\ContextMenuHandlers"}},
      {extfixture::copy_hook_dll(), copy_hook_keys(),
       // The handler's three levels carry no flag: they go once empty.
       {C + "CLSID", C + "TypeLib", C + "Interface", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"}},
  };
  for (const row& r : rows) {
    reg::delete_tree(hive::local_machine, "SOFTWARE");  // each library on its own
    ASSERT_EQ(register_library(r.dll, false), com::S_OK);
    EXPECT_EQ(machine(), r.keys) << r.dll;
    ASSERT_EQ(register_library(r.dll, true), com::S_OK);
    // Built from the expected tree and not from the hive, so a key that wrongly stayed cannot slip
    // into the expectation.
    tree left = left_after(r.keys, r.kept);
    // The approval key keeps no value of the hook.
    if (left.count("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved")) {
      left["SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved"] = "";
    }
    EXPECT_EQ(machine(), left) << r.dll;
  }
}

TEST(Registration, APerUserInstallWritesUnderTheUsersClasses) {
  // The flag reads the other way round from register_library: here true installs and false
  // removes.
  ASSERT_EQ(install_library(extfixture::overlays_dll(), true, u"USER"), com::S_OK);
  // Two trees this time, because the classes go to the user's hive and the identifiers to the
  // machine's.
  tree classes, ids;
  add_overlays(classes, ids, "Software\\Classes\\");
  EXPECT_EQ(user(), classes);
  EXPECT_EQ(machine(), ids);  // the overlay identifiers are the machine's in any case
  // The file manager finds the classes through HKEY_CLASSES_ROOT all the same.
  std::string path;
  EXPECT_EQ(com::inproc_server_of(com::make_guid("{FBFF9499-87DA-4F4B-AA53-3DC8796C937F}"), &path), com::S_OK);
  EXPECT_EQ(path, extfixture::overlays_dll());

  // The command is accepted in either case: "USER" installed, "user" removes.
  ASSERT_EQ(install_library(extfixture::overlays_dll(), false, u"user"), com::S_OK);
  // Of all the class keys only the empty CLSID parent is left.
  EXPECT_EQ(testenv::registry_tree(hive::current_user, "Software\\Classes\\CLSID"),
            (tree{{"Software\\Classes\\CLSID", ""}}));

  // One letter more is no per-user command: the machine's classes.
  ASSERT_EQ(install_library(extfixture::copy_hook_dll(), true, u"users"), com::S_OK);
  // Checked from both sides: the program id is in the machine's hive and absent from the user's.
  EXPECT_EQ(reg::open_key(hive::local_machine, C + "CorvaneCopyHook.CVCopyHook"), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::open_key(hive::current_user, "Software\\Classes\\CorvaneCopyHook.CVCopyHook"), reg::ERROR_FILE_NOT_FOUND);
}

TEST(Registration, TheRegistrationProgramRunsTheExports) {
  const std::string regsvr32 = extfixture::bin("regsvr32");
  EXPECT_EQ(run({regsvr32, "/s", extfixture::context_menu_dll()}), 0);
  // The program must leave exactly the keys that calling the library's registration directly does.
  EXPECT_EQ(machine(), context_menu_keys());
  EXPECT_EQ(run({regsvr32, "/u", "/s", extfixture::context_menu_dll()}), 0);
  // Looked up through HKEY_CLASSES_ROOT, which shows the machine's and the user's classes
  // together, so the class is gone from both.
  EXPECT_EQ(reg::open_key(hive::classes_root, "CLSID\\{8EC64DA3-7EA4-4DF4-8733-0293A947C251}"), reg::ERROR_FILE_NOT_FOUND);
  // /n leaves out the plain registration and /i:user passes "user" to the library's install
  // export, so the class appears under the user's hive.
  EXPECT_EQ(run({regsvr32, "/s", "/n", "/i:user", extfixture::copy_hook_dll()}), 0);
  EXPECT_EQ(reg::open_key(hive::current_user, "Software\\Classes\\CLSID\\{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}"),
            reg::ERROR_SUCCESS);
  // A missing file and a file that is no library give the same code, 3, while a wrong combination
  // of switches gives 1.
  EXPECT_EQ(run({regsvr32, "/s", extfixture::bin("missing.dll")}), 3);
  EXPECT_EQ(run({regsvr32, "/s", "/n", extfixture::copy_hook_dll()}), 1);  // /n without /i
  EXPECT_EQ(run({regsvr32, "/s", extfixture::bin("regsvr32")}), 3);        // not a library
}
