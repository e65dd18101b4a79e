// Message dialogs of each type with their details open, in every language, the offer of an
// update of the file manager's extensions, and the program's own notification window in English
// and French, on a real X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <sys/stat.h>

#include <thread>

#include "engineclock.h"
#include "guitestsupport.h"
#include "runtime/translations.h"
#include "initthread.h"
#include "main/messagedialog.h"
#include "main/programdialogs.h"
#include "main/notifications/notification.h"
#include "main/notifications/notificationcontroller.h"
#include "main/notifications/notificationdialog.h"
#include "main/notifications/simplenotificationwidget.h"
#include "oscompat/shellexecute.h"
#include "services/jobs.h"
#include "shellextensions.h"
#include "testenv.h"

namespace {

using guitest::pump_until;

class MessagesOnScreen : public ::testing::Test {
 protected:
  void SetUp() override { guitest::use_program_look(); }
  void TearDown() override { engineclock::testing::set_timer_divisor(1); }
};

TEST_F(MessagesOnScreen, EachTypeWithItsDetailsOpen) {
  const struct {
    int type;
    int buttons;
    const char* name;
  } types[] = {{MessageDialog::Info, MessageDialog::Ok, "MessageInfo"},
               {MessageDialog::Alert, MessageDialog::Cancel | MessageDialog::Continue, "MessageAlert"},
               {MessageDialog::Error, MessageDialog::Ok | MessageDialog::Cancel, "MessageError"}};
  for (const std::string& code : guitest::languages()) {
    guitest::use_language(code);
    for (const auto& t : types) {
      SCOPED_TRACE(code + " " + t.name);
      // A text of the program's, in the language shown.
      QPointer<MessageDialog> dialog = new MessageDialog(
          t.type, t.buttons,
          translate_key(QStringLiteral("WARNING_FOLDER_MOVES_FORBIDDEN_BY_SERVER"))
              .replace(QLatin1String("%1"), QStringLiteral("/home/ada/Sync/Projects")));
      dialog->setDetails(QStringLiteral("/home/ada/Sync/Projects\n/home/ada/Sync/Archives 2023"));
      dialog->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data(), 20000));
      dialog->findChild<QPushButton*>(QStringLiteral("detailBtn"))->click();
      EXPECT_EQ(guitest::bare_keys_shown(dialog), QStringList());
      EXPECT_EQ(guitest::other_language_texts_shown(dialog), QStringList());
      EXPECT_FALSE(guitest::screenshot(dialog, QLatin1String(t.name)).isNull());
      delete dialog;
    }
  }
}

MessageDialog* shownMessage() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<MessageDialog*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// The offer is made from the initialisation thread; the helper installer (a stand-in) says an
// update waits and completes it.
TEST_F(MessagesOnScreen, TheExtensionUpdateOfferCompletesTheUpdateOnlyWhenAccepted) {
  ProgramDialogs dialogs;
  const std::string bin = testenv::make_temp_dir("inst") + "/Bin";
  QDir().mkpath(QString::fromStdString(bin));
  const std::string helper = bin + "/QueltHelperInstaller";
  ASSERT_TRUE(QFile::copy(QStringLiteral(QUELT_STANDIN_PATH), QString::fromStdString(helper)));
  ASSERT_EQ(::chmod(helper.c_str(), 0700), 0);
  ASSERT_TRUE(testenv::write_file(helper + ".script", "check_update 12\nfinalize_install 10\n"));
  shellextensions::testing::set_program_folder(bin);
  const auto helperWords = [&] {
    std::vector<std::string> out;
    for (const auto& r : oscompat::recorded_execs())
      if (r.file == helper) out.push_back(r.args.empty() ? std::string() : r.args.front());
    return out;
  };

  for (const char* button : {"cancelBtn", "okBtn"}) {
    SCOPED_TRACE(button);
    oscompat::clear_recorded_execs();
    guitest::use_language(std::string(button) == "okBtn" ? "fr" : "en");
    std::thread([&] { offerShellExtensionUpdate(dialogs); }).join();
    ASSERT_TRUE(pump_until([] { return shownMessage() != nullptr; }, 20000));
    QPointer<MessageDialog> dialog = shownMessage();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.data(), 20000));
    EXPECT_EQ(guitest::bare_keys_shown(dialog), QStringList());
    EXPECT_FALSE(guitest::screenshot(dialog, QStringLiteral("ExtensionUpdateOffer")).isNull());
    dialog->findChild<QPushButton*>(QLatin1String(button))->click();
    ASSERT_TRUE(pump_until([&] { return dialog.isNull(); }, 20000)) << "the question goes once answered";
    // The update runs in a job of the application's pool, off the GUI thread.
    if (std::string(button) == "okBtn") {
      EXPECT_TRUE(pump_until([&] {
        return appjobs::running() == 0 && helperWords() == std::vector<std::string>{"check_update", "finalize_install"};
      }));
    } else {
      ASSERT_TRUE(pump_until([] { return appjobs::running() == 0; }));
      EXPECT_TRUE(helperWords().empty());
    }
  }
  shellextensions::testing::set_program_folder("");
}

