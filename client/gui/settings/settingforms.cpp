/*
 * Builds the shared pieces of the settings pages: a panel, a line edit, and a page skeleton that
 * nests a content column and a button row in one panel. framedPage() returns the frame and both
 * layouts so that the caller can add its own fields and buttons.
 */
#include "settings/settingforms.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

namespace settingforms {

QFrame* panel(const QString& name, QWidget* parent, bool borderless) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  // The selector names this one object, so frames nested inside the panel keep their own border.
  if (borderless) frame->setStyleSheet(QStringLiteral("QFrame#%1 {\n       \t\t\tborder: none; \n     \t\t}").arg(name));
  return frame;
}

QLineEdit* lineInput(const QString& name, const QString& placeholder, QWidget* parent) {
  auto* made = new QLineEdit(parent);
  made->setObjectName(name);
  made->setPlaceholderText(placeholder);
  made->setProperty("class", QStringLiteral("LineInput small"));
  return made;
}

framed_page framedPage(QWidget* page, const QString& pageLayoutName, const QString& contentName, int buttonSpacing,
                       int buttonsTopMargin) {
  auto* outer = new QVBoxLayout(page);
  outer->setObjectName(pageLayoutName);
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);
  QFrame* frame = panel(QStringLiteral("frame"), page);
  outer->addWidget(frame);
  auto* inner = new QVBoxLayout(frame);
  inner->setObjectName(QStringLiteral("verticalLayout_2"));
  inner->setSpacing(0);
  inner->setContentsMargins(0, 0, 0, 0);

  auto* content = new QVBoxLayout();
  content->setObjectName(contentName);
  content->setSpacing(16);
  content->setContentsMargins(32, 24, 32, 24);
  // Stretch 1 gives the content all spare height and keeps the button row at the bottom.
  inner->addLayout(content, 1);
  auto* buttons = new QHBoxLayout();
  buttons->setObjectName(QStringLiteral("horizontalLayout_2"));
  buttons->setSpacing(buttonSpacing);
  buttons->setContentsMargins(32, buttonsTopMargin, 32, 24);
  // Added first, the expanding spacer pushes the buttons the caller adds later to the right.
  buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  inner->addLayout(buttons);
  return {frame, content, buttons};
}

}  // namespace settingforms
