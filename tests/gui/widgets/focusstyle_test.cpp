// The focus catcher of the dialogs and the style that leaves drawing to the style sheet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

#include "guitestsupport.h"
#include "widgets/fakestyle.h"
#include "widgets/focusresetter.h"

namespace {

using guitest::pump_until;

// A dialog as the program's forms build it: two fields and a focus catcher that takes the
// focus each time the dialog is shown.
class FormDialog : public QDialog {
 public:
  FormDialog() {
    auto* layout = new QVBoxLayout(this);
    first = new QLineEdit(this);
    first->setPlaceholderText(QStringLiteral("Address"));
    second = new QLineEdit(this);
    layout->addWidget(first);
    layout->addWidget(second);
    resetter = new FocusResetter(this);
    resetter->setGeometry(0, 0, 0, 0);
  }
  QLineEdit* first;
  QLineEdit* second;
  FocusResetter* resetter;

 protected:
  void showEvent(QShowEvent* event) override {
    QDialog::showEvent(event);
    giveFocus(resetter);
  }
};

bool aFieldHasFocus(const FormDialog& d) { return d.first->hasFocus() || d.second->hasFocus(); }

// Shown and made the active window (the offscreen platform activates a window shown again only
// when asked).
bool showActive(FormDialog& d) {
  d.show();
  return pump_until([&] {
    if (!d.isActiveWindow()) QApplication::setActiveWindow(&d);
    return d.isActiveWindow();
  });
}

TEST(FocusResetter, ADialogOpensWithoutAFocusedFieldAndTabNeverComesBackToTheCatcher) {
  FormDialog dialog;
  ASSERT_TRUE(showActive(dialog));
  ASSERT_TRUE(pump_until([&] { return dialog.resetter->hasFocus(); }));
  EXPECT_FALSE(aFieldHasFocus(dialog)) << "no caret in any field";

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(dialog.first->hasFocus());
  EXPECT_EQ(dialog.resetter->focusPolicy(), Qt::NoFocus);
  // Rounds of Tab go between the fields only.
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(aFieldHasFocus(dialog)) << "press " << i;
  }

  // Shown again, the dialog gives the catcher the focus back.
  dialog.hide();
  ASSERT_TRUE(showActive(dialog));
  ASSERT_TRUE(pump_until([&] { return dialog.resetter->hasFocus(); }));
  EXPECT_FALSE(aFieldHasFocus(dialog));
}

// The border of an edit drawn by the platform style, and by the fake style.
TEST(FakeStyle, ALineEditIsDrawnWithoutFrameButWithItsTextAndSelection) {
  const auto render = [](bool fake) {
    auto edit = std::make_unique<QLineEdit>(QStringLiteral("Hello world"));
    std::unique_ptr<FakeStyle> style;
    if (fake) {
      style = std::make_unique<FakeStyle>();
      edit->setStyle(style.get());
    }
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: white; color: black; selection-background-color: #00FF00; }"));
    edit->resize(160, 30);
    edit->selectAll();
    edit->setSelection(0, 5);
    QImage image(edit->size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    edit->render(&image);
    return image;
  };
  const QImage platform = render(false);
  const QImage fake = render(true);
  const auto borderInk = [](const QImage& image) {
    int ink = 0;
    for (int x = 0; x < image.width(); ++x)
      for (int y : {0, image.height() - 1}) ink += guitest::rgb_at(image, x, y) != 0xFFFFFFu;
    return ink;
  };
  ASSERT_GT(borderInk(platform), 0) << "the platform style frames the edit";
  EXPECT_EQ(borderInk(fake), 0) << "no frame";
  EXPECT_TRUE(guitest::region_has_colour(fake, fake.rect(), 0x00FF00u)) << "the selection is drawn";
  bool text = false;
  for (int y = 0; y < fake.height(); ++y)
    for (int x = 0; x < fake.width(); ++x) text = text || qGray(fake.pixel(x, y)) < 80;
  EXPECT_TRUE(text) << "the text is drawn";
}

}  // namespace
