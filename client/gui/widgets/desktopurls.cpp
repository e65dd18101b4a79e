/*
 * Sends web and file addresses to oscompat::desktop_open, either through the handler that
 * QDesktopServices calls or directly from open_web_address, which checks the address first.
 */
#include "widgets/desktopurls.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>

#include "oscompat/desktopopen.h"

void DesktopUrlOpener::openUrl(const QUrl& url) {
  const QString target = url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded);
  oscompat::desktop_open(target.toStdString());
}

void install_url_handlers() {
  static DesktopUrlOpener* opener = nullptr;
  if (opener) return;
  opener = new DesktopUrlOpener(QCoreApplication::instance());
  // The slot is found by its name at run time, so renaming openUrl would break this without a
  // compile error.
  for (const char* scheme : {"http", "https", "file"})
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), opener, "openUrl");
}

bool open_web_address(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return false;
  return oscompat::desktop_open(url.toString(QUrl::FullyEncoded).toStdString());
}
