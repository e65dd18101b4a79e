/*
 * Runs one tabbed dialog over a private copy of the configuration record and hands that copy on
 * when the dialog ends. open() claims a process-wide flag; the controller's constructor then fills
 * the copy, builds the page controllers and attaches their pages to the tabs. The end runs through
 * the page widget's closed signal: the pages are closed first, then onClose() writes the copy and
 * frees the flag. Only the proxy page's cancel sets the mark that skips the write.
 */
#include "settings/settingcontroller.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>

#include "main/messagecontroller.h"
#include "main/messagedialog.h"
#include "runtime/translations.h"
#include "settings/bandwidthsettings.h"
#include "settings/foldersettings.h"
#include "settings/generalsettings.h"
#include "settings/proxysettings.h"
#include "settings/usersettings.h"
#include "services/settingswriteout.h"
#include "store/configurationmanager.h"
#include "widgets/guiresources.h"

namespace {

// Set by open(), cleared by onClose() or, when that never ran to its end, by the controller's
// destructor.
int g_settingDialogOpen = 0;

struct tab {
  const char* name;
  const char* key;
  const char* icon;
};
// In page order.
constexpr tab kTabs[] = {
    {"generalTab", "SETTINGS_GENERAL", "info"},        {"userTab", "SETTINGS_USER", "user"},
    {"folderTab", "SETTINGS_FOLDERS", "folder"},       {"bandwidthTab", "SETTINGS_BANDWIDTH", "bandwidth"},
    {"proxyTab", "SETTINGS_PROXY", "proxy"},
};

QToolButton* makeTabButton(const tab& t, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(t.name));
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  button->setMinimumWidth(59);
  QFont font = button->font();
  font.setPointSize(13);
  button->setFont(font);
  button->setLayoutDirection(Qt::LeftToRight);
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/%1-active").arg(QLatin1String(t.icon)), QSize(), QIcon::Normal, QIcon::Off);
  icon.addFile(QStringLiteral(":/icons/%1-focus").arg(QLatin1String(t.icon)), QSize(), QIcon::Normal, QIcon::On);
  button->setIcon(icon);
  button->setIconSize(QSize(32, 32));
  button->setCheckable(true);
  // Qt groups auto-exclusive buttons by parent, so the tabs must share one for a click to uncheck
  // the previous tab.
  button->setAutoExclusive(true);
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setArrowType(Qt::NoArrow);
  button->setProperty("class", QStringLiteral("Tab"));
  button->setText(translate_key(QLatin1String(t.key)));
  return button;
}

}  // namespace

SettingWidget::SettingWidget(QWidget* parent) : CustomWidget(parent) {
  init_gui_resources();
  setObjectName(QStringLiteral("SettingWidget"));
  resize(400, 377);
  setAttribute(Qt::WA_DeleteOnClose);

  auto* layout = new QVBoxLayout(this);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setContentsMargins(0, 0, 0, 0);
  auto* tabs = new QWidget(this);
  tabs->setObjectName(QStringLiteral("settingTabs"));
  tabs->setMinimumHeight(80);
  QFont font = tabs->font();
  font.setPointSize(13);
  tabs->setFont(font);
  auto* row = new QHBoxLayout(tabs);
  row->setObjectName(QStringLiteral("horizontalLayout_2"));
  row->setSpacing(0);
  row->setContentsMargins(10, 10, 10, 10);
  // The row holds nothing but the buttons, in table order, because addPage() finds a button by its
  // layout position.
  for (const tab& t : kTabs) row->addWidget(makeTabButton(t, tabs), 0, Qt::AlignVCenter);
  layout->addWidget(tabs);
  stackedWidget = new QStackedWidget(this);
  stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
  // No page shows until a tab is chosen (the stack makes its first page current by itself).
  stackedWidget->hide();
  layout->addWidget(stackedWidget);
}

SettingWidget::~SettingWidget() {
  // A dialog deleted without having been closed still ends its pages and the dialog once.
  destroying = true;
  // destroying is set before this, since saveChanges() may be reached from the close and must then
  // leave the window alone.
  close();
}

// A disabled page still joins the stack and is closed with the others; only its tab cannot be
// clicked. An index outside the row is ignored.
void SettingWidget::addPage(int index, QWidget* page, bool enabled) {
  QLayout* row = findChild<QWidget*>(QStringLiteral("settingTabs"))->layout();
  if (index < 0 || index >= row->count()) return;
  auto* button = qobject_cast<QToolButton*>(row->itemAt(index)->widget());
  if (!button) return;
  button->setEnabled(enabled);
  stackedWidget->addWidget(page);
  connect(this, &CustomWidget::closed, page, &QWidget::close);
  connect(button, &QToolButton::clicked, stackedWidget, [this, page] {
    stackedWidget->setCurrentWidget(page);
    stackedWidget->show();
  });
  // Each enabled page takes over from the one added before it, so after several calls the last one
  // is showing.
  if (enabled) button->click();
  tabButtons.insert(index, button);
}

