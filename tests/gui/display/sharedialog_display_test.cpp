// The share dialog on a real display, in every language: the link tab with a file and a folder
// listed, the e-mail tab with a row of chosen recipients, and both toasts; screenshots for a
// reader and the check that no text is a bare key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "guitestsupport.h"
#include "runtime/translations.h"
#include "sharing/sharelinkemailwidget.h"
#include "store/configurationmanager.h"
#include "widgets/stylesheetdialog.h"

namespace {

class ShareDialogOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
    configurationmanager::getInstance()->setConnectionSettings("platform.example.org", 443, true, "", "", "", "",
                                                               false, "", proxysettings(), false, true);
  }
};

SharedItem item(std::int64_t id, const char* name, bool folder, std::uint64_t size) {
  SharedItem i;
  i.id = id;
  i.name = QString::fromUtf8(name);
  i.isFolder = folder;
  i.canEdit = true;
  i.size = size;
  return i;
}

// The dialog as the controller builds it, with its items.
ShareLinkEmailWidget* shareDialog(int tab) {
  auto* dialog = new StyleSheetDialog(nullptr, {}, Qt::WindowFlags());
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* page = new ShareLinkEmailWidget(dialog, nullptr);
  layout->addWidget(page);
  dialog->setWindowTitle(translate_key(QStringLiteral("CV_GUI_SHARE")));
  page->setExpirationDate(QDateTime::currentDateTime().addDays(30));
  page->setDefaultEmailBody(nullptr);
  page->addFileItem(item(11, "Quarterly report of the northern region.pdf", false, 1258291), QStringLiteral("/s/a.pdf"));
  page->addFolderItem(item(12, "Plans", true, 35651584), QStringLiteral("/s/Plans"));
  page->findChild<QTabWidget*>(QStringLiteral("tabWidget"))->setCurrentIndex(tab);
  dialog->show();
  return page;
}

TEST_F(ShareDialogOnScreen, TheLinkTabWithAFileAndAFolder) {
  guitest::check_window_in_every_language(QStringLiteral("ShareDialogLink"), [](const std::string&) -> QWidget* {
    return shareDialog(1)->window();
  });
}

// While the platform makes the share: the copy button waits.
TEST_F(ShareDialogOnScreen, TheLinkTabWaitingForTheShare) {
  guitest::check_window_in_every_language(QStringLiteral("ShareDialogBusy"), [](const std::string&) -> QWidget* {
    ShareLinkEmailWidget* page = shareDialog(1);
    page->setBusy(true);
    return page->window();
  });
}

TEST_F(ShareDialogOnScreen, TheEmailTabWithSeveralRecipients) {
  guitest::check_window_in_every_language(QStringLiteral("ShareDialogRecipients"), [](const std::string&) -> QWidget* {
    ShareLinkEmailWidget* page = shareDialog(0);
    const char* people[][3] = {{"ada@example.org", "Ada", "Byron"},
                               {"blue@example.org", "Blue", "Sky"},
                               {"cleo@example.org", "Cleo", "Brun"},
                               {"dan@example.org", "Dan", "Ode"}};
    auto* field = page->findChild<QLineEdit*>(QStringLiteral("emailReceivers"));
    for (const auto& p : people) {
      // As the user does it: a query typed, a row of the answer chosen.
      field->setText(QString::fromLatin1(p[1]));
      user_search_result found;
      found.insert(1, QVariantMap{{"email", p[0]}, {"firstname", p[1]}, {"lastname", p[2]}});
      page->updateCompleter(found);
      page->onCompleterActivated(QStringLiteral("%1;;%2 %3").arg(p[0], p[1], p[2]));
    }
    page->findChild<QLineEdit*>(QStringLiteral("emailSubject"))->setText(QStringLiteral("Plans"));
    guitest::pump();
    return page->window();
  });
}

TEST_F(ShareDialogOnScreen, BothToasts) {
  const struct {
    const char* name;
    const char* key;
    const char* colour;
  } toasts[] = {{"ShareToastCopied", "CV_GUI_NOTIFICATION_LINK_COPIED", "#DFF2BF"},
                {"ShareToastNotSent", "CV_GUI_NOTIFICATION_EMAIL_NOT_SENT", "#FFBABA"}};
  for (const auto& t : toasts) {
    guitest::check_window_in_every_language(QString::fromLatin1(t.name), [&](const std::string&) -> QWidget* {
      ShareLinkEmailWidget::showToast(translate_key(QString::fromLatin1(t.key)), QColor(t.colour));
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("shareToast") && w->isVisible()) {
          // Kept until the picture is taken, however slow the machine.
          for (QTimer* life : w->findChildren<QTimer*>()) life->stop();
          return w;
        }
      return nullptr;
    });
  }
}

}  // namespace
