#include "settings/settingcontroller.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>

#include "runtime/translations.h"
#include "store/configurationmanager.h"
#include "widgets/customwidget.h"

namespace {

int g_settingDialogOpen = 0;

QWidget* makePage(QWidget* parent) {
  auto* page = new CustomWidget(parent);
  page->setObjectName(QStringLiteral("SettingWidget"));
  page->resize(400, 377);
  auto* layout = new QVBoxLayout(page);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setContentsMargins(24, 24, 24, 24);
  auto* title = new QLabel(translate_key(QStringLiteral("MAIN_MENU_SETTINGS")), page);
  title->setObjectName(QStringLiteral("settingsTitle"));
  title->setProperty("class", QStringLiteral("Heading1"));
  layout->addWidget(title);
  layout->addStretch(1);
  return page;
}

}  // namespace

SettingController* SettingController::open(QWidget* parent, int pageMask, configuration* record) {
  if (g_settingDialogOpen != 0) return nullptr;
  g_settingDialogOpen = 1;
  return new SettingController(makePage(parent), parent, pageMask, record);
}

bool SettingController::isOpen() { return g_settingDialogOpen != 0; }

SettingController::SettingController(QWidget* page, QObject* parent, int mask, configuration* record)
    : WidgetController(page, parent), externalConfig(record), pageMask(mask) {
  config = record ? *record : configurationmanager::getInstance()->getConfiguration();
  // The dialog ends with its page; so does the controller, and with it the open mark.
  connect(this, &WidgetController::widgetDestroyed, this, &QObject::deleteLater);
}

SettingController::~SettingController() { g_settingDialogOpen = 0; }
