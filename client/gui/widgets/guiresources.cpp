#include "widgets/guiresources.h"

#include <QtGlobal>

// Outside any namespace, as the resource initialiser requires.
static void register_gui_resources() { Q_INIT_RESOURCE(gui); }

void init_gui_resources() {
  static const bool done = [] {
    register_gui_resources();
    return true;
  }();
  (void)done;
}
