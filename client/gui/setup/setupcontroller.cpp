#include "setup/setupcontroller.h"

#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include "runtime/translations.h"

namespace {

QWidget* make_page() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("setupPage"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(32, 32, 32, 32);
  layout->setSpacing(24);
  page->setMinimumWidth(320);
  auto* text = new QLabel(translate_key(QStringLiteral("CV_GUI_DISCONNECTMODE_MSG")), page);
  text->setObjectName(QStringLiteral("setupText"));
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  auto* cancel = new QPushButton(translate_key(QStringLiteral("MSGBOX_CANCEL")), page);
  cancel->setObjectName(QStringLiteral("cancelBtn"));
  cancel->setProperty("class", QStringLiteral("Button secondary"));
  layout->addWidget(cancel);
  return page;
}

}  // namespace

SetupController::SetupController() : WidgetController(make_page()) {
  auto* cancel = widget()->findChild<QPushButton*>(QStringLiteral("cancelBtn"));
  connect(cancel, &QPushButton::clicked, this, [this] { getDialog()->reject(); });
  connect(this, &WidgetController::rejected, this, [] { QCoreApplication::quit(); });
}
