#pragma once
// The main window beside the tray icon: a page container holding the main menu, and the main
// menu's controller. The tray icon makes one each time the window is asked for and deletes it
// when its window is gone.
#include <QPointer>

#include "main/menu/mainmenuwidget.h"
#include "widgets/widgetcontroller.h"

class MainMenuController;

class MainWindowController : public WidgetController {
  Q_OBJECT

 public:
  explicit MainWindowController(QObject* parent = nullptr);
  ~MainWindowController() override;

  MainMenuController* menuController() const { return menu; }
  MainMenuWidget* menuWidget() const { return menuPage; }

 private:
  MainMenuController* menu = nullptr;
  QPointer<MainMenuWidget> menuPage;  // null once the window is gone
};
