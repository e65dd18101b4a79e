#include "main/notifications/desktopnotifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A hung service must not freeze the windows for long.
constexpr int kCallTimeoutMs = 2000;

// The "image-data" hint, signature (iiibiiay): width, height, row stride, alpha, bits per
// sample, channels, bytes.
struct ImageData {
  int width = 0;
  int height = 0;
  int rowStride = 0;
  bool hasAlpha = true;
  int bitsPerSample = 8;
  int channels = 4;
  QByteArray bytes;
};

QDBusArgument& operator<<(QDBusArgument& arg, const ImageData& image) {
  arg.beginStructure();
  arg << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample << image.channels
      << image.bytes;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ImageData& image) {
  arg.beginStructure();
  arg >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample >> image.channels >>
      image.bytes;
  arg.endStructure();
  return arg;
}

}  // namespace

Q_DECLARE_METATYPE(ImageData)

namespace {

// Plain method calls: a proxy object would introspect the service on every notice.
QDBusMessage call(const QString& method, const QList<QVariant>& args) {
  QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, method);
  message.setArguments(args);
  return QDBusConnection::sessionBus().call(message, QDBus::Block, kCallTimeoutMs);
}

ImageData imageData(const QImage& picture) {
  // Resources are no files the service could read: the picture travels as RGBA bytes.
  const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
  ImageData data;
  data.width = rgba.width();
  data.height = rgba.height();
  data.rowStride = rgba.bytesPerLine();
  data.bytes = QByteArray(reinterpret_cast<const char*>(rgba.constBits()), int(rgba.sizeInBytes()));
  return data;
}

}  // namespace

std::unique_ptr<DesktopNotifier> DesktopNotifier::find() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return nullptr;
  QDBusConnectionInterface* names = bus.interface();
  if (!names || !names->isServiceRegistered(kService).value()) return nullptr;
  qDBusRegisterMetaType<ImageData>();
  std::unique_ptr<DesktopNotifier> notifier(new DesktopNotifier());
  const QDBusReply<QStringList> capabilities = call(QStringLiteral("GetCapabilities"), {});
  notifier->bodyMarkup = capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
  return notifier;
}

quint32 DesktopNotifier::notify(quint32 replacesId, const QString& title, const QString& text, const QImage& picture,
                                int timeoutMs) {
  QVariantMap hints;
  if (!picture.isNull()) hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(picture)));
  // Summaries are plain text; a body is markup only where the service reads markup.
  const QString body = bodyMarkup ? text.toHtmlEscaped() : text;
  const QDBusReply<quint32> reply =
      call(QStringLiteral("Notify"), {QStringLiteral("Quelt Dadaz"), replacesId, QString(), title, body,
                                      QStringList(), hints, timeoutMs});
  return reply.isValid() ? reply.value() : 0;
}

void DesktopNotifier::close(quint32 id) {
  if (id != 0) call(QStringLiteral("CloseNotification"), {id});
}
