#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

#include "guitestsupport.h"
#include "widgets/customwidget.h"
#include "widgets/guihelpers.h"
#include "widgets/stylesheetdialog.h"
#include "widgets/widgetcontroller.h"
#include "widgets/windowfocuslistener.h"

namespace {

using guitest::pump_until;

// Every window here has the program's look.
class OnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_program_look();
    guitest::use_language("en");
  }
};

using DisplayBench = OnScreen;
TEST_F(DisplayBench, TheTrayHostMakesTheSystemTrayAvailable) {
  EXPECT_TRUE(pump_until([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

// Another X client that takes the keyboard focus as it starts; gone with the object.
class OtherClient {
 public:
  OtherClient() {
    process.start(QStringLiteral(QUELT_FOCUS_CHILD), QStringList());
  }
  ~OtherClient() {
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished();
  }
  // Waits until its window holds the focus.
  bool active() {
    return pump_until([&] {
      output += process.readAllStandardOutput();
      return output.contains("active");
    });
  }

 private:
  QProcess process;
  QByteArray output;
};

// Gives the window the focus back. Without a window manager the X server takes the request
// only with a time after the last focus change, which Qt learns from the event its first
// request brings back: ask until the window is active.
bool activate(QWidget* window) {
  return pump_until([&] {
    if (!window->isActiveWindow()) window->activateWindow();
    return window->isActiveWindow();
  });
}

// A window holding the keyboard focus in a line edit, as the program's dialogs do.
QWidget* shownWindow(const QString& title, int x) {
  auto* w = new QLineEdit(title);
  w->setWindowTitle(title);
  w->resize(220, 80);
  w->move(x, 60);
  w->show();
  w->setFocus();
  w->activateWindow();
  return w;
}

using WindowFocusListenerOnScreen = OnScreen;
TEST_F(WindowFocusListenerOnScreen, FocusGoingToAnotherClientIsReportedUnlessTheListenerIsStopped) {
  std::unique_ptr<QWidget> first(shownWindow(QStringLiteral("first"), 40));
  ASSERT_TRUE(QTest::qWaitForWindowActive(first.get(), 20000));
  windowfocuslistener::start();
  QSignalSpy lost(windowfocuslistener::instance(), &windowfocuslistener::focusLost);

  // From one window of the application to another: nothing.
  std::unique_ptr<QWidget> second(shownWindow(QStringLiteral("second"), 300));
  ASSERT_TRUE(QTest::qWaitForWindowActive(second.get(), 20000));
  EXPECT_EQ(lost.count(), 0);

  // To another client's window: one report for the one change.
  {
    OtherClient other;
    ASSERT_TRUE(other.active());
    ASSERT_TRUE(pump_until([] { return QApplication::activeWindow() == nullptr; }));
    ASSERT_TRUE(pump_until([&] { return lost.count() > 0; }));
    EXPECT_EQ(lost.count(), 1);
  }

  // While stopped (a modal dialog is open), the same change goes unreported.
  ASSERT_TRUE(activate(first.get()));
  windowfocuslistener::stop();
  {
    OtherClient other;
    ASSERT_TRUE(other.active());
    ASSERT_TRUE(pump_until([] { return QApplication::activeWindow() == nullptr; }));
    EXPECT_EQ(lost.count(), 1);
  }
  windowfocuslistener::start();
  windowfocuslistener::destroyInstance();
}

using StyleSheetDialogOnScreen = OnScreen;
TEST_F(StyleSheetDialogOnScreen, LosingTheActivationIsReported) {
  StyleSheetDialog dialog;
  dialog.resize(200, 100);
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 20000));
  QSignalSpy lost(&dialog, &StyleSheetDialog::focusLost);
  std::unique_ptr<QWidget> other(shownWindow(QStringLiteral("other"), 400));
  ASSERT_TRUE(QTest::qWaitForWindowActive(other.get(), 20000));
  EXPECT_TRUE(pump_until([&] { return lost.count() == 1; }));
}

// A page of fixed content for the tray pop-up.
CustomWidget* makeTrayPage() {
  auto* page = new CustomWidget();
  page->setObjectName(QStringLiteral("trayPage"));
  auto* box = new QVBoxLayout(page);
  auto* text = new QLabel(QStringLiteral("Pop-up beside the tray icon"), page);
  text->setProperty("class", QStringLiteral("Heading2"));
  box->addWidget(text);
  page->setFixedSize(240, 160);
  return page;
}

using TrayPopup = OnScreen;
TEST_F(TrayPopup, APointNearACornerKeepsThePopupInsideTheAvailableArea) {
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->availableGeometry();
  const QPoint corners[] = {area.bottomRight() - QPoint(2, 2), area.topLeft() + QPoint(1, 1),
                            QPoint(area.right() - 3, area.top() + 5), QPoint(area.left() + 5, area.bottom() - 3)};
  for (const QPoint& corner : corners) {
    SCOPED_TRACE(QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y()).toStdString());
    WidgetController controller(makeTrayPage());
    controller.showAtTrayIcon(corner);
    QPointer<QDialog> popup = controller.getDialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup.data(), 20000));
    EXPECT_EQ(popup->windowFlags() & ~Qt::WindowType_Mask,
              Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    EXPECT_EQ(popup->windowType(), Qt::Tool);
    EXPECT_TRUE(area.contains(popup->geometry())) << "popup at " << popup->geometry().x() << ","
                                                  << popup->geometry().y();
    if (corner == corners[0]) {
      EXPECT_FALSE(guitest::screenshot(popup.data(), QStringLiteral("TrayPopup")).isNull());
    }
    delete popup;
  }
}

