#pragma once
// The first-run setup flow. Until its pages exist, its page only says that the program waits
// for its configuration and offers Cancel; cancelling, by the button or by closing the
// window, quits the application.
#include "widgets/widgetcontroller.h"

class SetupController : public WidgetController {
  Q_OBJECT

 public:
  SetupController();

 signals:
  // The setup is complete.
  void finished();
};