NotificationDialog* notices() {
  NotificationController* c = Notification::instance()->notificationController();
  return c ? c->dialog() : nullptr;
}

QString shownTitle() {
  NotificationDialog* w = notices();
  auto* item = w ? qobject_cast<SimpleNotificationWidget*>(w->current()) : nullptr;
  return item && w->isVisible() ? item->titleText() : QString();
}

// The screen where the notification window stands (a tool-tip window: grabbed from the root).
bool shoot(const QString& name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect at = notices()->frameGeometry();
  const QImage image = screen->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
  const QString path = guitest::screenshot_path(name);
  QDir().mkpath(QFileInfo(path).absolutePath());
  return !image.isNull() && image.save(path, "PNG");
}

// The window grown to its notice's full height, in the screen's bottom-right corner.
bool settled() {
  NotificationDialog* w = notices();
  return w && w->isVisible() && w->current() && w->current()->pos() == QPoint(0, 0) &&
         w->height() == w->current()->height();
}

// Posts two notices as the engine does, in the language's words, and follows the window: its
// corner, one notice, then the next slid in over it, and the collapse after the last.
void showTwoNotices(const std::string& code, const QString& first, const QString& firstText, const QString& second,
                    const QString& secondText) {
  // Each notice its full 5 s: time enough for a screenshot on a loaded machine.
  guitest::use_language(code);
  Notification::post(first, firstText);
  Notification::post(second, secondText);
  ASSERT_TRUE(pump_until([&] { return shownTitle() == first && settled(); }));
  ASSERT_FALSE(notices()->usesDesktopService());
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(notices()->frameGeometry().right(), area.right() - 10);
  EXPECT_EQ(notices()->frameGeometry().bottom(), area.bottom() - 10);
  EXPECT_EQ(guitest::bare_keys_shown(notices()), QStringList());
  EXPECT_TRUE(shoot(QStringLiteral("NotificationOne")));
  ASSERT_TRUE(pump_until([&] { return shownTitle() == second && settled(); }));
  EXPECT_EQ(notices()->frameGeometry().bottom(), area.bottom() - 10) << "the bottom edge stays";
  EXPECT_TRUE(shoot(QStringLiteral("NotificationSeveral")));
  EXPECT_TRUE(pump_until([] { return !notices()->isVisible(); }));
}

TEST_F(MessagesOnScreen, TheOwnNotificationWindowWithOneAndWithSeveralNotices) {
  showTwoNotices("en", QStringLiteral("Initialisation"), QStringLiteral("Initialisation complete"),
                 QStringLiteral("Synchronisation"),
                 QStringLiteral("3 files were synchronised in /home/ada/Sync/Projects/Quarterly reports"));
}

TEST_F(MessagesOnScreen, TheOwnNotificationWindowInFrench) {
  showTwoNotices("fr", QStringLiteral("Initialisation"), QStringLiteral("Initialisation terminée"),
                 QStringLiteral("Synchronisation"),
                 QStringLiteral("3 fichiers synchronisés dans /home/ada/Sync/Projets/Rapports trimestriels"));
}

}  // namespace
