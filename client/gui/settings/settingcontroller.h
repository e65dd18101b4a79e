#pragma once
// The settings dialog's controller. Only one settings dialog exists at a time in the process.
// Until its pages exist, its page only shows its title.
#include "store/configuration.h"
#include "widgets/widgetcontroller.h"

class SettingController : public WidgetController {
  Q_OBJECT

 public:
  // Pages by bit, in tab order: general, user, folders, bandwidth, proxy; 255 selects all.
  static constexpr int kAllPages = 255;

  // A new controller for the pages of the mask, on the caller's record or, without one, on
  // the stored settings; null while a settings dialog is open.
  static SettingController* open(QWidget* parent, int pageMask, configuration* record);
  static bool isOpen();

  ~SettingController() override;

  int pages() const { return pageMask; }

 private:
  SettingController(QWidget* page, QObject* parent, int pageMask, configuration* record);

  configuration* externalConfig = nullptr;
  configuration config;
  int pageMask = 0;
};
