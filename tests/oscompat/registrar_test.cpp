/*
 * Runs registration scripts and type library registration, then reads the registry back and
 * compares it with what should be there. Writes go through classes_root or local_machine, and the
 * class keys are read under SOFTWARE\Classes of local_machine, where they land. Comparing a whole
 * subtree as one map means a missing key and an unexpected extra key both fail. The tests put
 * foreign keys beside the script's own, because removal has to spare them.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "oscompat/registrar.h"
#include "oscompat/registry.h"
#include "registrytree.h"

namespace reg = oscompat::registry;
namespace com = oscompat::com;
using oscompat::registrar::run_script;
using reg::hive;

namespace {

// Maps each key path to its values joined as name=value; in one string. The default value has an
// empty name, so "=f;" is a default of "f", and a key without values maps to "".
std::map<std::string, std::string> tree(hive h, const std::string& key) { return testenv::registry_tree(h, key); }

// One script that uses each key flag next to plain keys. NoRemove keys survive unregistration,
// ForceRemove wipes the key before it is written again, and Delete removes a key while
// registering. Inside quotes, '' stands for one quote, so 'it''s new' is stored as "it's new", and
// 0x10 is read as hexadecimal, giving 16.
const char* kScript = R"(
HKCR
{
  NoRemove Kinds
  {
    'App.Thing.1' = s 'Thing Class'
    {
      CLSID = s '%CLSID%'
    }
    ForceRemove Fresh = s 'it''s new'
    {
      Inner = s '%MODULE%'
      {
        val ThreadingModel = s 'Apartment'
        val Count = d 0x10
      }
    }
    Delete Stale
  }
}
HKLM
{
  NoRemove Approved
  {
    val '%CLSID%' = s 'My Hook'
    val Kept = s 'x'
  }
}
)";

// Names are given without the percent signs the script puts round them. Replacement also works in
// a value's name, as the entry under Approved shows.
const oscompat::registrar::replacements kValues = {{"CLSID", "{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}"},
                                                   {"MODULE", "/opt/q/Bin/Lib.dll"}};

}  // namespace

// Registers twice and unregisters twice over the same seeded keys, so each pass starts from what
// the last one left.
TEST(Registrar, RegistersAndUnregistersExactlyTheScriptsKeys) {
  // What was there before: a stale key to delete, an old ForceRemove key with foreign content,
  // a foreign sibling and a foreign value under a NoRemove key.
  ASSERT_EQ(reg::set_string(hive::classes_root, "Kinds\\Stale\\Deep", "", "old"), reg::ERROR_SUCCESS);
  // ForceRemove has to take this subkey away, so it is absent from the expected map below.
  ASSERT_EQ(reg::set_string(hive::classes_root, "Kinds\\Fresh\\Leftover", "", "old"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_string(hive::classes_root, "Kinds\\Foreign", "", "f"), reg::ERROR_SUCCESS);
  ASSERT_EQ(reg::set_string(hive::local_machine, "Approved", "Other", "o"), reg::ERROR_SUCCESS);

  // The second argument picks the direction: true registers, false unregisters with the same
  // script text.
  ASSERT_EQ(run_script(kScript, true, kValues), com::S_OK);
  // Neither Stale nor Fresh\Leftover is listed, which is how their removal is checked, while
  // Foreign stays with its value. Kinds itself has no values, hence the empty string.
  const std::map<std::string, std::string> registered = {
      {"SOFTWARE\\Classes\\Kinds", ""},
      {"SOFTWARE\\Classes\\Kinds\\App.Thing.1", "=Thing Class;"},
      {"SOFTWARE\\Classes\\Kinds\\App.Thing.1\\CLSID", "={8A93C95E-F50D-417C-A6BE-ADC7AB432B9C};"},
      {"SOFTWARE\\Classes\\Kinds\\Foreign", "=f;"},
      {"SOFTWARE\\Classes\\Kinds\\Fresh", "=it's new;"},
      {"SOFTWARE\\Classes\\Kinds\\Fresh\\Inner", "=/opt/q/Bin/Lib.dll;ThreadingModel=Apartment;Count=16;"},
  };
  EXPECT_EQ(tree(hive::local_machine, "SOFTWARE\\Classes\\Kinds"), registered);
  EXPECT_EQ(tree(hive::local_machine, "Approved"),
            (std::map<std::string, std::string>{
                {"Approved", "Other=o;{8A93C95E-F50D-417C-A6BE-ADC7AB432B9C}=My Hook;Kept=x;"}}));
  // Registering twice gives the same keys.
  ASSERT_EQ(run_script(kScript, true, kValues), com::S_OK);
  // On this second pass Stale is already gone and Fresh is wiped and rebuilt, and neither may
  // change the result or fail the run.
  EXPECT_EQ(tree(hive::local_machine, "SOFTWARE\\Classes\\Kinds"), registered);

  // App.Thing.1 and Fresh go together with their subkeys. Approved is kept as a NoRemove key and
  // loses just the two values the script names.
  ASSERT_EQ(run_script(kScript, false, kValues), com::S_OK);
  // The NoRemove parent and what others wrote stay; the script's keys and values go.
  EXPECT_EQ(tree(hive::local_machine, "SOFTWARE\\Classes\\Kinds"),
            (std::map<std::string, std::string>{{"SOFTWARE\\Classes\\Kinds", ""},
                                                {"SOFTWARE\\Classes\\Kinds\\Foreign", "=f;"}}));
  EXPECT_EQ(tree(hive::local_machine, "Approved"), (std::map<std::string, std::string>{{"Approved", "Other=o;"}}));
  // Unregistering what is not there is no failure.
  EXPECT_EQ(run_script(kScript, false, kValues), com::S_OK);
}

TEST(Registrar, PlainKeyStaysWhileItHasOtherSubkeys) {
  // None of the keys carries a flag, so each parent may be removed once nothing is left in it.
  const char* script = "HKCR { Directory { ShellEx { CopyHookHandlers { Mine = s 'x' } } } }";
  ASSERT_EQ(run_script(script, true, {}), com::S_OK);
  // Made after registration and outside the script, this sibling of ShellEx is what keeps
  // Directory alive.
  ASSERT_EQ(reg::create_key(hive::classes_root, "Directory\\shell"), reg::ERROR_SUCCESS);
  // Removal works upwards from Mine through CopyHookHandlers and ShellEx, each empty by then, and
  // stops at Directory, which still holds shell.
  ASSERT_EQ(run_script(script, false, {}), com::S_OK);
  // The keys without a flag go as they empty, up to the one that still holds another's.
  EXPECT_EQ(tree(hive::local_machine, "SOFTWARE\\Classes\\Directory"),
            (std::map<std::string, std::string>{{"SOFTWARE\\Classes\\Directory", ""},
                                                {"SOFTWARE\\Classes\\Directory\\shell", ""}}));
}

TEST(Registrar, BadScriptsChangeNothing) {
  // Each entry breaks one rule, such as an open quote, a missing brace, an unknown root, type or
  // replacement, or a number that isn't one. The last entry has a valid block before the broken
  // one, so it fails the test if blocks are written as they are parsed.
  const std::vector<std::string> bad = {
      "HKCR { Key = s 'unterminated }",
      "HKCR { Key { }",
      "HKXX { Key }",
      "HKCR { Key = q 'x' }",
      "HKCR { Key = d 'twelve' }",
      "HKCR { val Lonely }",
      "HKCR { ForceRemove val X = s 'y' }",
      "HKCR { Key = s '%UNKNOWN%' }",
      "HKCR { Good } HKCR { = s 'x' }",
  };
  for (const auto& script : bad) {
    EXPECT_EQ(run_script(script, true, {}), com::DISP_E_EXCEPTION) << script;
  }
  // Several of the bad scripts name this key, so one partial write by any of them would show here.
  EXPECT_EQ(reg::open_key(hive::classes_root, "Key"), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::open_key(hive::classes_root, "Good"), reg::ERROR_FILE_NOT_FOUND);
  // "%%" is one percent sign.
  ASSERT_EQ(run_script("HKCR { Pct = s '100%%' }", true, {}), com::S_OK);
  std::string s;
  EXPECT_EQ(reg::get_string(hive::classes_root, "Pct", "", &s), reg::ERROR_SUCCESS);
  EXPECT_EQ(s, "100%");
}

TEST(Registrar, TypeLibraryKeysComeAndGo) {
  oscompat::registrar::type_library lib;
  lib.libid = com::make_guid("{7362E85A-0B6C-4D7A-B505-03E897803967}");
  lib.name = "ThingLib";
  lib.help = "Thing 1.0 Type Library";
  // The last field decides whether an interface gets registry keys: IThing has true and appears
  // below, IPlain has false and must not.
  lib.interfaces = {{com::make_guid("{A1392B10-62A7-4652-9FEF-253E2B3D4EA3}"), "IThing", true},
                    {com::make_guid("{E96BC265-8E08-4F71-8A77-80A45F081D80}"), "IPlain", false}};
  // A second version under the same library id, there before registration, shows later that
  // unregistering removes one version and not the whole id.
  ASSERT_EQ(reg::create_key(hive::classes_root, "TypeLib\\{7362E85A-0B6C-4D7A-B505-03E897803967}\\2.0"),
            reg::ERROR_SUCCESS);
  ASSERT_EQ(oscompat::registrar::register_type_library(lib, "/opt/q/Bin/Thing.dll"), com::S_OK);
  const std::string psoa = "{00020424-0000-0000-C000-000000000046}";
  EXPECT_EQ(tree(hive::local_machine, "SOFTWARE\\Classes\\Interface"),
            (std::map<std::string, std::string>{
                {"SOFTWARE\\Classes\\Interface", ""},
                {"SOFTWARE\\Classes\\Interface\\{A1392B10-62A7-4652-9FEF-253E2B3D4EA3}", "=IThing;"},
                {"SOFTWARE\\Classes\\Interface\\{A1392B10-62A7-4652-9FEF-253E2B3D4EA3}\\ProxyStubClsid", "=" + psoa + ";"},
                {"SOFTWARE\\Classes\\Interface\\{A1392B10-62A7-4652-9FEF-253E2B3D4EA3}\\ProxyStubClsid32", "=" + psoa + ";"},
                {"SOFTWARE\\Classes\\Interface\\{A1392B10-62A7-4652-9FEF-253E2B3D4EA3}\\TypeLib",
                 "={7362E85A-0B6C-4D7A-B505-03E897803967};Version=1.0;"},
            }));
  // The test sets no version, and the keys come out under 1.0. The help text becomes the default
  // value, the library path goes under 0\win64, and HELPDIR gets the path's directory, so
  // /opt/q/Bin/Thing.dll gives /opt/q/Bin.
  const std::string v = "SOFTWARE\\Classes\\TypeLib\\{7362E85A-0B6C-4D7A-B505-03E897803967}\\1.0";
  EXPECT_EQ(tree(hive::local_machine, v), (std::map<std::string, std::string>{
                                              {v, "=Thing 1.0 Type Library;"},
                                              {v + "\\0", ""},
                                              {v + "\\0\\win64", "=/opt/q/Bin/Thing.dll;"},
                                              {v + "\\FLAGS", "=0;"},
                                              {v + "\\HELPDIR", "=/opt/q/Bin;"},
                                          }));

  ASSERT_EQ(oscompat::registrar::unregister_type_library(lib), com::S_OK);
  EXPECT_EQ(reg::open_key(hive::classes_root, "Interface\\{A1392B10-62A7-4652-9FEF-253E2B3D4EA3}"),
            reg::ERROR_FILE_NOT_FOUND);
  // Another version of the library keeps its key.
  std::vector<std::string> versions;
  EXPECT_EQ(reg::enum_subkeys(hive::classes_root, "TypeLib\\{7362E85A-0B6C-4D7A-B505-03E897803967}", &versions),
            reg::ERROR_SUCCESS);
  // 1.0 is gone, and the library id's key stays because 2.0 is still below it.
  EXPECT_EQ(versions, std::vector<std::string>{"2.0"});
}
