#pragma once
// The dialogs the local server opens, as the GUI shows them: the message dialogs and the two
// sharing dialogs. Each is made on the GUI thread, from whichever thread asks; without the
// widget application (before it exists, or without windows) nothing is shown.
#include "serverservices.h"

class ProgramDialogs final : public UserDialogs {
 public:
  bool showMessage(int type, int buttons, const QString& text, const QString& details,
                   std::function<void(int result)> finished) override;
  bool openShareLink(const QStringList& paths) override;
  bool openUploadLink(const QString& folder) override;
};
