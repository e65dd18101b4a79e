/*
 * Shows a folder tree whose rows are found by item number in one map, and leaves the listing of
 * folders to whoever receives its signals. Each showing requests the root; setRoot and setItem
 * then fill the tree, and requests and state changes from the rows are passed on as the page's own
 * signals. Large fills can be wrapped in beginPopulate and endPopulate to hold back layout and
 * painting.
 */
#include "setup/treeselectionwidget.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QVariant>

#include "runtime/translations.h"

TreeSelectionWidget::TreeSelectionWidget(QWidget* parent) : CustomWidget(parent) {
  registerSelectionTypes();
  setObjectName(QStringLiteral("TreeSelectionWidget"));
  resize(646, 556);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setStyleSheet(QString());
  setWindowTitle(QStringLiteral("Form"));

  auto* page = new QVBoxLayout(this);
  page->setObjectName(QStringLiteral("verticalLayout"));
  page->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("frame"));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  frame->setMinimumHeight(432);
  page->addWidget(frame);

  auto* column = new QVBoxLayout(frame);
  column->setObjectName(QStringLiteral("verticalLayout_2"));
  column->setSpacing(10);
  column->setContentsMargins(20, 10, 20, 0);
  title = new QLabel(translate_key(QStringLiteral("WIZZARD_FOLDERS_SELECT")), frame);
  title->setObjectName(QStringLiteral("title"));
  title->setProperty("class", QStringLiteral("Heading1"));
  title->setMinimumHeight(32);
  title->setMaximumHeight(32);
  column->addWidget(title);
  column->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed));

  scrollArea = new QScrollArea(frame);
  scrollArea->setObjectName(QStringLiteral("scrollArea"));
  scrollArea->setProperty("class", QStringLiteral("default-background"));
  scrollArea->setMinimumSize(600, 280);
  scrollArea->setWidgetResizable(true);
  column->addWidget(scrollArea);
  column->addItem(new QSpacerItem(20, 15, QSizePolicy::Minimum, QSizePolicy::Fixed));

  auto* buttons = new QHBoxLayout();
  buttons->setObjectName(QStringLiteral("horizontalLayout"));
  buttons->setSpacing(24);
  buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  cancelBtn = new QPushButton(translate_key(QStringLiteral("WIZZARD_FOLDERS_CANCEL")), frame);
  cancelBtn->setObjectName(QStringLiteral("cancelBtn"));
  cancelBtn->setProperty("class", QStringLiteral("Button secondary"));
  buttons->addWidget(cancelBtn);
  selectBtn = new QPushButton(translate_key(QStringLiteral("WIZZARD_FOLDERS_SYNC")), frame);
  selectBtn->setObjectName(QStringLiteral("selectBtn"));
  selectBtn->setProperty("class", QStringLiteral("Button primary"));
  // Stays off until enableValidationButton turns it on.
  selectBtn->setEnabled(false);
  buttons->addWidget(selectBtn);
  column->addLayout(buttons);
  column->addItem(new QSpacerItem(20, 24, QSizePolicy::Minimum, QSizePolicy::Fixed));

  // A placeholder with number 0 and the loading text, without a check box. It is not in the map
  // until setRoot registers it under its real number.
  root = new ItemSelectionWidget(0, translate_key(QStringLiteral("CV_GUI_WIZARD_LOADING")), scrollArea);
  root->setCheckBoxVisible(false);
  connect(root, &ItemSelectionWidget::contentMissing, this, &TreeSelectionWidget::itemRequested);
  connect(root, &ItemSelectionWidget::stateChanged, this, &TreeSelectionWidget::itemStateChanged);
  connect(selectBtn, &QPushButton::clicked, this, &TreeSelectionWidget::itemSelected);
  connect(cancelBtn, &QPushButton::clicked, this, &TreeSelectionWidget::canceled);
  // The scroll area takes ownership of the root row.
  scrollArea->setWidget(root);
}

