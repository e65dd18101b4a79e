/*
 * Draws one row of a folder tree, with an arrow, a check box and a name above a frame that holds
 * its child rows, and keeps the check boxes of the rows consistent. A full or empty state is
 * passed down to the children, while a child's change travels up through its stateChanged signal;
 * passingDown keeps the two directions apart. Opening a row without children emits contentMissing
 * and shows a loading text until addChild(), setExpandable(false) or stopLoading() ends it.
 */
#include "setup/itemselectionwidget.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include "runtime/translations.h"
#include "widgets/guiresources.h"

namespace {

// One arrow for every row: right while closed, down while open.
const QIcon& arrowIcon() {
  // Built at the first call, once the resources it reads are registered. The Off and On images
  // follow the button's checked state, so opening and closing need no change of icon.
  static const QIcon icon = [] {
    init_gui_resources();
    QIcon made;
    made.addFile(QStringLiteral(":/Components/arrow-right"), QSize(10, 10), QIcon::Normal, QIcon::Off);
    made.addFile(QStringLiteral(":/Components/arrow-down"), QSize(10, 10), QIcon::Normal, QIcon::On);
    return made;
  }();
  return icon;
}

// A folder name is plain text: an ampersand must not become a shortcut mark.
QString buttonText(const QString& text) {
  // "R&D" is set as "R&&D", which the button draws as "R&D"; shownText() undoes this.
  QString escaped = text;
  escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
  return escaped;
}

}  // namespace

ItemSelectionWidget::ItemSelectionWidget(ItemId id, const QString& text, QWidget* parentWidget)
    : QWidget(parentWidget), _id(id), _name(text) {
  build();
}

// Needs an existing parent row, which becomes the Qt parent and takes the new row into its list.
ItemSelectionWidget::ItemSelectionWidget(ItemId id, ItemSelectionWidget* parentRow, const QString& name)
    : QWidget(parentRow), _id(id), _name(name) {
  build();
  parentRow->addChild(this);
}

void ItemSelectionWidget::build() {
  setObjectName(QStringLiteral("ItemSelectionWidget"));
  resize(462, 187);
  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  setAutoFillBackground(false);
  setStyleSheet(QString());
  setWindowTitle(QStringLiteral("Form"));

  grid = new QGridLayout(this);
  grid->setObjectName(QStringLiteral("gridLayout"));
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(0);
  grid->setContentsMargins(1, 1, 1, 1);

  expandBtn = new QToolButton(this);
  expandBtn->setObjectName(QStringLiteral("expandBtn"));
  expandBtn->setProperty("class", QStringLiteral("Label"));
  expandBtn->setStyleSheet(QStringLiteral("border:none;"));
  expandBtn->setIconSize(QSize(10, 10));
  expandBtn->setCheckable(true);
  grid->addWidget(expandBtn, 1, 0);

  auto* header = new QHBoxLayout();
  header->setObjectName(QStringLiteral("header"));
  header->setSpacing(8);
  header->setContentsMargins(1, 1, 1, 1);
  box = new QCheckBox(this);
  box->setObjectName(QStringLiteral("checkBox"));
  box->setProperty("class", QStringLiteral("Label"));
  box->setLayoutDirection(Qt::LeftToRight);
  box->setStyleSheet(QStringLiteral("spacing:0;\npadding-right: 5px;"));
  header->addWidget(box);
  text = new QToolButton(this);
  text->setObjectName(QStringLiteral("text"));
  text->setProperty("class", QStringLiteral("Body"));
  text->setMaximumHeight(15);
  text->setStyleSheet(QStringLiteral("border:none;"));
  text->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  text->setIconSize(QSize(20, 20));
  header->addWidget(text);
  header->addItem(new QSpacerItem(40, 10, QSizePolicy::Expanding, QSizePolicy::Minimum));
  grid->addLayout(header, 1, 1);

  frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("frame"));
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setObjectName(QStringLiteral("verticalLayout_2"));
  frameLayout->setSpacing(0);
  frameLayout->setContentsMargins(0, 0, 0, 0);
  list = new QVBoxLayout();
  list->setObjectName(QStringLiteral("list"));
  list->setSpacing(0);
  frameLayout->addLayout(list);
  frameLayout->setAlignment(Qt::AlignTop);
  list->setAlignment(Qt::AlignTop);
  grid->addWidget(frame, 2, 1);
  frame->hide();

  grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
  grid->setRowStretch(3, 1);
  grid->setColumnStretch(1, 1);

  // A new row has no arrow and can't be opened by a click until addChild() or setExpandable() says
  // there is something below.
  expandBtn->setEnabled(false);
  expandBtn->setIcon(QIcon());
  showPlainName();

  // Connected last, so that setting up the controls sends no state change.
  connect(box, &QCheckBox::stateChanged, this, &ItemSelectionWidget::onStateChanged);
  connect(expandBtn, &QToolButton::clicked, this, &ItemSelectionWidget::onExpandButtonClicked);
  // A click on the name acts as a click on the arrow; click() does nothing on a disabled button,
  // so the name of a row that can't open is inert too.
  connect(text, &QToolButton::clicked, expandBtn, &QToolButton::click);
}

// The first child also ends the loading text. The child's check box is left alone here, whatever
// this row's state is.
void ItemSelectionWidget::addChild(ItemSelectionWidget* child) {
  list->addWidget(child);
  children.append(child);
  connect(child, &ItemSelectionWidget::stateChanged, this, &ItemSelectionWidget::onChildStateChanged);
  expandable = true;
  expandBtn->setEnabled(true);
  refreshArrow();
  if (loading) {
    loading = false;
    showPlainName();
  }
  child->parent = this;
}

