// The settings dialog on a real X server, each tab with its page, in every language:
// screenshots for a reader and the check that no text is a bare key.
#include <gtest/gtest.h>

#include <QDialog>
#include <QTest>
#include <QToolButton>

#include "guitestsupport.h"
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

TEST_F(SettingsOnScreen, EachTabWithItsPage) {
  const char* const names[] = {"SettingsGeneral", "SettingsUser", "SettingsFolders", "SettingsBandwidth",
                               "SettingsProxy"};
  for (int index = 0; index < 5; ++index) {
    SCOPED_TRACE(names[index]);
    guitest::check_window_in_every_language(QLatin1String(names[index]), [&](const std::string&) -> QWidget* {
      SettingController* dialog = SettingController::open(nullptr, SettingController::kAllPages, &record);
      if (!dialog) return nullptr;
      dialog->showDialog();
      dialog->settingWidget()->selectTab(index);
      return dialog->getDialog();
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

}  // namespace