// The message is requested before the root, so directly connected receivers run in that order.
void TreeSelectionWidget::showEvent(QShowEvent*) {
  emit messageRequested();
  emit rootRequested();
}

// The root row gets the same two connections in the constructor; rows made later get them here.
void TreeSelectionWidget::relay(ItemSelectionWidget* r) {
  connect(r, &ItemSelectionWidget::contentMissing, this, &TreeSelectionWidget::itemRequested);
  connect(r, &ItemSelectionWidget::stateChanged, this, &TreeSelectionWidget::itemStateChanged);
}

void TreeSelectionWidget::setRoot(ItemId item, const QString& text, bool hideHeader) {
  rows.insert(item, root);
  root->setId(item);
  root->setName(text);
  root->setCheckBoxVisible(true);
  if (hideHeader) root->hideHeader();
}

void TreeSelectionWidget::setItem(ItemId parent, ItemId item, const QString& name) {
  // A known number is only renamed: the given parent is not looked at and the row stays where it
  // is.
  if (ItemSelectionWidget* existing = rows.value(item, nullptr)) {
    existing->setName(name);
    return;
  }
  ItemSelectionWidget* parentRow = rows.value(parent, nullptr);
  // Parents must be announced before their children; a row with an unknown parent is dropped.
  if (!parentRow) return;
  auto* made = new ItemSelectionWidget(item, parentRow, name);
  relay(made);
  // Takes the icons as they are now: a later setItemIcon or setLoadingIcon does not reach rows
  // already made.
  made->setIcons(itemIcon, loadingIcon);
  rows.insert(item, made);
  // Children listed late take over a full check, while a partly checked parent passes nothing on.
  // The relay is already connected, so a change reported by this call reaches the page's
  // listeners.
  if (parentRow->checkState() == Qt::Checked) made->setState(Qt::Checked);
}

void TreeSelectionWidget::expandItem(ItemId item) {
  // Numbers without a row are ignored, here and in the similar calls below.
  if (ItemSelectionWidget* r = rows.value(item, nullptr)) r->expand();
}

void TreeSelectionWidget::hideItemHeader(ItemId item) {
  if (ItemSelectionWidget* r = rows.value(item, nullptr)) r->hideHeader();
}

void TreeSelectionWidget::setItemExpandable(ItemId item, bool flag) {
  if (ItemSelectionWidget* r = rows.value(item, nullptr)) r->setExpandable(flag);
}

void TreeSelectionWidget::setItemCheckable(ItemId item, bool flag) {
  if (ItemSelectionWidget* r = rows.value(item, nullptr)) r->setCheckBoxVisible(flag);
}

void TreeSelectionWidget::setItemLoadFailed(ItemId item) {
  if (ItemSelectionWidget* r = rows.value(item, nullptr)) r->stopLoading();
}

void TreeSelectionWidget::enableValidationButton(bool flag) { selectBtn->setEnabled(flag); }

void TreeSelectionWidget::checkItem(ItemId item) {
  if (ItemSelectionWidget* r = rows.value(item, nullptr)) r->setState(Qt::Checked);
}

// Calls may be nested: only the outermost one switches painting and the root's layout off, the
// inner ones just count.
void TreeSelectionWidget::beginPopulate() {
  if (depth++ > 0) return;
  scrollArea->setUpdatesEnabled(false);
  root->layout()->setEnabled(false);
}

// With a depth of 2 the first call lowers it to 1 and returns, and the second reaches 0 and
// restores everything. A call without a begin leaves the depth at 0 and merely restores again.
void TreeSelectionWidget::endPopulate() {
  if (depth < 0) return;
  if (depth > 0 && --depth > 0) return;
  root->layout()->setEnabled(true);
  // Done before painting resumes, so the first repaint shows the finished layout.
  root->layout()->activate();
  scrollArea->setUpdatesEnabled(true);
}