void ItemSelectionWidget::showPlainName() {
  text->setText(buttonText(_name));
  text->setIcon(QIcon(itemIcon));
}

void ItemSelectionWidget::setName(const QString& name) {
  _name = name;
  text->setText(buttonText(_name));
}

QString ItemSelectionWidget::shownText() const {
  QString shown = text->text();
  shown.replace(QLatin1String("&&"), QLatin1String("&"));
  return shown;
}

void ItemSelectionWidget::setIcons(const QPixmap& item, const QPixmap& loadingPixmap) {
  itemIcon = item;
  loadingIcon = loadingPixmap;
  text->setIcon(QIcon(itemIcon));
}

void ItemSelectionWidget::setExpandable(bool flag) {
  expandBtn->setEnabled(flag);
  expandable = flag;
  refreshArrow();
  // The arrow has gone, and the loading text goes with it; an open frame is not closed here.
  if (!flag) {
    // The answer came, without children: nothing is under way any more.
    loading = false;
    showPlainName();
  }
}

// Asks for the frame's own hidden flag: isVisible() would be false for an open row whose window is
// not shown yet.
bool ItemSelectionWidget::isExpanded() const { return !frame->isHidden(); }

void ItemSelectionWidget::setCheckBoxVisible(bool flag) { box->setVisible(flag); }

bool ItemSelectionWidget::isCheckBoxVisible() const { return !box->isHidden(); }

// Leaving the partial state switches tristate off, so a user's click moves between checked and
// unchecked. Setting PartiallyChecked switches it on again by itself in Qt.
void ItemSelectionWidget::applyState(QCheckBox* target, Qt::CheckState state) {
  if (state != Qt::PartiallyChecked) target->setTristate(false);
  target->setCheckState(state);
}

void ItemSelectionWidget::setState(Qt::CheckState state) { applyState(box, state); }

Qt::CheckState ItemSelectionWidget::checkState() const { return box->checkState(); }

void ItemSelectionWidget::refreshArrow() { expandBtn->setIcon(expandable ? arrowIcon() : QIcon()); }

// Safe to repeat: an open row returns early, and one closed while loading opens again without a
// second request. setChecked() does not emit clicked, so this does not come back through
// onExpandButtonClicked().
void ItemSelectionWidget::expand() {
  expandBtn->setChecked(true);
  if (!frame->isHidden()) return;
  if (children.isEmpty() && !loading) {
    text->setText(buttonText(_name + QStringLiteral(" - ") + translate_key(QStringLiteral("CV_GUI_WIZARD_LOADING"))));
    text->setIcon(QIcon(loadingIcon));
    // Set before the signal, so that an answer arriving during the emit finds the loading state
    // and can end it.
    loading = true;
    emit contentMissing(_id);
  }
  frame->show();
  refreshArrow();
}

// Opens the row as well, since no arrow or name is left for the user to click.
void ItemSelectionWidget::hideHeader() {
  box->hide();
  expandBtn->hide();
  text->hide();
  expand();
}

// Ends a request that brought no answer. The row closes but keeps its arrow, and with loading
// cleared the next opening emits contentMissing again.
void ItemSelectionWidget::stopLoading() {
  if (!loading) return;
  loading = false;
  showPlainName();
  expandBtn->setChecked(false);
  frame->hide();
  refreshArrow();
}

// Reports its own state first, then gives it to the children, whose boxes pass it further down. A
// partial state stays here, as it fixes no state for a child.
void ItemSelectionWidget::onStateChanged(int state) {
  emit stateChanged(_id, state);
  if (state == Qt::PartiallyChecked) return;
  box->setTristate(false);
  // Without this flag, unchecking a row with A and B checked would fail halfway: A's report would
  // find B still checked and set this row back to partial.
  passingDown = true;
  for (ItemSelectionWidget* child : children) applyState(child->box, static_cast<Qt::CheckState>(state));
  passingDown = false;
}

// Derives this row's state from a child's change; the new state then reaches the next row up
// through this row's own signal.
void ItemSelectionWidget::onChildStateChanged(ItemId, int state) {
  if (passingDown) return;
  switch (state) {
    case Qt::PartiallyChecked:
      applyState(box, Qt::PartiallyChecked);
      break;
    case Qt::Checked:
      // Checked children make the row partial at most: with three of three checked it still shows
      // partial, and becomes checked when it is chosen itself or its parent is.
      if (box->checkState() != Qt::Checked) applyState(box, Qt::PartiallyChecked);
      break;
    case Qt::Unchecked: {
      // One remaining checked or partial child keeps the row partial; when the last one is
      // cleared, the row becomes unchecked, even if it was checked before.
      bool someChosen = false;
      for (const ItemSelectionWidget* child : children)
        if (child->box->checkState() != Qt::Unchecked) {
          someChosen = true;
          break;
        }
      applyState(box, someChosen ? Qt::PartiallyChecked : Qt::Unchecked);
      break;
    }
    default:
      break;
  }
}

// Closing hides the frame and keeps the child rows, so opening again shows them without a new
// request.
void ItemSelectionWidget::onExpandButtonClicked(bool checked) {
  if (checked) {
    expand();
    return;
  }
  expandBtn->setChecked(false);
  if (!frame->isHidden()) frame->hide();
  refreshArrow();
}
