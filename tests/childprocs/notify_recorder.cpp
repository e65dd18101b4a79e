// A desktop notification service for the display tests: it owns
// org.freedesktop.Notifications on the session bus and appends every call it receives to the
// journal file given as its argument, one JSON line each, with the time it came.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QVariantMap>

#include <cstdio>

// Answers desktop notification calls through Qt's D-Bus export: the slots become methods of the
// interface named in the class info, and the event loop in main runs them one at a time, so the id
// counter and the journal need no lock. Notify and CloseNotification both end in write, which
// stamps the line; the two query slots only reply.
class Recorder : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit Recorder(const QString& path) : journal(path) {}

 public slots:
  QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }

  // Qt sends the return value as the first output and the reference parameters after it, so their
  // order is part of the D-Bus signature.
  QString GetServerInformation(QString& vendor, QString& version, QString& protocol_version) {
    vendor = QStringLiteral("tests");
    version = QStringLiteral("1");
    protocol_version = QStringLiteral("1.2");
    return QStringLiteral("notify-recorder");
  }

  // A nonzero replaces is returned as the id and leaves the counter alone: calls with 0, 0, 2, 0
  // get 1, 2, 2, 3.
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout) {
    Q_UNUSED(icon);
    Q_UNUSED(actions);
    const uint id = replaces != 0 ? replaces : ++lastId;
    QJsonObject line{{"call", "Notify"},  {"app", app},   {"replaces", qint64(replaces)}, {"id", qint64(id)},
                     {"summary", summary}, {"body", body}, {"timeout", timeout}};
    if (hints.contains(QStringLiteral("image-data"))) {
      const QDBusArgument arg = hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
      int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
      bool alpha = false;
      QByteArray bytes;
      // The fields must be read in the order the sender packed them.
      arg.beginStructure();
      arg >> width >> height >> stride >> alpha >> bits >> channels >> bytes;
      arg.endStructure();
      line.insert("image", QStringLiteral("%1x%2 %3 bytes").arg(width).arg(height).arg(bytes.size()));
    }
    write(line);
    return id;
  }

  void CloseNotification(uint id) { write({{"call", "CloseNotification"}, {"id", qint64(id)}}); }

 private:
  // The file is closed on return, so the line is written out before the caller gets its reply.
  void write(QJsonObject line) {
    line.insert("ms", QDateTime::currentMSecsSinceEpoch());
    QFile out(journal);
    if (!out.open(QIODevice::Append)) return;
    out.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
  }

  QString journal;
  uint lastId = 0;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  Recorder recorder(QString::fromLocal8Bit(argv[1]));
  QDBusConnection bus = QDBusConnection::sessionBus();
  // The object comes first, so a client that sees the name appear can already call it.
  if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &recorder,
                          QDBusConnection::ExportAllSlots) ||
      !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
    std::fprintf(stderr, "notify-recorder: cannot own the service\n");
    return 1;
  }
  return app.exec();
}

#include "notify_recorder.moc"
