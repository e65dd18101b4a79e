/*
 * Checks which dialog WidgetController gives for a page and how that dialog's outcome comes back
 * as the controller's signals. A plain page is wrapped in a fixed-size dialog that becomes its
 * parent, a page that is or sits in a dialog uses that one, and a page already destroyed leads to
 * a new empty fallback on each call. The last test covers CustomWidget, which turns its show, hide
 * and close events into signals.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include "guitestsupport.h"
#include "widgets/customwidget.h"
#include "widgets/stylesheetdialog.h"
#include "widgets/widgetcontroller.h"

namespace {

using guitest::pump_until;

// A page as the newer windows have them: a label and two buttons.
CustomWidget* makePage() {
  auto* page = new CustomWidget();
  page->setObjectName(QStringLiteral("page"));
  auto* box = new QVBoxLayout(page);
  box->addWidget(new QLabel(QStringLiteral("Page"), page));
  auto* ok = new QPushButton(QStringLiteral("OK"), page);
  ok->setObjectName(QStringLiteral("ok"));
  box->addWidget(ok);
  box->addWidget(new QPushButton(QStringLiteral("Cancel"), page));
  return page;
}

TEST(WidgetController, GetDialogBuildsOneFixedStyledDialogAroundThePage) {
  CustomWidget* page = makePage();
  WidgetController controller(page);
  QSignalSpy accepted(&controller, &WidgetController::accepted);
  QSignalSpy rejected(&controller, &WidgetController::rejected);
  // A guarded pointer, because the dialog deletes itself on close and a plain one would dangle.
  QPointer<QDialog> dialog = controller.getDialog();
  ASSERT_TRUE(dialog);
  // Repeated calls must neither build a second dialog nor connect its signals again; the single
  // accepted signal at the end proves the latter.
  EXPECT_EQ(controller.getDialog(), dialog.data());
  EXPECT_EQ(controller.getDialog(), dialog.data());
  EXPECT_NE(qobject_cast<StyleSheetDialog*>(dialog.data()), nullptr);
  EXPECT_EQ(page->parentWidget(), dialog.data());
  EXPECT_EQ(dialog->layout()->contentsMargins(), QMargins());
  EXPECT_EQ(dialog->layout()->spacing(), 0);
  EXPECT_FALSE(dialog->windowIcon().isNull());
  EXPECT_TRUE(dialog->testAttribute(Qt::WA_DeleteOnClose));
  EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
  EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint));
  // Equal minimum and maximum sizes are what keeps the user from resizing it.
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
  EXPECT_EQ(dialog->size(), dialog->minimumSize());

  dialog->accept();
  EXPECT_EQ(accepted.count(), 1) << "three getDialog calls, one connection";
  EXPECT_EQ(rejected.count(), 0);
}

TEST(WidgetController, AClosedDialogTakesThePageAlongAndLeavesTheFallback) {
  CustomWidget* page = makePage();
  WidgetController controller(page);
  QSignalSpy destroyed(&controller, &WidgetController::widgetDestroyed);
  QSignalSpy rejected(&controller, &WidgetController::rejected);
  controller.showDialog();
  QPointer<QDialog> dialog = controller.getDialog();
  ASSERT_TRUE(pump_until([&] { return dialog->isVisible(); }));
  // Showing the dialog takes the focus policy from its buttons, so neither OK nor Cancel can get
  // the keyboard focus.
  for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);

  // Rejecting closes the dialog, which is then deleted with the page as its child. The deletion is
  // deferred, so the signals are counted only after the pointer has turned null.
  dialog->reject();
  ASSERT_TRUE(pump_until([&] { return dialog.isNull(); })) << "deleted on close";
  EXPECT_EQ(destroyed.count(), 1);
  EXPECT_EQ(rejected.count(), 1);
  EXPECT_EQ(controller.widget(), nullptr);

  testing::internal::CaptureStdout();
  QPointer<QDialog> fallback = controller.getDialog();
  // The second call has to warn again, which is why the captured text holds the same line twice.
  QPointer<QDialog> another = controller.getDialog();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WidgetController::getDialog() - Warning: _widget is null, creating fallback dialog\n"
            "WidgetController::getDialog() - Warning: _widget is null, creating fallback dialog\n");
  ASSERT_TRUE(fallback && another);
  EXPECT_NE(fallback.data(), another.data()) << "a fallback is not remembered";
  EXPECT_TRUE(fallback->findChildren<QWidget*>().isEmpty());
  EXPECT_EQ(fallback->minimumSize(), fallback->maximumSize());
  QSignalSpy accepted(&controller, &WidgetController::accepted);
  fallback->accept();
  EXPECT_EQ(accepted.count(), 1);
  // This one is never closed and the controller does not keep it, so the test deletes it.
  delete another;
  pump_until([&] { return fallback.isNull(); });
}

TEST(WidgetController, APageThatIsADialogIsItsOwnDialog) {
  auto* own = new QDialog();
  own->setAttribute(Qt::WA_DeleteOnClose);
  WidgetController controller(own);
  QSignalSpy accepted(&controller, &WidgetController::accepted);
  EXPECT_EQ(controller.getDialog(), own);
  // Asking twice must still leave one connection, as the count of 1 after accept() shows.
  EXPECT_EQ(controller.getDialog(), own);
  own->accept();
  EXPECT_EQ(accepted.count(), 1);

  // A page already inside a dialog gives that dialog.
  QDialog outer;
  auto* inner = new QLabel(&outer);
  WidgetController nested(inner);
  EXPECT_EQ(nested.getDialog(), &outer);
}

TEST(CustomWidget, ShowHideAndCloseBecomeSignals) {
  CustomWidget widget;
  QSignalSpy displayed(&widget, &CustomWidget::displayed);
  QSignalSpy hidden(&widget, &CustomWidget::hidden);
  QSignalSpy closed(&widget, &CustomWidget::closed);
  widget.show();
  EXPECT_EQ(displayed.count(), 1);
  widget.hide();
  EXPECT_EQ(hidden.count(), 1);
  widget.show();
  EXPECT_TRUE(widget.close()) << "a close is accepted";
  EXPECT_EQ(closed.count(), 1);
  // Closing a visible widget also hides it, so hide() and close() make two hidden signals but only
  // one closed.
  EXPECT_EQ(hidden.count(), 2);
  EXPECT_EQ(displayed.count(), 2);
}

}  // namespace
