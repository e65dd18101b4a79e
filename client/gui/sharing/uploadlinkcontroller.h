#pragma once
// Drives one upload-link dialog: builds it around the upload-link page on the GUI thread,
// has the link created on the platform once the dialog is on screen (the page busy meanwhile;
// the call runs off the GUI thread, and a dialog closed first drops its answer), and answers
// the page: copies
// the address, prepares an e-mail in the user's mail program, saves a new expiration. Every
// request gets its own controller, dialog and link; the controller goes when its dialog closes.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

#include "api/sharelinks.h"

class SharingService;
class UploadLinkWidget;

class UploadLinkController : public QObject {
  Q_OBJECT

 public:
  // Callable from any thread (the local server calls it on its own): the dialog for the folder
  // is shown later on the GUI thread. Returns at once.
  static void open(const QString& path);
  // The same with the platform reached through `sharing`, which must outlive the dialog.
  static void open(const QString& path, SharingService& sharing);

  ~UploadLinkController() override;

  static void showToast(const QString& text, const QColor& colour);

  // Controllers alive in the process, for readers of their life.
  static int liveControllers() { return live.load(); }

 signals:
  void starting();
  void loading();

 public slots:
  void openDialog();
  void generateLink();
  void save(UploadLink sent);
  void copyLinkToclipboard(QString url);
  void sendEmail(QString platform, QString url);

 private:
  UploadLinkController(const QString& path, SharingService& sharing);

  SharingService& sharing;
  QPointer<UploadLinkWidget> page;
  UploadLink link;

  static std::atomic<int> live;
};
