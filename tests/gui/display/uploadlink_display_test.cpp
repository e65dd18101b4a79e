// The upload-link dialog on a real display, in every language: a link with its folder (options
// closed and open) and the refusal; screenshots for a reader and the check that no text is a
// bare key.
#include <gtest/gtest.h>

#include <QToolButton>
#include <QVBoxLayout>

#include <boost/filesystem.hpp>

#include "guitestsupport.h"
#include "runtime/translations.h"
#include "sharing/uploadlinkwidget.h"
#include "store/configurationmanager.h"
#include "widgets/stylesheetdialog.h"

namespace {

class UploadLinkOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
    configurationmanager::getInstance()->setConnectionSettings("platform.example.org", 443, true, "", "", "", "",
                                                               false, "", proxysettings(), false, true);
    folder = testenv::make_temp_dir("ulink") + "/Quarterly reports";
    boost::filesystem::create_directories(folder);
  }
  std::string folder;
};

// The dialog as the controller builds it, with the record shown.
QWidget* uploadDialog(const std::string& folder, const QString& key, bool options) {
  auto* dialog = new StyleSheetDialog(nullptr, {}, Qt::WindowFlags());
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* page = new UploadLinkWidget(dialog);
  layout->addWidget(page);
  dialog->setWindowTitle(translate_key(QStringLiteral("CV_GUI_RECEIVE")));
  dialog->show();
  UploadLink record;
  record.id = key.isEmpty() ? 0 : 4711;
  record.key = key;
  record.path = QString::fromStdString(folder);
  record.expirationDate = QDateTime::currentDateTime().addDays(30);
  page->setLink(record);
  if (options) page->findChild<QToolButton*>(QStringLiteral("optionBtn"))->click();
  guitest::pump();
  return dialog;
}

TEST_F(UploadLinkOnScreen, TheLinkOfAFolder) {
  guitest::check_window_in_every_language(QStringLiteral("UploadLink"), [&](const std::string&) {
    return uploadDialog(folder, QStringLiteral("Hq7fK2pXw9LmT4bZ"), false);
  });
  guitest::check_window_in_every_language(QStringLiteral("UploadLinkOptions"), [&](const std::string&) {
    return uploadDialog(folder, QStringLiteral("Hq7fK2pXw9LmT4bZ"), true);
  });
}

// Before the platform made the link: the address reads "loading..." and the buttons wait.
TEST_F(UploadLinkOnScreen, WaitingForTheLink) {
  guitest::check_window_in_every_language(QStringLiteral("UploadLinkBusy"), [&](const std::string&) -> QWidget* {
    auto* dialog = new StyleSheetDialog(nullptr, {}, Qt::WindowFlags());
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* page = new UploadLinkWidget(dialog);
    layout->addWidget(page);
    dialog->setWindowTitle(translate_key(QStringLiteral("CV_GUI_RECEIVE")));
    dialog->show();
    page->setBusy(true);
    guitest::pump();
    return dialog;
  });
}

// The copy and e-mail buttons of a page that waits are drawn in the disabled blue, and in the
// program's blue again once the link is there: a waiting button that looked like the others
// invited clicks that did nothing.
TEST_F(UploadLinkOnScreen, WaitingButtonsLookDisabledUntilTheLinkComes) {
  StyleSheetDialog dialog(nullptr, {}, Qt::WindowFlags());
  auto* layout = new QVBoxLayout(&dialog);
  auto* page = new UploadLinkWidget(&dialog);
  layout->addWidget(page);
  dialog.show();
  page->setBusy(true);
  guitest::pump();
  // Beside the icon, inside the separator line.
  const auto colourOf = [&](const QImage& shot, const char* name) {
    auto* button = page->findChild<QToolButton*>(QString::fromLatin1(name));
    const QPoint at = button->mapTo(&dialog, QPoint(button->width() / 2, 3));
    return guitest::rgb_at(shot, at.x(), at.y());
  };
  const QImage waiting = guitest::screenshot(&dialog, QStringLiteral("UploadLinkButtonsWaiting"));
  for (const char* name : {"linkBtn", "emailBtn"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(colourOf(waiting, name), 0x6E8FD7u);
  }
  UploadLink record;
  record.id = 4711;
  record.key = QStringLiteral("Hq7fK2pXw9LmT4bZ");
  record.path = QString::fromStdString(folder);
  record.expirationDate = QDateTime::currentDateTime().addDays(30);
  page->setLink(record);
  page->setBusy(false);
  guitest::pump();
  const QImage ready = guitest::screenshot(&dialog, QStringLiteral("UploadLinkButtonsReady"));
  for (const char* name : {"linkBtn", "emailBtn"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(colourOf(ready, name), 0x185AB4u);
  }
}

TEST_F(UploadLinkOnScreen, TheRefusal) {
  guitest::check_window_in_every_language(QStringLiteral("UploadLinkRefused"),
                                          [&](const std::string&) { return uploadDialog(folder, QString(), false); });
}

}  // namespace
