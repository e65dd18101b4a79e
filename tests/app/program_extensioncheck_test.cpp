// What each start of the program does about its own update and the file manager's extensions,
// before the engine starts: the update check against an update server on the platform double,
// the helper installer's answer (a stand-in beside the program), the file-manager entry written
// by the registry tool of the program's folder.
#include <gtest/gtest.h>

#include <QJsonArray>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "enginestart.h"
#include "fs/appfolders.h"
#include "oscompat/registry.h"
#include "programrun.h"
#include "runtime/translations.h"
#include "testenv.h"
#include "updatecheck.h"
#include "updateroutes.h"

namespace {

namespace fs = std::filesystem;
namespace reg = oscompat::registry;

const std::string kEntryKey = "Software\\Classes\\CLSID\\{172b0f4b-2dc5-4a96-993a-e450f228727d}";
const std::string kOverlayKey = "Software\\Classes\\CLSID\\{7AC9E1BF-8A1B-4A47-A9A0-A836CA5D0CF2}\\InprocServer32";

// The runs of the helper installer, by their command word.
std::vector<std::string> helper_words(const apptest::program_run& run) {
  std::vector<std::string> out;
  for (const QJsonObject& entry : run.exec_journal())
    if (entry["ran"].toString().endsWith(QStringLiteral("/QueltHelperInstaller")))
      out.push_back(entry["args"].toArray().first().toString().toStdString());
  return out;
}

class ProgramExtensionCheck : public apptest::engine_start {
 protected:
  // Started with the utilities on (or off) and waited for until the start-up has told the
  // windows what it found: the platform's notices (none from the double) come after the
  // extensions' signals.
  void start_and_wait(apptest::program_run& run, bool utilities = true) {
    auto plan = config({{folder, remote}});
    plan.helper = utilities;
    apptest::write_configuration(plan);
    start(run);
    ASSERT_TRUE(apptest::wait_for_log("[NEWS] Aucune slide a afficher")) << run.output();
  }
};

struct helper_case {
  const char* why;
  const char* script;  // of the helper stand-in; null: no helper installer
  bool overlays_registered;
  bool overlay_library;
  const char* signalled;  // the key of the question the windows ask (and log); null: none
  bool status_error;      // no usable answer: the status error is logged
};

// Named by its case in the test list.
void PrintTo(const helper_case& c, std::ostream* os) { *os << c.why; }

class ProgramHelperAnswer : public ProgramExtensionCheck, public ::testing::WithParamInterface<helper_case> {};

}  // namespace

TEST_P(ProgramHelperAnswer, each_start_asks_the_helper_installer_and_maps_its_answer) {
  const helper_case& c = GetParam();
  apptest::program_run run;
  if (c.script)
    run.add_standin("QueltHelperInstaller", c.script);
  else
    fs::remove(run.folder() + "/QueltHelperInstaller");
  if (!c.overlay_library) fs::remove(run.folder() + "/QueltOverlays.dll");
  if (c.overlays_registered) {
    ASSERT_EQ(reg::set_string(reg::hive::current_user, kOverlayKey, "", run.folder() + "/QueltOverlays.dll"),
              reg::ERROR_SUCCESS);
  }
  start_and_wait(run);
  translations::instance()->load();  // the program's own choice from the locale
  for (const char* key : {"CV_GUI_HELPER_INSTALLATION_NEEDED", "CV_GUI_HELPER_UPDATE_NEEDED"})
    EXPECT_EQ(apptest::log_count(get_message(key, get_message("MSGBOX_OK"))),
              c.signalled && std::string(key) == c.signalled ? 1 : 0)
        << key;
  EXPECT_EQ(apptest::log_count("Impossible de r\xC3\xA9" "cup\xC3\xA9rer le statut du Helper"), c.status_error ? 1 : 0);
  // Nothing waits in "Bin/dllexplorer": no update check, no offer.
  EXPECT_EQ(helper_words(run), c.script ? std::vector<std::string>{"check_install"} : std::vector<std::string>{});
  EXPECT_EQ(apptest::log_count("[DLL] Mise a jour des DLL necessaire"), 0);
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProgramHelperAnswer,
    ::testing::Values(
        helper_case{"no_helper_program", nullptr, true, true, nullptr, true},
        helper_case{"nothing_needed", "check_install 2\n", true, true, nullptr, false},
        helper_case{"overlays_not_registered", "check_install 2\n", false, true, "CV_GUI_HELPER_UPDATE_NEEDED", false},
        helper_case{"update_needed", "check_install 3\n", true, true, "CV_GUI_HELPER_UPDATE_NEEDED", false},
        helper_case{"install_needed", "check_install 4\n", true, true, "CV_GUI_HELPER_INSTALLATION_NEEDED", false},
        helper_case{"overlay_library_missing", "check_install 2\n", true, false, "CV_GUI_HELPER_INSTALLATION_NEEDED", false},
        helper_case{"unknown_answer", "check_install 7\n", true, true, nullptr, true}),
    [](const ::testing::TestParamInfo<helper_case>& info) { return std::string(info.param.why); });

