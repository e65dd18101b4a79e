/*
 * Keeps a plain pointer to the hub; nothing here deletes it.
 */
#include "settings/corvanesettingswindow.h"

CorvaneSettingsWindow::CorvaneSettingsWindow(QObject* parent) : QObject(parent) {}

void CorvaneSettingsWindow::setMainWindow(CorvaneMainWindow* hub) { main = hub; }
