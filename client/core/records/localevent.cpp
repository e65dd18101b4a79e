#include "records/localevent.h"

#include <atomic>

#include "fs/pathqueries.h"

namespace {
std::atomic<quint64> g_next_local_event_id{1};
}

LocalEvent::LocalEvent(quint8 origin_) : origin(origin_), id(g_next_local_event_id.fetch_add(1)) {}

void LocalEvent::setType(qint32 t) {
  type = t;
  maxAttempts = 10;
}

void LocalEvent::setTypeKeepBase(qint32 t) {
  maxAttempts = 10;
  if (t == LocalAdd || t == LocalModify || t == LocalDelete) type = t;
}

void LocalEvent::markExhausted() {
  attempts = maxAttempts;
  treated = true;
}

void LocalEvent::resetState() {
  treated = false;
  attempts = 0;
}

const char* LocalEvent::originPrefix(quint8 o) {
  switch (o) {
    case LocalOriginWatcher: return "W-";
    case LocalOriginWatcherContent: return "U-";
    case LocalOriginCacheComparison: return "C-";
    case LocalOriginOwnChange: return "Z-";
    case LocalOriginShellCommand: return "A-";
    case LocalOriginReserved: return "S-";
    case LocalOriginGenerated: return "G-";
    default: return "X-";
  }
}

QString LocalEvent::typeName(qint32 t, bool file) {
  switch (t) {
    case LocalAdd: return file ? QStringLiteral("add_file") : QStringLiteral("add_dir");
    case LocalModify: return file ? QStringLiteral("mod_file") : QStringLiteral("mod_dir");
    case LocalDelete: return QStringLiteral("del_elem");
    case LocalMove: return file ? QStringLiteral("mv_file") : QStringLiteral("mv_dir");
    case LocalLock: return QStringLiteral("lock");
    case LocalUnlock: return QStringLiteral("unlock");
    case LocalIgnoredAdd: return file ? QStringLiteral("ignore_add_file") : QStringLiteral("ignore_add_dir");
    case LocalIgnoredDelete: return QStringLiteral("ignore_del");
    case LocalForcedAdd: return file ? QStringLiteral("force_add_file") : QStringLiteral("force_add_dir");
    case LocalUnknown: return QStringLiteral("unknown");
    default: return QStringLiteral("???");
  }
}

bool LocalEvent::reaches(const std::string& path) const {
  // An empty place (no destination) reaches nothing; the path queries would take it for the root.
  const auto at_or_below = [&](const std::string& at) {
    return !at.empty() && genericfilesystem::is_inside(at, path, true);
  };
  return at_or_below(source) || at_or_below(destination);
}

QString LocalEvent::toString() const {
  // Built by concatenation: a path may hold "%1" and must come out as it is.
  QString out = QStringLiteral("type=") + typeName(type, isFile) + QStringLiteral(" id=") +
                QLatin1String(originPrefix(origin)) + QString::number(id) + QStringLiteral(" parent=") +
                (parentId != 0 ? QString::number(parentId) : QStringLiteral("?")) +
                QStringLiteral(" source=\"") + QString::fromStdString(source) + QLatin1Char('"');
  if (type == LocalMove)
    out += QStringLiteral(" dest=\"") + QString::fromStdString(destination) + QLatin1Char('"');
  return out;
}
