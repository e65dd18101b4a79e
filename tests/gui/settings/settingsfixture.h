#pragma once
// The settings dialog's tests: a stored configuration with two tasks in real database files,
// the platform double with a connected account (the folder selection lists it), and a program
// folder of the test's own with the helper installer and overlay checker stand-ins, the real
// registry tool and a restart script that leaves a mark.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "../../core/store_fixture.h"
#include "../setup/setupfixture.h"
#include "configurationrepair.h"
#include "handlers/commandfile.h"
#include "main/messagedialog.h"
#include "oscompat/shellexecute.h"
#include "services/jobs.h"
#include "settings/settingcontroller.h"
#include "shellextensions.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "testenv.h"

class settings_fixture : public selection_fixture {
 protected:
  void SetUp() override {
    selection_fixture::SetUp();
    guitest::use_program_look();
    guitest::use_language("en");
    bin = testenv::make_temp_dir("prog") + "/Bin";
    QDir().mkpath(QString::fromStdString(bin));
    standin("QueltHelperInstaller");
    standin("QueltOverlayChecker");
    ASSERT_EQ(::symlink(QUELT_REG_PATH, (bin + "/reg").c_str()), 0);
    restartMark = bin + "/restarted";
    ASSERT_TRUE(testenv::write_file(bin + "/reboot.cmd", "echo restarted > '" + restartMark + "'\n"));
    shellextensions::testing::set_program_folder(bin);
    // The switch runs the helper programs, as the program's start-up hands it.
    static HelperShellIntegration shell;
    shell_integration::use(&shell);
    commandfile::testing::set_folder(bin);
    configurationrepair::testing::set_restart_pause_ms(0);
    guitest::store_two_tasks(testenv::make_temp_dir("one") + "/Quelt", testenv::make_temp_dir("two") + "/Other");
    oscompat::clear_recorded_execs();
  }
  void TearDown() override {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->findChild<SettingWidget*>()) top->close();
    EXPECT_TRUE(guitest::pump_until([] { return !SettingController::isOpen() && appjobs::running() == 0; }));
    shellextensions::testing::set_program_folder("");
    commandfile::testing::set_folder("");
    selection_fixture::TearDown();
  }

  void standin(const std::string& name) {
    const std::string path = bin + "/" + name;
    ASSERT_TRUE(QFile::copy(QUELT_STANDIN_PATH, QString::fromStdString(path)));
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
  }

  // The helper installer's runs, by their command word.
  std::vector<std::string> helperRuns() const {
    std::vector<std::string> out;
    for (const auto& r : oscompat::recorded_execs())
      if (r.file == bin + "/QueltHelperInstaller") out.push_back(r.args.empty() ? std::string() : r.args[0]);
    return out;
  }
  bool restarted() const {
    struct stat st {};
    return ::stat(restartMark.c_str(), &st) == 0;
  }

  // A dialog on the stored settings (or the record), shown.
  static SettingController* openDialog(int mask = SettingController::kAllPages, configuration* record = nullptr) {
    SettingController* c = SettingController::open(nullptr, mask, record);
    if (c) c->showDialog();
    return c;
  }
  // Ends the dialog by its window's close button and waits for its end.
  static bool closeWindow(SettingController* c) {
    c->getDialog()->close();
    return guitest::pump_until([] { return !SettingController::isOpen() && appjobs::running() == 0; });
  }
  template <class T>
  static T* child(SettingController* c, const char* name) {
    return c->widget()->findChild<T*>(QLatin1String(name));
  }
  static void tab(SettingController* c, int index) { c->settingWidget()->tabButton(index)->click(); }

  // The shown message dialog with this text, or null.
  static MessageDialog* shownMessageWith(const QString& text) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible())
        for (QLabel* l : d->findChildren<QLabel*>())
          if (l->text() == text) return d;
    return nullptr;
  }

  // Columns of the stored settings row, joined by "|".
  static std::string stored(const std::string& columns) {
    const auto r = storetest::rows(cachemanager::getInstance()->path_of(dbfile::config), "SELECT " + columns + " FROM settings");
    std::string out;
    if (r.size() != 1) return "<" + std::to_string(r.size()) + " rows>";
    for (std::size_t i = 0; i < r[0].size(); ++i) out += (i ? "|" : "") + r[0][i];
    return out;
  }

  std::string bin, restartMark;
  // A caller's record that outlives any dialog of the test.
  configuration callerRecord;
};
