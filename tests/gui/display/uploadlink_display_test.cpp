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

TEST_F(UploadLinkOnScreen, TheRefusal) {
  guitest::check_window_in_every_language(QStringLiteral("UploadLinkRefused"),
                                          [&](const std::string&) { return uploadDialog(folder, QString(), false); });
}

}  // namespace