TEST_F(ProgramExtensionCheck, a_waiting_extensions_update_is_offered) {
  apptest::program_run run;
  run.add_standin("QueltHelperInstaller", "check_install 2\ncheck_update 12\n");
  ASSERT_EQ(reg::set_string(reg::hive::current_user, kOverlayKey, "", run.folder() + "/QueltOverlays.dll"),
            reg::ERROR_SUCCESS);
  fs::create_directories(run.folder() + "/dllexplorer");
  start_and_wait(run);
  // The windows' toast is not logged; the hub's side has its own tests.
  EXPECT_EQ(apptest::log_count("[DLL] Mise a jour des DLL necessaire"), 1);
  // Completed only once the user accepts.
  EXPECT_EQ(helper_words(run), (std::vector<std::string>{"check_install", "check_update"}));
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

TEST_F(ProgramExtensionCheck, the_file_manager_entry_is_written_at_start_and_removed_with_the_utilities_off) {
  std::string target;
  {
    apptest::program_run run;
    run.add_standin("QueltHelperInstaller", "check_install 2\n");
    start_and_wait(run);
    ASSERT_TRUE(apptest::wait_for_log("[HWI] Raccourci ajout"));
    EXPECT_EQ(apptest::log_count("[HWI] Erreur"), 0);
    ASSERT_EQ(reg::get_string(reg::hive::current_user, kEntryKey + "\\Instance\\InitPropertyBag", "TargetFolderPath",
                              &target),
              reg::ERROR_SUCCESS);
    EXPECT_EQ(target, folder);
    EXPECT_EQ(run.stop(SIGTERM), 0);
  }
  apptest::program_run run;
  run.add_standin("QueltHelperInstaller", "* 2\n");
  start_and_wait(run, false);
  ASSERT_TRUE(apptest::wait_for_log("[HWI] Raccourci supprim"));
  EXPECT_EQ(apptest::log_count("[HWI] Erreur"), 0);
  EXPECT_EQ(apptest::log_count("absente"), 0);
  EXPECT_EQ(reg::open_key(reg::hive::current_user, kEntryKey), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(helper_words(run).empty()) << "the utilities off, the helper installer is not asked";
  EXPECT_EQ(run.stop(SIGTERM), 0);
}

// The program's own key is the build's: an installer the test signs is never its key's, so
// the program starts none and goes on; a build without a key says where the update is.
TEST_F(ProgramExtensionCheck, a_newer_version_whose_installer_the_builds_key_did_not_sign_never_runs) {
  apptest::update_routes update(double_.srv);
  update.offer("9.0.0");
  ASSERT_TRUE(set_update_host("127.0.0.1:" + std::to_string(double_.srv.port())));
  apptest::program_run run;
  run.add_standin("QueltHelperInstaller", "check_install 2\n");
  start_and_wait(run);
  const bool keyless = updatecheck::public_key().find("BEGIN") == std::string::npos;
  EXPECT_EQ(apptest::log_count(keyless ? "[UPD] Mise a jour 9.0.0 disponible : https://127.0.0.1:" +
                                             std::to_string(double_.srv.port()) + "/dl/setup-2.sh"
                                       : "[UPD] Signature de l'installeur invalide, rien n'est lance"),
            1);
  EXPECT_EQ(update.downloads(), keyless ? 0u : 1u);
  for (const QJsonObject& entry : run.exec_journal())
    EXPECT_NE(entry["file"].toString().toStdString().rfind(updates_folder(), 0), 0u) << "an installer was started";
  EXPECT_FALSE(fs::exists(update.marker));
  // The start goes on as without an update.
  EXPECT_TRUE(testenv::wait_until([] { return apptest::published_port().has_value(); }));
  EXPECT_EQ(run.stop(SIGTERM), 0);
}