// isHidden() tells only whether the stack itself was hidden, so a chosen page is returned even
// before the dialog is on screen.
QWidget* SettingWidget::currentPage() const {
  return stackedWidget->isHidden() ? nullptr : stackedWidget->currentWidget();
}

void SettingWidget::selectTab(int index) {
  if (QToolButton* button = tabButtons.value(index)) button->click();
}

SettingController* SettingController::open(QWidget* parent, int pageMask, configuration* record) {
  if (g_settingDialogOpen != 0) return nullptr;
  g_settingDialogOpen = 1;
  return new SettingController(new SettingWidget(parent), parent, pageMask, record);
}

SettingController* SettingController::openProxyPage(configuration* record) {
  SettingController* controller = open(nullptr, ProxyPage, record);
  if (controller) controller->showDialog();
  return controller;
}

bool SettingController::isOpen() { return g_settingDialogOpen != 0; }

SettingController::SettingController(SettingWidget* page, QObject* parent, int mask, configuration* record)
    : WidgetController(page, parent), externalConfig(record), pageMask(mask) {
  // The copy must be filled before the page controllers are built: the user page, for one, reads
  // its fields in its constructor.
  if (record)
    config = *record;
  else
    config = configurationmanager::getInstance()->getConfiguration();

  // The page controllers go with this one, after the pages themselves.
  general = new GeneralSettingController(&config, page);
  user = new UserSettingController(&config, page);
  folders = new FolderSettingController(page);
  bandwidth = new BandwidthSettingController(&config, page);
  proxy = new ProxySettingController(&config, page);
  general->setWriteBack((mask & GeneralPage) != 0);
  WidgetController* const pages[] = {general, user, folders, bandwidth, proxy};
  for (int index = 0; index < 5; ++index) {
    pages[index]->setParent(this);
    page->addPage(index, pages[index]->widget(), (mask & (1 << index)) != 0);
  }
  // Attaching left the highest enabled page current; this goes back to the lowest. With mask 20
  // (folders and proxy), index 4 was showing and index 2 is selected.
  for (int index = 0; index < 5; ++index) {
    if (mask & (1 << index)) {
      page->selectTab(index);
      break;
    }
  }

  // cancelled has to arrive before closed, because the close leads to saveChanges(), which reads
  // the mark set by discardChanges().
  connect(proxy, &ProxySettingController::cancelled, this, &SettingController::discardChanges);
  connect(proxy, &ProxySettingController::closed, page, &QWidget::close);
  // Qt calls slots in connection order, so the page closes connected by addPage() run before
  // onClose() writes the copy.
  connect(page, &CustomWidget::closed, this, &SettingController::onClose);
  // The window's own close (its button, Escape) rejects the dialog: the same end.
  connect(this, &WidgetController::rejected, page, &QWidget::close);
  connect(this, &WidgetController::widgetDestroyed, this, &QObject::deleteLater);
}

// After a normal end the flag may already belong to a newer dialog, so it is released here only if
// this one still holds it.
SettingController::~SettingController() {
  if (!ended) g_settingDialogOpen = 0;
}

SettingWidget* SettingController::settingWidget() const { return static_cast<SettingWidget*>(widget()); }

void SettingController::discardChanges() {
  discarded = true;
  general->setWriteBack(false);
}

void SettingController::onClose() {
  if (g_settingDialogOpen == 0 || ended) return;
  saveChanges();
  ended = true;
  g_settingDialogOpen = 0;
}

// A page that is itself the top-level window is not closed again from here, nor is the window of
// one being destroyed.
void SettingController::saveChanges() {
  SettingWidget* page = settingWidget();
  // The dialog built around the page, unless it is the one being destroyed.
  QWidget* window = page && !page->isBeingDestroyed() && page->window() != page ? page->window() : nullptr;
  if (!discarded) writeOut();
  if (window) window->close();
}

void SettingController::writeOut() {
  // With a caller's record the result is a plain assignment, and nothing is stored from here.
  if (externalConfig) {
    *externalConfig = config;
    return;
  }
  // Off the GUI thread: a changed shell integration switch runs the helper. The answer goes to
  // the application, which outlives the dialog.
  programSettingsWriteOut().write(config, QCoreApplication::instance(), [](bool saved) {
    if (saved) return;
    auto* failure = new MessageController(MessageDialog::Error, MessageDialog::Ok,
                                          translate_key(QStringLiteral("SETTINGS_SAVE_ERROR")));
    QObject::connect(failure, &MessageController::finished, failure, &QObject::deleteLater);
    emit failure->display();
  });
}
