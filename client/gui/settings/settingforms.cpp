#include "settings/settingforms.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>

namespace settingforms {

QFrame* panel(const QString& name, QWidget* parent, bool borderless) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  if (borderless) frame->setStyleSheet(QStringLiteral("QFrame#%1 {\n       \t\t\tborder: none; \n     \t\t}").arg(name));
  return frame;
}

QLabel* label(const QString& name, const char* cssClass, const QString& text, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setObjectName(name);
  made->setProperty("class", QString::fromLatin1(cssClass));
  return made;
}

QPushButton* button(const QString& name, const char* cssClass, const QString& text, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  made->setObjectName(name);
  made->setProperty("class", QString::fromLatin1(cssClass));
  return made;
}

QLineEdit* lineInput(const QString& name, const QString& placeholder, QWidget* parent) {
  auto* made = new QLineEdit(parent);
  made->setObjectName(name);
  made->setPlaceholderText(placeholder);
  made->setProperty("class", QStringLiteral("LineInput small"));
  return made;
}

}  // namespace settingforms
