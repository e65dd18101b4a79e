#pragma once
// What the local server asks of the libraries above it, as two interfaces named by what they
// offer: the update operations (the application's) and the dialogs (the GUI's). The program's
// composition root builds one of each and hands them to the server when it makes it; tests
// hand their own. Both are called from the server's thread and its workers.
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

// The on-request update operations.
class UpdateOffer {
 public:
  virtual ~UpdateOffer() = default;
  // True when a newer version exists.
  virtual bool updateAvailable() = 0;
  // The downloaded installer's path, its digest checked again just before; empty when none.
  virtual std::string updatePath() = 0;
  // The update server's latest version, "2.2.1"; empty on failure.
  virtual std::string latestVersion() = 0;
};

// The dialogs a request opens. Each returns at once; the dialog is shown on the GUI thread.
class UserDialogs {
 public:
  virtual ~UserDialogs() = default;
  // A message dialog (type and buttons as the message dialogs take them; empty details: none);
  // `finished` runs on the GUI thread with its result (1 accepted) once it is answered. False
  // when there is no GUI to show it on: nothing was shown and `finished` never runs.
  virtual bool showMessage(int type, int buttons, const QString& text, const QString& details,
                           std::function<void(int result)> finished) = 0;
  // The share-link and e-mail dialog for a list of paths; false when there is no GUI.
  virtual bool openShareLink(const QStringList& paths) = 0;
  // The upload-link dialog for one folder; false when there is no GUI.
  virtual bool openUploadLink(const QString& folder) = 0;
};

// What the server is handed; the server refuses to be made without every one.
struct ServerServices {
  UpdateOffer* updates = nullptr;
  UserDialogs* dialogs = nullptr;
};
