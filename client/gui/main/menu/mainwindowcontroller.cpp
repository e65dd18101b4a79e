/*
 * Builds the main window with its menu page already showing under key 0, and keeps that page's
 * controller, which the destructor deletes itself.
 */
#include "main/menu/mainwindowcontroller.h"

#include "main/menu/mainmenucontroller.h"
#include "main/menu/mainmenuwidget.h"
#include "main/menu/mainwindowwidget.h"

MainWindowController::MainWindowController(QObject* parent)
    : WidgetController(new MainWindowWidget(qobject_cast<QWidget*>(parent)), parent) {
  auto* window = static_cast<MainWindowWidget*>(widget());
  menuPage = new MainMenuWidget(window);
  menu = new MainMenuController(menuPage);
  window->addPage(0, menuPage);
  window->showPage(0);
}

MainWindowController::~MainWindowController() { delete menu; }
