#pragma once
// The engine's notices as the windows show them: desktop notifications one at a time, and
// grouped warnings as one message dialog. Without the application object (before it exists)
// nothing is shown.
#include "usernotices.h"

class ProgramUserNotices final : public UserNotices {
 public:
  void notify(const QString& title, const QString& text, const QString& icon) override;
  void warnGrouped(int type, const QString& text) override;
};
