#pragma once
// What the engine tells the user through the windows above it: desktop notifications, and
// warnings the windows group when several come within a short time. Any engine thread posts.
#include <QString>

class UserNotices {
 public:
  virtual ~UserNotices() = default;
  // A desktop notification of the normal kind; the icon may be empty.
  virtual void notify(const QString& title, const QString& text, const QString& icon) = 0;
  // Texts posted under one type within a short time are shown together. Type 1: folder moves
  // the platform refused (one path per text).
  virtual void warnGrouped(int type, const QString& text) = 0;
};

namespace user_notices {
// The program's start-up hands the windows' notices once for the process; a missing one is
// refused (std::invalid_argument). Before one is handed, nothing is shown.
void use(UserNotices* notices);
// Null before it is handed.
UserNotices* handed();

// Posts through the handed notices, if any.
void notify(const QString& title, const QString& text, const QString& icon = QString());
void warn_grouped(int type, const QString& text);
}  // namespace user_notices
