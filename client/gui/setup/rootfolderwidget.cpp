/*
 * Builds the page that shows the chosen root path and forwards its two button clicks as signals.
 * The path is kept only in the folderPath label: setRootPath writes it and rootPath reads it back,
 * so it is empty until the controller announces one. The show and hide events also tidy the
 * application-wide override cursor, which would otherwise hide the cursor set on this page.
 */
#include "setup/rootfolderwidget.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSvgWidget>
#include <QVBoxLayout>
#include <QVariant>

#include "runtime/translations.h"
#include "widgets/guihelpers.h"
#include "setup/setuppage.h"

namespace {

// The name serves both as object name and in the style rule: "frame_2" gives "QFrame#frame_2 {
// border: none; }". The rule thus reaches this frame alone and not the labels inside it, which are
// QFrames too. Names have to differ within the page for this to hold.
QFrame* borderlessFrame(const QString& name, QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { border: none; }").arg(name));
  return frame;
}

using styled::label;

QPushButton* button(const QString& name, const char* cssClass, const QString& text, QWidget* parent) {
  QPushButton* made = styled::button(name, cssClass, text, parent);
  // Replaces the size policy the shared helper left: the width may follow the layout, while the
  // height stays at the button's size hint.
  made->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  return made;
}

// The height is fixed, so spare room goes to the expanding spacer at the foot of the page and not
// into these gaps.
QSpacerItem* fixedSpace(int height) { return new QSpacerItem(20, height, QSizePolicy::Minimum, QSizePolicy::Fixed); }

}  // namespace

RootFolderWidget::RootFolderWidget(QWidget* parent) : CustomWidget(parent) {
  QVBoxLayout* right = buildIllustratedPage(this, QStringLiteral("RootFolderWidget"),
                                            QStringLiteral(":/icons/dossiers_illustration"),
                                            QStringLiteral("verticalLayout"));

  QFrame* frame = borderlessFrame(QStringLiteral("frame"), this);
  QSizePolicy expanding(QSizePolicy::Expanding, QSizePolicy::Expanding);
  expanding.setHorizontalStretch(1);
  expanding.setVerticalStretch(1);
  frame->setSizePolicy(expanding);
  frame->setMinimumSize(342, 432);
  right->addWidget(frame);

  auto* column = new QVBoxLayout(frame);
  column->setObjectName(QStringLiteral("verticalLayout_2"));
  // Unlike the inner columns, this one sets no spacing, so the style's default applies in addition
  // to the fixed gaps.
  column->setContentsMargins(20, 20, 20, 20);
  auto* logo = new QSvgWidget(QStringLiteral(":/icons/logo-32"), frame);
  logo->setObjectName(QStringLiteral("logoSvg"));
  logo->setFixedSize(142, 32);
  column->addWidget(logo, 0, Qt::AlignLeft);
  QLabel* title = label(QStringLiteral("title"), "Heading1", translate_key(QStringLiteral("WIZZARD_ROOT_CONFIGURATION")), frame);
  // Equal minimum and maximum pin the title's height at 32 pixels, whatever its font asks for.
  title->setMinimumHeight(32);
  title->setMaximumHeight(32);
  title->setStyleSheet(QStringLiteral("font-size: 1.5em;"));
  column->addWidget(title);
  column->addItem(fixedSpace(24));

  // The path block and the synchronisation block each get a frame with a layout of its own, so
  // that their spacing, 4 and 8 pixels, can differ from the outer column's.
  QFrame* pathFrame = borderlessFrame(QStringLiteral("frame_2"), frame);
  auto* pathColumn = new QVBoxLayout(pathFrame);
  pathColumn->setObjectName(QStringLiteral("verticalLayout_3"));
  pathColumn->setSpacing(4);
  pathColumn->setContentsMargins(0, 0, 2, 2);
  pathColumn->addWidget(label(QStringLiteral("folderText"), "Body", translate_key(QStringLiteral("WIZZARD_ROOT_FOLDER_DESC")), pathFrame));
  // The only widget kept in a field, since it changes later; the others belong to their parent
  // frames and need no pointer after the constructor.
  folderPath = label(QStringLiteral("folderPath"), "Body Bold", QString(), pathFrame);
  // A local path, never markup.
  folderPath->setTextFormat(Qt::PlainText);
  pathColumn->addWidget(folderPath);
  pathColumn->addItem(fixedSpace(12));
  QPushButton* rootFolderBtn =
      button(QStringLiteral("rootFolderBtn"), "Button secondary", translate_key(QStringLiteral("WIZZARD_ROOT_EDIT")), pathFrame);
  pathColumn->addWidget(rootFolderBtn, 0, Qt::AlignRight);
  column->addWidget(pathFrame);
  column->addItem(fixedSpace(32));

  QFrame* syncFrame = borderlessFrame(QStringLiteral("frame_3"), frame);
  auto* syncColumn = new QVBoxLayout(syncFrame);
  syncColumn->setObjectName(QStringLiteral("verticalLayout_4"));
  syncColumn->setSpacing(8);
  syncColumn->setContentsMargins(0, 0, 0, 0);
  syncColumn->addWidget(label(QStringLiteral("syncTxt"), "Heading2", translate_key(QStringLiteral("WIZZARD_ROOT_SYNC")), syncFrame));
  QLabel* syncDesc = label(QStringLiteral("syncDesc"), "Body", translate_key(QStringLiteral("WIZZARD_ROOT_SYNC_DESC")), syncFrame);
  // Without wrapping, the text stays on one line and its full width counts towards the least width
  // of the page. A long translation therefore widens the page.
  syncDesc->setWordWrap(false);
  syncDesc->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  syncDesc->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  syncColumn->addWidget(syncDesc);
  column->addWidget(syncFrame);
  column->addItem(fixedSpace(16));
  QPushButton* folderSelectionBtn = button(QStringLiteral("folderSelectionBtn"), "Button primary",
                                           translate_key(QStringLiteral("WIZZARD_ROOT_SELECT_FOLDERS")), frame);
  column->addWidget(folderSelectionBtn, 0, Qt::AlignRight);
  // Absorbs the spare height, so that the blocks above keep their distances when the window grows.
  column->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

  // Signal to signal: the page decides nothing itself, and the button's checked flag is dropped
  // because the page's signals take no argument.
  connect(rootFolderBtn, &QPushButton::clicked, this, &RootFolderWidget::rootFolderButtonClicked);
  connect(folderSelectionBtn, &QPushButton::clicked, this, &RootFolderWidget::folderSelectionButtonClicked);
}

QString RootFolderWidget::rootPath() const { return folderPath->text(); }

// The controller's rootDefined signal ends here, for the default path as well as for a chosen one.
void RootFolderWidget::setRootPath(const QString& path) { folderPath->setText(path); }

// Override cursors form a stack and win over a widget's own cursor. One restore removes one entry,
// so two pending overrides take two rounds of the loop before the arrow set below can show.
void RootFolderWidget::showEvent(QShowEvent* event) {
  CustomWidget::showEvent(event);
  while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  unsetCursor();
  setCursor(Qt::ArrowCursor);
}

void RootFolderWidget::hideEvent(QHideEvent* event) {
  CustomWidget::hideEvent(event);
  // Removes a single entry, such as the arrow override SetupController pushes when the login has
  // succeeded. The stack may already be empty, hence the test.
  if (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}