TEST_F(TrayPopup, TheZeroPointLeavesItWhereItIsAndLosingTheFocusClosesIt) {
  WidgetController controller(makeTrayPage());
  QPointer<QDialog> popup = controller.getDialog();
  popup->move(123, 77);
  controller.showAtTrayIcon(QPoint(0, 0));
  ASSERT_TRUE(QTest::qWaitForWindowActive(popup.data(), 20000));
  EXPECT_EQ(popup->pos(), QPoint(123, 77));

  // Shown beside the tray, the pop-up closes (and goes) once another window takes the focus.
  std::unique_ptr<QWidget> other(shownWindow(QStringLiteral("other"), 500));
  ASSERT_TRUE(QTest::qWaitForWindowActive(other.get(), 20000));
  EXPECT_TRUE(pump_until([&] { return popup.isNull(); }));
  EXPECT_EQ(controller.widget(), nullptr);
}

using WindowRaising = OnScreen;
TEST_F(WindowRaising, BringingToFrontShowsAndActivatesWithoutStayingOnTop) {
  std::unique_ptr<QWidget> other(shownWindow(QStringLiteral("other"), 40));
  ASSERT_TRUE(QTest::qWaitForWindowActive(other.get(), 20000));
  QLineEdit window(QStringLiteral("brought to the front"));
  window.resize(240, 80);
  window.move(60, 60);
  bringWindowToFront(&window);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 20000));
  EXPECT_TRUE(window.isVisible());
  // Hidden again, it comes back the same way.
  window.hide();
  ASSERT_TRUE(activate(other.get()));
  bringWindowToFront(&window);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 20000));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
}

using PopupMenuOnScreen = OnScreen;
TEST_F(PopupMenuOnScreen, ItsTextsAreTranslatedInEveryLanguage) {
  guitest::check_window_in_every_language(QStringLiteral("CorvanePopupMenu"), [](const std::string&) -> QWidget* {
    auto* edit = new QLineEdit(QStringLiteral("some text"));
    edit->selectAll();
    QMenu* menu = makePopupMenu(edit);
    QObject::connect(menu, &QObject::destroyed, edit, &QObject::deleteLater);
    menu->popup(QPoint(100, 100));
    return menu;
  });
}

}  // namespace

namespace {

using ProgramImages = OnScreen;
TEST_F(ProgramImages, EveryDrawnImageDecodesAndIsShownInOneSheet) {
  // The images have no extension: Qt's SVG plugin tells them by their content.
  StyleSheetDialog sheet;
  auto* grid = new QGridLayout(&sheet);
  int count = 0;
  for (const char* folder : {":/icons", ":/Components"}) {
    QDirIterator it(QString::fromLatin1(folder));
    while (it.hasNext()) {
      const QString path = it.next();
      SCOPED_TRACE(path.toStdString());
      const QImage image(path);
      ASSERT_FALSE(image.isNull());
      EXPECT_TRUE(image.hasAlphaChannel()) << "drawn on a transparent ground";
      auto* shown = new QLabel(&sheet);
      shown->setPixmap(QIcon(path).pixmap(image.size() * (image.width() < 32 ? 3 : 1)));
      auto* name = new QLabel(path, &sheet);
      name->setProperty("class", QStringLiteral("Body2_light"));
      grid->addWidget(shown, count / 3, (count % 3) * 2);
      grid->addWidget(name, count / 3, (count % 3) * 2 + 1);
      ++count;
    }
  }
  EXPECT_GE(count, 13);
  sheet.show();
  EXPECT_FALSE(guitest::screenshot(&sheet, QStringLiteral("ProgramImages")).isNull());
}

}  // namespace
