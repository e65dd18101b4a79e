#pragma once
// The settings dialog: five pages behind a row of tabs (general, user, folders, bandwidth,
// proxy), all editing one working copy of the configuration record, which is written out once
// when the dialog ends: into the configuration holder (and config.db) or back into the
// caller's record. Only one settings dialog exists at a time in the process.
//
// How it ends decides what is written: the proxy page's Save writes every enabled page; the
// window's own close (its button, Escape) writes every enabled page but the proxy's; the proxy
// page's Cancel writes nothing at all. A page the mask leaves disabled never writes.
#include <QHash>
#include <QPointer>

#include "store/configuration.h"
#include "widgets/customwidget.h"
#include "widgets/widgetcontroller.h"

class QStackedWidget;
class QToolButton;
class GeneralSettingController;
class UserSettingController;
class FolderSettingController;
class BandwidthSettingController;
class ProxySettingController;

class SettingWidget : public CustomWidget {
  Q_OBJECT

 public:
  explicit SettingWidget(QWidget* parent = nullptr);
  // Closes the widget first, so that a dialog deleted without a close still ends its pages.
  ~SettingWidget() override;

  // Attaches the page to the tab of that index; an enabled page is made current.
  void addPage(int index, QWidget* page, bool enabled);
  QToolButton* tabButton(int index) const { return tabButtons.value(index); }
  QStackedWidget* stack() const { return stackedWidget; }
  // The page shown, null until a tab was chosen.
  QWidget* currentPage() const;
  bool isBeingDestroyed() const { return destroying; }

 public slots:
  // Clicks the tab of that page; nothing for an index without a page.
  void selectTab(int index);

 private:
  QHash<int, QToolButton*> tabButtons;
  QStackedWidget* stackedWidget = nullptr;
  bool destroying = false;
};

class SettingController : public WidgetController {
  Q_OBJECT

 public:
  // Page bits, in tab order.
  enum Page { GeneralPage = 1, UserPage = 2, FolderPage = 4, BandwidthPage = 8, ProxyPage = 16 };
  static constexpr int kAllPages = 255;

  // A new controller for the pages of the mask, on the caller's record or, without one, on
  // the stored settings; null while a settings dialog is open. The caller shows it with
  // showDialog(). With a record, the record must outlive the dialog.
  static SettingController* open(QWidget* parent, int pageMask, configuration* record);
  // The proxy page alone on the caller's record, shown; null while a settings dialog is open.
  // The record gets the edited proxy when the user saves, and stays as it was otherwise.
  static SettingController* openProxyPage(configuration* record);
  static bool isOpen();

  ~SettingController() override;

  int pages() const { return pageMask; }
  SettingWidget* settingWidget() const;
  const configuration& workingCopy() const { return config; }

  GeneralSettingController* generalPage() const { return general; }
  UserSettingController* userPage() const { return user; }
  FolderSettingController* folderPage() const { return folders; }
  BandwidthSettingController* bandwidthPage() const { return bandwidth; }
  ProxySettingController* proxyPage() const { return proxy; }

 signals:
  void enableGeneralPage(bool enabled);
  void enableUserPage(bool enabled);
  void enableFolderPage(bool enabled);
  void enableBandwidthPage(bool enabled);
  void enableProxyPage(bool enabled);

 public slots:
  // Ends the dialog: writes the working copy out (unless the proxy page cancelled) and closes
  // the window. Runs once.
  void onClose();
  // The writes and the window's close, without the once-only guard.
  void saveChanges();

 private slots:
  // The proxy page's Cancel: the dialog ends without writing anything.
  void discardChanges();

 private:
  SettingController(SettingWidget* page, QObject* parent, int pageMask, configuration* record);
  void writeOut();

  configuration* externalConfig = nullptr;
  configuration config;
  int pageMask = 0;
  bool ended = false;
  bool discarded = false;
  GeneralSettingController* general = nullptr;
  UserSettingController* user = nullptr;
  FolderSettingController* folders = nullptr;
  BandwidthSettingController* bandwidth = nullptr;
  ProxySettingController* proxy = nullptr;
};
