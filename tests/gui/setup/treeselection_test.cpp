// The folder tree page on its own: the check rules of the rows, opening rows, and the
// populate bracket. Rows are announced as the controller would.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>

#include <map>
#include <vector>

#include "guitestsupport.h"
#include "setup/treeselectionwidget.h"

namespace {

class TreeSelectionPage : public ::testing::Test {
 protected:
  void SetUp() override {
    guitest::use_language("en");
    page = std::make_unique<TreeSelectionWidget>();
  }
  // Root 0 ("Select all") with 1 (holding 3 and 4) and 2.
  void announceTree() {
    page->setRoot(0, QStringLiteral("Select all"), false);
    page->setItem(0, 1, QStringLiteral("Documents"));
    page->setItem(0, 2, QStringLiteral("Photos"));
    page->setItem(1, 3, QStringLiteral("Bills"));
    page->setItem(1, 4, QStringLiteral("Letters"));
  }
  ItemSelectionWidget* row(ItemId item) { return page->row(item); }
  std::vector<int> states() {
    std::vector<int> out;
    for (ItemId i = 0; i <= 4; ++i) out.push_back(row(i)->checkState());
    return out;
  }

  std::unique_ptr<TreeSelectionWidget> page;
};

TEST_F(TreeSelectionPage, TheRootRowLoadsUntilItIsSet) {
  ItemSelectionWidget* root = page->rootRow();
  EXPECT_EQ(root->shownText(), QStringLiteral("loading..."));
  EXPECT_FALSE(root->isCheckBoxVisible());
  auto* select = page->findChild<QPushButton*>(QStringLiteral("selectBtn"));
  EXPECT_FALSE(select->isEnabled());

  page->setRoot(0, QStringLiteral("Select all"), false);
  EXPECT_EQ(root->shownText(), QStringLiteral("Select all"));
  EXPECT_TRUE(root->isCheckBoxVisible());
  EXPECT_FALSE(select->isEnabled()) << "only the controller enables Synchronize";
  page->enableValidationButton(true);
  EXPECT_TRUE(select->isEnabled());

  // A root shown without its header is open at once.
  TreeSelectionWidget headerless;
  headerless.setRoot(0, QStringLiteral("Select all"), true);
  EXPECT_FALSE(headerless.rootRow()->isCheckBoxVisible());
  EXPECT_TRUE(headerless.rootRow()->nameButton()->isHidden());
  EXPECT_TRUE(headerless.rootRow()->isExpanded());
}

TEST_F(TreeSelectionPage, CheckStatesTravelDownAndUp) {
  announceTree();
  QSignalSpy heard(page.get(), &TreeSelectionWidget::itemStateChanged);
  constexpr int U = Qt::Unchecked, P = Qt::PartiallyChecked, C = Qt::Checked;
  struct step {
    ItemId click;
    std::vector<int> expected;  // rows 0 to 4
    const char* what;
  };
  const step steps[] = {
      {3, {P, P, U, C, U}, "a checked row makes each row above it partial"},
      {4, {P, P, U, C, C}, "all children checked still leave the parent partial"},
      {3, {P, P, U, U, C}, "one child left checked keeps the parent partial"},
      {4, {U, U, U, U, U}, "unchecking the last checked child unchecks the parent"},
      {0, {C, C, C, C, C}, "a checked row checks every row below it"},
      {1, {P, U, C, U, U}, "unchecking a row unchecks its rows and makes its parent partial"},
      {0, {C, C, C, C, C}, "a click on a partial box checks it"},
      {0, {U, U, U, U, U}, "a further click unchecks it"},
  };
  for (const step& s : steps) {
    heard.clear();
    const std::vector<int> before = states();
    row(s.click)->checkBox()->click();
    EXPECT_EQ(states(), s.expected) << s.what;
    // Every change, also those the rows made themselves, reaches the controller.
    std::map<ItemId, int> last;
    for (const QList<QVariant>& signal : heard) last[signal[0].value<ItemId>()] = signal[1].toInt();
    for (ItemId i = 0; i <= 4; ++i)
      if (before[i] != s.expected[i]) {
        EXPECT_EQ(last[i], s.expected[i]) << s.what << ", row " << i;
      }
  }
}

TEST_F(TreeSelectionPage, ARowAnnouncedUnderACheckedRowStartsChecked) {
  announceTree();
  row(1)->checkBox()->click();
  QSignalSpy heard(page.get(), &TreeSelectionWidget::itemStateChanged);
  page->setItem(1, 5, QStringLiteral("Receipts"));
  ASSERT_NE(row(5), nullptr);
  EXPECT_EQ(row(5)->checkState(), Qt::Checked);
  ASSERT_EQ(heard.count(), 1);
  EXPECT_EQ(heard[0][0].value<ItemId>(), 5u);
  EXPECT_EQ(heard[0][1].toInt(), int(Qt::Checked));
  // Under an unchecked row a new row starts unchecked; a known item only changes its name.
  page->setItem(2, 6, QStringLiteral("Holidays"));
  EXPECT_EQ(row(6)->checkState(), Qt::Unchecked);
  page->setItem(2, 6, QStringLiteral("Trips"));
  EXPECT_EQ(row(6)->name(), QStringLiteral("Trips"));
  EXPECT_EQ(row(2)->childRows().size(), 1);
  // Neither item nor parent known: nothing.
  page->setItem(99, 98, QStringLiteral("Nowhere"));
  EXPECT_EQ(row(98), nullptr);
}

TEST_F(TreeSelectionPage, OpeningARowAsksOnceForItsChildren) {
  announceTree();
  QSignalSpy asked(page.get(), &TreeSelectionWidget::itemRequested);
  page->setItemExpandable(2, true);
  ItemSelectionWidget* photos = row(2);
  ASSERT_TRUE(photos->expandButton()->isEnabled());
  photos->nameButton()->click();  // the name opens the row as the arrow does
  EXPECT_EQ(photos->shownText(), QStringLiteral("Photos - loading..."));
  EXPECT_TRUE(photos->isLoading());
  ASSERT_EQ(asked.count(), 1);
  EXPECT_EQ(asked[0][0].value<ItemId>(), 2u);
  // Closed and opened again while loading: no second request.
  photos->expandButton()->click();
  photos->expandButton()->click();
  EXPECT_EQ(asked.count(), 1);

  page->setItem(2, 7, QStringLiteral("R&D"));
  EXPECT_EQ(photos->shownText(), QStringLiteral("Photos"));
  EXPECT_FALSE(photos->isLoading());
  EXPECT_EQ(row(7)->shownText(), QStringLiteral("R&D")) << "a name is plain text";
  photos->expandButton()->click();
  EXPECT_FALSE(photos->isExpanded());
  photos->expandButton()->click();
  EXPECT_TRUE(photos->isExpanded());
  EXPECT_EQ(asked.count(), 1) << "a loaded row asks nothing";

  // An empty answer disables the arrow and restores the name.
  page->setItemExpandable(7, true);
  row(7)->expandButton()->click();
  EXPECT_EQ(asked.count(), 2);
  page->setItemExpandable(7, false);
  EXPECT_FALSE(row(7)->expandButton()->isEnabled());
  EXPECT_EQ(row(7)->shownText(), QStringLiteral("R&D"));
  EXPECT_FALSE(row(7)->isLoading());
  // Announced with subfolders again later, it asks again when opened.
  page->setItemExpandable(7, true);
  row(7)->expandButton()->click();
  row(7)->expandButton()->click();
  EXPECT_EQ(asked.count(), 3);
  page->setItemExpandable(7, false);

  // A failed request closes the row, which asks again when opened again.
  page->setItemExpandable(4, true);
  row(4)->expandButton()->click();
  EXPECT_EQ(asked.count(), 4);
  page->setItemLoadFailed(4);
  EXPECT_EQ(row(4)->shownText(), QStringLiteral("Letters"));
  EXPECT_FALSE(row(4)->isExpanded());
  EXPECT_TRUE(row(4)->expandButton()->isEnabled());
  row(4)->expandButton()->click();
  EXPECT_EQ(asked.count(), 5);
  EXPECT_TRUE(row(4)->isLoading());
}

TEST_F(TreeSelectionPage, ARowWithoutCheckBoxStillOpensAndItsChildrenCheck) {
  announceTree();
  page->setItemCheckable(1, false);
  EXPECT_FALSE(row(1)->isCheckBoxVisible());
  page->expandItem(1);
  EXPECT_TRUE(row(1)->isExpanded());
  row(3)->checkBox()->click();
  EXPECT_EQ(row(3)->checkState(), Qt::Checked);
  EXPECT_EQ(row(0)->checkState(), Qt::PartiallyChecked);
  // Items without rows are ignored.
  page->expandItem(42);
  page->checkItem(42);
  page->setItemCheckable(42, true);
}

TEST_F(TreeSelectionPage, OnlyTheOutermostPopulateBracketSwitchesPainting) {
  auto* area = page->findChild<QScrollArea*>(QStringLiteral("scrollArea"));
  page->beginPopulate();
  page->beginPopulate();
  EXPECT_FALSE(area->updatesEnabled());
  EXPECT_FALSE(page->rootRow()->layout()->isEnabled());
  page->endPopulate();
  EXPECT_FALSE(area->updatesEnabled());
  page->endPopulate();
  EXPECT_TRUE(area->updatesEnabled());
  EXPECT_TRUE(page->rootRow()->layout()->isEnabled());
  page->endPopulate();  // an end without a beginning changes nothing
  EXPECT_EQ(page->populateDepth(), 0);
  EXPECT_TRUE(area->updatesEnabled());
}

}  // namespace
