// The settings dialog on a real X server, each tab with its page, in every language:
// screenshots for a reader and the check that no text is a bare key; and a report sent from
// the General page to a support account of the platform double, told by a desktop notice to
// the recording notification service of the private session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include "../setup/setupfixture.h"
#include "diagnosticreport.h"
#include "guitestsupport.h"
#include "processspawn.h"
#include "settings/settingcontroller.h"

namespace {

class SettingsOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    record.apiHost = "platform.example.com";
    record.username = "ada";
    record.uploadLimited = true;
    record.maxUpload = 512 * 1024;
    record.proxy = {true, false, "proxy.example.com", 3128, 4, "ada", "secret"};
  }
  configuration record;
};

// Each page in its frame, and only the chosen tab drawn in the program's blue: the others are
// grey outlines.
TEST_F(SettingsOnScreen, EachTabWithItsPage) {
  const char* const names[] = {"SettingsGeneral", "SettingsUser", "SettingsFolders", "SettingsBandwidth",
                               "SettingsProxy"};
  const char* const tabs[] = {"generalTab", "userTab", "folderTab", "bandwidthTab", "proxyTab"};
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(names[index]);
    guitest::check_window_in_every_language(QLatin1String(names[index]), [&](const std::string&) -> QWidget* {
      SettingController* dialog = SettingController::open(nullptr, SettingController::kAllPages, &record);
      if (!dialog) return nullptr;
      dialog->showDialog();
      dialog->settingWidget()->selectTab(index);
      QWidget* window = dialog->getDialog();
      const QImage shot = guitest::screenshot(window, QLatin1String(names[index]));
      for (int tab = 0; tab < 5; ++tab) {
        auto* button = window->findChild<QToolButton*>(QLatin1String(tabs[tab]));
        const QRect icon(button->mapTo(window, QPoint(0, 0)), QSize(button->width(), button->iconSize().height() + 8));
        EXPECT_EQ(guitest::region_has_colour(shot, icon, 0x185AB4), tab == index) << tabs[tab];
      }
      QWidget* page = dialog->settingWidget()->stack();
      const QPoint edge = page->mapTo(window, QPoint(0, page->height() / 2));
      EXPECT_NE(guitest::rgb_at(shot, edge.x(), edge.y()), 0xFFFFFFu) << "the page's frame";
      return window;
    });
    EXPECT_FALSE(SettingController::isOpen());
  }
}

TEST_F(SettingsOnScreen, TheSetupsProxyPageAlone) {
  guitest::check_window_in_every_language(QStringLiteral("SettingsProxyOnly"), [&](const std::string&) -> QWidget* {
    SettingController* dialog = SettingController::openProxyPage(&record);
    return dialog ? dialog->getDialog() : nullptr;
  });
}

class ReportOnScreen : public selection_fixture {
 protected:
  // Starts the recording service; true once it owns its name on the private bus.
  bool startRecorder() {
    recorder.pid = testenv::spawn(QUELT_NOTIFY_RECORDER, {journal});
    return recorder.pid > 0 && guitest::pump_until([] {
             QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
             return names && names->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
           });
  }
  std::vector<QJsonObject> notices() const {
    std::vector<QJsonObject> out;
    QFile in(QString::fromStdString(journal));
    if (!in.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : in.readAll().split('\n'))
      if (!line.isEmpty() && QJsonDocument::fromJson(line).object().value("call") == QLatin1String("Notify"))
        out.push_back(QJsonDocument::fromJson(line).object());
    return out;
  }

  const std::string journal = testenv::make_temp_dir("notify") + "/calls.jsonl";
  testenv::child_reaper recorder;
  configuration record;
};

TEST_F(ReportOnScreen, ASuccessfulUploadIsToldByADesktopNotice) {
  ASSERT_TRUE(startRecorder());
  // The report names the user's platform and account.
  guitest::store_two_tasks(testenv::make_temp_dir("one") + "/Quelt", testenv::make_temp_dir("two") + "/Other");
  // The account record lists roots a 32-bit field carries.
  model().set_next_id(7000);
  const std::int64_t support = model().add_user("support", "s3cret", "tok-support");
  const std::int64_t supportRoot = model().find_user(support)->root_id;
  accounts.set_roots(support, {supportRoot});
  ASSERT_TRUE(diagnosticreport::store_support_login({"127.0.0.1", server->port(), "support", "s3cret"}));

  SettingController* dialog = SettingController::open(nullptr, SettingController::kAllPages, &record);
  ASSERT_NE(dialog, nullptr);
  dialog->showDialog();
  auto* report = dialog->widget()->findChild<QPushButton*>(QStringLiteral("reportBtn"));
  report->click();
  EXPECT_FALSE(report->isEnabled());
  ASSERT_TRUE(guitest::pump_until([&] { return !notices().empty() && report->isEnabled(); }, 60000));
  const QJsonObject notice = notices().front();
  EXPECT_EQ(notice.value("summary").toString(), QStringLiteral("Report dispatch"));
  EXPECT_EQ(notice.value("body").toString(), QStringLiteral("Report uploaded successfully"));
  // The report's folder is on the support account.
  auto host = model().find_subfolder(supportRoot, "127.0.0.1");
  ASSERT_TRUE(host);
  EXPECT_EQ(model().subfolders(host->id).size(), 1u);
  dialog->getDialog()->close();
  EXPECT_TRUE(guitest::pump_until([] { return !SettingController::isOpen(); }));
}

}  // namespace
