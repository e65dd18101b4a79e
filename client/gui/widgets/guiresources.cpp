#include "widgets/guiresources.h"

#include <QtGlobal>

// Outside any namespace, as the resource initialiser requires.
// The account icon lives with the core's pictures; windows show it too.
static void register_gui_resources() {
  Q_INIT_RESOURCE(gui);
  Q_INIT_RESOURCE(core_usericons);
}

void init_gui_resources() {
  static const bool done = [] {
    register_gui_resources();
    return true;
  }();
  (void)done;
}
