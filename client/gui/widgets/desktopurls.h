#pragma once
// Every http, https and file address the GUI opens (QDesktopServices::openUrl, links in
// labels) goes to the desktop opener of oscompat, as an argument, never through a shell.
#include <QObject>
#include <QString>

class QUrl;

class DesktopUrlOpener : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 public slots:
  // A file address is handed over as its local path, the others as their encoded text.
  void openUrl(const QUrl& url);
};

// Installs the opener for the three schemes; once per process, after the application exists.
void install_url_handlers();

// Opens the address through the desktop opener when it is an http or https address; any other
// (file, custom scheme, relative) is refused. True when it was handed over.
bool open_web_address(const QString& address);
