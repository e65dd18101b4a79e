/*
 * Builds the default GUI updater thread, which has no parent object to delete it.
 */
#include "main/hubthreads.h"

#include "main/guiupdater.h"

QThread* HubThreadFactory::createGuiUpdater() { return new GuiUpdater(); }
