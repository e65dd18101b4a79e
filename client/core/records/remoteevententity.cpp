#include "records/remoteevententity.h"

#include <atomic>

#include "fs/fileinfo.h"

namespace {
std::atomic<quint64> g_next_sequence{0};
const QString kDateFormat = QStringLiteral("dd/MM/yyyy");
}  // namespace

RemoteEventEntity::RemoteEventEntity(quint8 origin_)
    : QObject(nullptr), sequence(g_next_sequence.fetch_add(1)), origin(origin_) {}

RemoteEventEntity::RemoteEventEntity(const RemoteEventEntity& other) : QObject(nullptr) {
  copyFields(other);
}

RemoteEventEntity& RemoteEventEntity::operator=(const RemoteEventEntity& other) {
  if (this != &other) copyFields(other);
  return *this;
}

void RemoteEventEntity::copyFields(const RemoteEventEntity& o) {
  sequence = o.sequence;
  origin = o.origin;
  eventId = o.eventId;
  objectId = o.objectId;
  parentId = o.parentId;
  cancelled = o.cancelled.load();
  author = o.author;
  type = o.type;
  option = o.option;
  taskId = o.taskId;
  urgent = o.urgent;
  isFile = o.isFile;
  control = o.control;
  reinit = o.reinit;
  attempts = o.attempts;
  maxAttempts = o.maxAttempts;
  retryDays = o.retryDays;
  lastRetryDate = o.lastRetryDate;
  changeId = o.changeId;
  resultCode = o.resultCode;
  forceDownload = o.forceDownload;
  sourceEventId = o.sourceEventId;
  handedOver = o.handedOver;
  fromFirstSync = o.fromFirstSync;
  replaceLocalCopy = o.replaceLocalCopy;
  fileName = o.fileName;
  localPath = o.localPath;
  localParentPath = o.localParentPath;
  inTransfer = o.inTransfer;
  cacheCorruptionReported = o.cacheCorruptionReported;
  transferId = o.transferId;
  showInTransfers = o.showInTransfers;
  conflictCopy = o.conflictCopy;
  deferred = o.deferred;
  syntheticMark = o.syntheticMark;
  fileInfo_ = o.fileInfo_;
}

void RemoteEventEntity::resetAttempts() {
  cancelled = false;
  attempts = 0;
  deferred = false;
}

void RemoteEventEntity::setDeferred(bool value) {
  if (eventId != 0) deferred = value;
}

void RemoteEventEntity::setFileInfo(BaseFileInfo* info) { fileInfo_.reset(info); }

FileInfoCustom* RemoteEventEntity::fileInfo() const { return dynamic_cast<FileInfoCustom*>(fileInfo_.get()); }

std::shared_ptr<FileInfoCustom> RemoteEventEntity::takeFileInfo() {
  auto record = std::dynamic_pointer_cast<FileInfoCustom>(fileInfo_);
  fileInfo_.reset();
  return record;
}

void RemoteEventEntity::setType(quint32 t) {
  type = t;
  switch (t) {
    case RemoteAddDir:
    case RemoteModDir:
    case RemoteDelDir:
    case RemoteAddRights:
    case RemoteModRights:
    case RemoteDelRights:
    case RemoteDelUser:
    case RemoteDelUserContent:
      isFile = false;
      break;
    case RemoteLock:
    case RemoteUnlock:
      isFile = true;
      break;
    case RemoteReport:
    case RemoteCleanRights:
    case RemoteResetRights:
      isFile = false;
      control = true;
      break;
    case RemoteUploadRequest:
      isFile = true;
      control = true;
      break;
    default:
      break;
  }
  maxAttempts = kAttempts;
}

QString RemoteEventEntity::typeName(quint32 t) {
  switch (t) {
    case RemoteAddFile: return QStringLiteral("add_file");
    case RemoteModFile: return QStringLiteral("mod_file");
    case RemoteDelFile: return QStringLiteral("del_file");
    case RemoteAddDir: return QStringLiteral("add_dir");
    case RemoteModDir: return QStringLiteral("mod_dir");
    case RemoteDelDir: return QStringLiteral("del_dir");
    case RemoteLock: return QStringLiteral("lock");
    case RemoteUnlock: return QStringLiteral("unlock");
    case RemoteReport: return QStringLiteral("report");
    case RemoteAddRights: return QStringLiteral("add_rights");
    case RemoteModRights: return QStringLiteral("mod_rights");
    case RemoteDelRights: return QStringLiteral("del_rights");
    case RemoteDelUser: return QStringLiteral("del_usr");
    case RemoteSyncChange: return QStringLiteral("changement_synchro");
    case RemoteDatabaseCheck: return QStringLiteral("analyse_BDD");
    default: return QString();
  }
}

QString RemoteEventEntity::toLogText() const {
  if (type == RemoteSyncChange || type == RemoteDatabaseCheck)
    return QStringLiteral("type=") + typeName(type);
  const char* prefix;
  switch (origin) {
    case RemoteOriginGenerated: prefix = "g-"; break;
    case RemoteOriginSyncChange: prefix = "s-"; break;
    case RemoteOriginPlatform: prefix = ""; break;
    case RemoteOriginInitialSync: prefix = "i-"; break;
    case RemoteOriginCacheComparison: prefix = "c-"; break;
    default: prefix = "x-"; break;
  }
  const quint64 id = eventId > 0 ? static_cast<quint64>(eventId) : sequence;
  const QString change = changeId != 0 ? QStringLiteral(" change=%1").arg(changeId) : QString();
  QString name = typeName(type);
  if (name.isEmpty()) name = QString::number(type);
  const QString parent = parentId != 0 ? QString::number(parentId) : QStringLiteral("?");
  return QStringLiteral("id=") + QLatin1String(prefix) + QString::number(id) + change +
         QStringLiteral(" type=") + name + QStringLiteral(" cible=") + QString::number(objectId) +
         QStringLiteral(" parent=") + parent;
}

void RemoteEventEntity::setCancelled(bool b) {
  cancelled = b;
  if (b) attempts = maxAttempts;
}

std::string RemoteEventEntity::dateText() const {
  if (!lastRetryDate.isValid()) return {};
  return lastRetryDate.toString(kDateFormat).toStdString();
}

void RemoteEventEntity::setDateText(std::string text) {
  const QDate day = QDate::fromString(QString::fromStdString(text), kDateFormat);
  lastRetryDate = day.isValid() ? QDateTime(day, QTime(0, 0)) : QDateTime();
}
