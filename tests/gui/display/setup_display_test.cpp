// The root folder page, the sync priority dialog and the folder tree page on a real display,
// in every language: screenshots for a reader and the check that no text is a bare key.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QToolButton>

#include "../setup/setupfixture.h"
#include "guitestsupport.h"
#include "api/oauth.h"
#include "setup/changepasswordmodal.h"
#include "setup/platformcontroller.h"
#include "setup/platformwidget.h"
#include "setup/rootfoldercontroller.h"
#include "setup/setupcontroller.h"
#include "setup/setupwidget.h"
#include "store/configurationmanager.h"
#include "widgets/corvanemessagebox.h"
#include "runtime/translations.h"
#include "setup/syncprioritydialog.h"
#include "testenv.h"

namespace {

// The dialog that shows a controller's page; the controller goes with it.
template <class Controller>
QDialog* shownWith(Controller* controller) {
  controller->showDialog();
  QDialog* dialog = controller->getDialog();
  // deleteLater and not delete, because destroyed is emitted from inside the dialog's destructor;
  // the controller is freed once control is back in the event loop.
  QObject::connect(dialog, &QObject::destroyed, controller, &QObject::deleteLater);
  return dialog;
}

// Each test hands check_window_in_every_language a function that builds one window and returns it.
// It serves several languages, so it must make a new window on every call, on the heap, since the
// window outlives the call.
class SetupOnScreen : public selection_fixture {
 protected:
  void SetUp() override {
    selection_fixture::SetUp();
    guitest::use_program_look();
    guitest::use_language("en");
  }
};

TEST_F(SetupOnScreen, TheRootFolderPage) {
  guitest::check_window_in_every_language(QStringLiteral("RootFolderPage"), [](const std::string&) -> QWidget* {
    return shownWith(new RootFolderController());
  });
}

TEST_F(SetupOnScreen, TheSyncPriorityDialog) {
  guitest::check_window_in_every_language(QStringLiteral("SyncPriorityDialog"), [](const std::string&) -> QWidget* {
    // With WA_DeleteOnClose the dialog frees itself when closed; it has no parent to do so.
    auto* dialog = new SyncPriorityDialog(nullptr, Qt::WA_DeleteOnClose);
    dialog->show(QDir::home().absoluteFilePath(QStringLiteral("Quelt")));
    EXPECT_EQ(dialog->size(), QSize(514, 480)) << "the form's size, in every language";
    return dialog;
  });
}

TEST_F(SetupOnScreen, TheFolderTreeWhileTheTopIsNotListed) {
  fakeplatform::fault refused;
  refused.path = "/api/folders";
  refused.status = 403;
  refused.times = -1;
  // The fault is added once, ahead of the windows of all languages, so it must outlast a single
  // refused listing.
  server->add_fault(refused);
  guitest::check_window_in_every_language(QStringLiteral("FolderTreeLoading"), [this](const std::string&) -> QWidget* {
    // Taken before the controller exists, so that requests made for an earlier language do not
    // satisfy the wait below. With 2 listings so far, the wait ends at the third.
    const std::size_t asked = listings().size();
    auto* controller = new FolderSelectionController(nullptr);
    QDialog* dialog = shownWith(controller);
    EXPECT_TRUE(guitest::pump_until([&] { return listings().size() > asked; }));
    // Checked only after the request has reached the server, so the loading text is seen with a
    // listing really asked for and not merely before the page got to work.
    EXPECT_EQ(controller->page()->rootRow()->shownText(), translate_key(QStringLiteral("CV_GUI_WIZARD_LOADING")));
    return dialog;
  });
}

TEST_F(SetupOnScreen, TheFolderTreeListed) {
  guitest::check_window_in_every_language(QStringLiteral("FolderTree"), [this](const std::string&) -> QWidget* {
    auto* controller = new FolderSelectionController(nullptr);
    QDialog* dialog = shownWith(controller);
    TreeSelectionWidget* page = controller->page();
    // Goes from the platform's folder id to the tree's item id and from there to the row widget.
    // itemOf gives 0 for a folder not yet known, which is why the waits test it before asking for
    // a row.
    auto row = [&](std::int64_t id) { return page->row(controller->itemOf(id)); };
    EXPECT_TRUE(guitest::pump_until([&] { return controller->itemOf(team) != 0 && row(team); }));
    // One folder open with a choice inside it.
    row(own)->expandButton()->click();
    // The row of alpha appears only some time after own is expanded, so it is awaited before its
    // check box is touched.
    EXPECT_TRUE(guitest::pump_until([&] { return controller->itemOf(alpha) != 0 && row(alpha); }));
    row(alpha)->checkBox()->click();
    row(team)->checkBox()->click();
    guitest::pump();
    // The box of own was never clicked; its partial state comes up from the choice of alpha inside
    // it.
    EXPECT_EQ(row(own)->checkState(), Qt::PartiallyChecked);
    return dialog;
  });
}

TEST_F(SetupOnScreen, TheSaveError) {
  guitest::check_window_in_every_language(QStringLiteral("SetupSaveError"), [this](const std::string&) -> QWidget* {
    auto* controller = new FolderSelectionController(nullptr);
    QDialog* dialog = shownWith(controller);
    // save works on the chosen folders, so the tree has to exist first.
    EXPECT_TRUE(guitest::pump_until([&] { return controller->tree() != nullptr; }));
    // A root that cannot be made: a file stands where its parent should be.
    const std::string base = testenv::make_temp_dir("blocked");
    // A path that leads through a regular file cannot be created whatever the user's rights, so
    // the save fails even when the tests run as root.
    EXPECT_TRUE(testenv::write_file(base + "/file", "x"));
    controller->save(QString::fromStdString(base + "/file/Quelt"), syncdirection::merge);
    QWidget* shown = shownMessage();
    // EXPECT and not ASSERT: the fatal macros return without a value, which a function returning a
    // widget does not allow. A missing message therefore goes on to return null.
    EXPECT_NE(shown, nullptr);
    // The error goes with the page it was shown on.
    if (shown) QObject::connect(shown, &QObject::destroyed, dialog, &QObject::deleteLater);
    // The message is the window to be pictured. Its destruction deletes the page's dialog, and
    // that in turn the controller through shownWith.
    return shown;
  });
}

TEST_F(SetupOnScreen, ThePlatformPageAndItsErrorLine) {
  for (bool withError : {false, true}) {
    guitest::check_window_in_every_language(
        withError ? QStringLiteral("PlatformPageError") : QStringLiteral("PlatformPage"),
        [withError](const std::string&) -> QWidget* {
          auto* controller = new PlatformController();
          QDialog* dialog = shownWith(controller);
          if (withError) {
            controller->page()->addressInput()->setText(QStringLiteral("files.example.com"));
            // Raising the signal by hand brings up the error line without a connection attempt, so
            // the picture does not depend on the network or on how a name lookup fails.
            emit controller->errorRaised(PlatformController::resultText(OAuth::AddressNotFound));
          }
          return dialog;
        });
  }
}

TEST_F(SetupOnScreen, TheSetupWindowOnTheRootPageAfterTheLogin) {
  guitest::check_window_in_every_language(QStringLiteral("SetupRootPage"), [](const std::string&) -> QWidget* {
    auto* setup = new SetupController();
    QDialog* dialog = shownWith(setup);
    // The page is turned by a direct call, so no login takes place for this picture.
    setup->page()->goToNextPage();
    return dialog;
  });
}

TEST_F(SetupOnScreen, AMessageBox) {
  guitest::check_window_in_every_language(QStringLiteral("MessageBox"), [](const std::string&) -> QWidget* {
    QString text = translate_key(QStringLiteral("CV_GUI_RESET_CONFIG_MSG")).toHtmlEscaped();
    // Line breaks are put in after the escaping; the other way round each <br> would become
    // &lt;br&gt; and show as text.
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    auto* box = new CorvaneMessageBox(get_message("CV_GUI_WARNING_TITLE"), text.toStdString(), false, nullptr, 500, 0);
    box->show();
    return box;
  });
}

TEST_F(SetupOnScreen, ThePasswordDialog) {
  // Stored once, before the first dialog is built, since the dialogs of all languages are handed
  // the same shared configurationmanager.
  configurationmanager::getInstance()->setConnectionSettings("files.example.com", 443, true, "1", "ada", "", "",
                                                             false, "", proxysettings(), false, true);
  guitest::check_window_in_every_language(QStringLiteral("PasswordDialog"), [](const std::string&) -> QWidget* {
    auto* dialog = new ChangePasswordModal(configurationmanager::getInstance());
    dialog->show();
    return dialog;
  });
}

}  // namespace
