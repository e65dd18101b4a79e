// The share options page and the date-time dialog on a real display, in every language:
// screenshots for a reader and the check that no text is a bare key.
#include <gtest/gtest.h>

#include <QDateTime>

#include "guitestsupport.h"
#include "sharing/configurationsharewidget.h"
#include "sharing/customdatetimedialog.h"
#include "sharing/linkitemwidget.h"
#include "sharing/togglebutton.h"

namespace {

class SharingOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
  }
};

// The options page as the share dialog shows it: protection on, a date set, receipt on.
QWidget* optionsPage(bool byEmail) {
  auto* page = new ConfigurationShareWidget();
  page->setAttribute(Qt::WA_DeleteOnClose);
  page->resize(700, 760);
  page->setSmsProtectionAvailable(byEmail);
  page->setSingleDownloadAvailable(false);
  page->setExpirationDate(QDateTime(QDate::currentDate().addDays(30), QTime(0, 0), Qt::LocalTime));
  page->protectionSwitch()->setChecked(true);
  page->show();
  // The picture shows the knobs where they rest, not on their way.
  EXPECT_TRUE(guitest::pump_until([page] {
    for (ToggleButton* t : page->findChildren<ToggleButton*>())
      if (t->knobWidget()->pos() != t->knobPlace(t->isChecked())) return false;
    return true;
  }));
  return page;
}

TEST_F(SharingOnScreen, TheOptionsPageOfAShareByLink) {
  guitest::check_window_in_every_language(QStringLiteral("ShareOptionsLink"),
                                          [](const std::string&) { return optionsPage(false); });
}

TEST_F(SharingOnScreen, TheOptionsPageOfAShareByEmail) {
  guitest::check_window_in_every_language(QStringLiteral("ShareOptionsEmail"),
                                          [](const std::string&) { return optionsPage(true); });
}

TEST_F(SharingOnScreen, TheDateTimeDialog) {
  guitest::check_window_in_every_language(QStringLiteral("DateTimeDialog"), [](const std::string&) -> QWidget* {
    auto* dialog = new CustomDateTimeDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
  });
}

TEST_F(SharingOnScreen, SharedItemLines) {
  guitest::check_window_in_every_language(QStringLiteral("SharedItemLines"), [](const std::string&) -> QWidget* {
    auto* box = new QWidget();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setStyleSheet(QStringLiteral("background-color: white;"));
    box->resize(260, 180);
    const struct {
      const char* name;
      bool file;
      const char* info;
    } lines[] = {{"Quarterly report of the northern region.pdf", true, "1.2 MB"},
                 {"Plans", false, "34 MB"},
                 {"holiday.JPG", true, "640 KB"}};
    int y = 0;
    for (const auto& l : lines) {
      auto* line = new LinkItemWidget(box);
      line->setGeometry(8, y, 244, 56);
      line->setItem(QString::fromUtf8(l.name), l.file, QString::fromUtf8(l.info), false);
      y += 60;
    }
    box->show();
    return box;
  });
}

}  // namespace
