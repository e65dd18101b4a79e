#include "tcpserver.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <exception>
#include <filesystem>
#include <thread>

#include "explorerrequests.h"
#include "fs/registryvalues.h"
#include "oscompat/codepages.h"
#include "monitoringrequests.h"
#include "moveveto.h"
#include "peeruid.h"
#include "runtime/applogger.h"
#include "shellrequests.h"

namespace {

constexpr int kMaxLineBytes = 64 * 1024;
constexpr int kAnswerWaitMs = 30000;

TcpServer* g_instance = nullptr;

// The folder as the prefix rule compares it: with one "/" at its end.
QString root_prefix(const std::string& folder) {
  QString root = QString::fromStdString(folder);
  if (!root.endsWith('/')) root += '/';
  return root;
}

}  // namespace

TcpServer* TcpServer::instance() {
  // First called by the initialisation thread, before any other thread can reach the server.
  if (!g_instance) g_instance = new TcpServer(Options{});
  return g_instance;
}

TcpServer* TcpServer::existing() { return g_instance; }

TcpServer::TcpServer(const Options& options) : options_(options) {
  connect(this, &TcpServer::starting, this, &TcpServer::startListening);
  // A child: it goes to the server's thread with the server, its timers with it.
  moveAggregator_ = new Aggregator<Move>(kMoveWarningDelayMs, this);
  connect(this, &TcpServer::folderMoveCanceled, this, &TcpServer::handleMoveCancel);
  connect(moveAggregator_, &BaseAggregator::timeOut, this, &TcpServer::handleMoveCancelList);
  thread_ = new QThread();
  thread_->setObjectName(QStringLiteral("TcpServerThread"));
  moveToThread(thread_);
  thread_->start(QThread::InheritPriority);
}

TcpServer::~TcpServer() {
  if (thread_->isRunning()) {
    // The listener and the connections live on the server's thread: they go there.
    QMetaObject::invokeMethod(
        this,
        [this] {
          for (auto it = connections_.begin(); it != connections_.end(); ++it) {
            it.key()->disconnect(this);
            it.key()->abort();
            delete it.key();
          }
          connections_.clear();
          delete listener_;
          listener_ = nullptr;
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
  }
  delete thread_;
  if (g_instance == this) g_instance = nullptr;
}

void TcpServer::setTasks(const std::vector<taskconfig>& tasks) {
  if (&tasks != &tasks_) tasks_ = tasks;
  emit starting();
}

bool TcpServer::waitStarted(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!started_.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void TcpServer::startListening() {
  if (!listener_) {
    listener_ = new QTcpServer(this);
    connect(listener_, &QTcpServer::newConnection, this, &TcpServer::addConnection);
  }
  if (!listener_->isListening()) {
    for (std::uint32_t port = options_.firstPort; port <= 65535; ++port) {
      if (listener_->listen(QHostAddress::LocalHost, static_cast<quint16>(port))) {
        port_ = static_cast<std::uint16_t>(port);
        if (options_.publishPort) registry_write_port(port);
        break;
      }
    }
  }
  started_ = true;
}

void TcpServer::addConnection() {
  while (listener_ && listener_->hasPendingConnections()) accept(listener_->nextPendingConnection());
}

void TcpServer::accept(QTcpSocket* socket) {
  uid_t owner = 0;
  const bool found = find_peer_uid(socket->localAddress().toIPv4Address(), socket->localPort(),
                                   socket->peerAddress().toIPv4Address(), socket->peerPort(), owner);
  if (!found || owner != options_.ownerUid) {
    // Another user's program, or one that cannot be told apart: not a byte for it.
    log_warning(QStringLiteral("[SVR] Connexion refusee, le client n'appartient pas a cet utilisateur (port %1%2)")
                    .arg(socket->peerPort())
                    .arg(found ? QStringLiteral(", uid ") + QString::number(owner) : QStringLiteral(", introuvable")));
    socket->abort();
    socket->deleteLater();
    return;
  }
  connections_.insert(socket, Connection{});
  connect(socket, &QTcpSocket::readyRead, this, &TcpServer::readInput);
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    if (connections_.remove(socket)) socket->deleteLater();
  });
  QTimer::singleShot(options_.idleMs, socket, [this, socket] {
    if (!connections_.contains(socket) || connections_[socket].done) return;
    // No complete request in time: closed without an answer.
    finish(socket);
  });
  if (socket->bytesAvailable() > 0) readRequest(socket);
}

void TcpServer::readInput() {
  auto* socket = qobject_cast<QTcpSocket*>(sender());
  if (!socket || !connections_.contains(socket)) return;
  readRequest(socket);
}

void TcpServer::readRequest(QTcpSocket* socket) {
  Connection& connection = connections_[socket];
  if (connection.done) return;
  connection.buffer += socket->readAll();
  for (;;) {
    const int end = connection.buffer.indexOf('\n');
    if (end < 0) {
      if (connection.buffer.size() > kMaxLineBytes) {
        log_warning(QStringLiteral("[SVR] Requete trop longue, connexion fermee"));
        finish(socket);
      }
      return;
    }
    const QByteArray line = connection.buffer.left(end).trimmed();
    connection.buffer.remove(0, end + 1);
    if (end > kMaxLineBytes) {
      log_warning(QStringLiteral("[SVR] Requete trop longue, connexion fermee"));
      finish(socket);
      return;
    }
    // A blank line asks nothing: the next line may still come.
    if (line.isEmpty()) continue;
    connection.done = true;
    connection.buffer.clear();
    dispatch(*socket, line);
    finish(socket);
    return;
  }
}

void TcpServer::dispatch(QTcpSocket& socket, const QByteArray& line) {
  QStringList arguments = decodeRequest(line).split('|', Qt::KeepEmptyParts);
  const QString word = arguments.takeFirst();
  const auto& table = commandTable();
  const auto handler = table.find(word);
  if (handler == table.end()) return;
  try {
    handler->second(*this, socket, arguments);
  } catch (const std::exception& e) {
    log_error(QStringLiteral("[SVR] Erreur lors du traitement de la requete \"%1\" : %2").arg(word, e.what()));
  }
}

void TcpServer::finish(QTcpSocket* socket) {
  connections_.remove(socket);
  socket->disconnect(this);
  if (socket->bytesToWrite() > 0) socket->waitForBytesWritten(kAnswerWaitMs);
  socket->close();
  socket->deleteLater();
}

QString TcpServer::decodeRequest(const QByteArray& bytes) {
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() == bytes) return text;
  return QString::fromStdString(oscompat::ansi_to_utf8(bytes.toStdString()));
}

void TcpServer::writeText(QIODevice& connection, const QString& text) {
  connection.write(text.toUtf8() + "\r\n");
}

void TcpServer::writeNumber(QIODevice& connection, std::int32_t number) {
  connection.write(QByteArray::number(number) + "\r\n");
}

bool TcpServer::findTaskOfPath(const QString& path, int& task_id) const {
  for (const taskconfig& task : tasks_) {
    if (path.startsWith(root_prefix(task.local_folder))) {
      task_id = task.id;
      return true;
    }
  }
  return false;
}

bool TcpServer::isUnderTaskRoot(const QString& path) const {
  int ignored = 0;
  return findTaskOfPath(path, ignored);
}

bool TcpServer::resolveActionPath(const QString& path, QString& resolved, int& task_id) const {
  return resolvePathIn(tasks_, path, resolved, task_id);
}

bool TcpServer::resolvePathIn(const std::vector<taskconfig>& tasks, const QString& path, QString& resolved,
                              int& task_id, bool rootCounts) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path canonical = fs::weakly_canonical(fs::path(path.toStdString()), error);
  if (!error && canonical.is_absolute()) {
    const std::string text = canonical.lexically_normal().string();
    for (const taskconfig& task : tasks) {
      std::error_code root_error;
      std::string root = fs::weakly_canonical(fs::path(task.local_folder), root_error).lexically_normal().string();
      if (root_error || root.empty()) continue;
      if (root.back() != '/') root += '/';
      if (rootCounts && (text == root || text + '/' == root)) {
        QString configured = QString::fromStdString(task.local_folder);
        while (configured.size() > 1 && configured.endsWith('/')) configured.chop(1);
        resolved = configured;
        task_id = task.id;
        return true;
      }
      if (text.size() > root.size() && text.compare(0, root.size(), root) == 0) {
        // Given back below the folder as configured, where the engine knows the task's paths.
        resolved = root_prefix(task.local_folder) + QString::fromStdString(text.substr(root.size()));
        task_id = task.id;
        return true;
      }
    }
  }
  log_warning(QStringLiteral("[SVR] Chemin hors des taches de synchronisation ignore : '%1'").arg(path));
  return false;
}

void TcpServer::processBringToFrontRequest(TcpServer&, QIODevice&, const QStringList&) {
  // The second instance only knocks: the running one stays where it is.
}

const std::map<QString, TcpServer::Handler>& TcpServer::commandTable() {
  // Built once, at the first request, and never changed.
  static const std::map<QString, Handler> table = {
      {QStringLiteral("get_root"), explorer_requests::get_root},
      {QStringLiteral("get_status"), explorer_requests::get_status},
      {QStringLiteral("get_menus"), explorer_requests::get_menus},
      {QStringLiteral("cmd"), explorer_requests::cmd},
      {QStringLiteral("m"), move_requests::move},
      {QStringLiteral("l"), shell_requests::lock},
      {QStringLiteral("t"), shell_requests::texts},
      {QStringLiteral("status_changed"), shell_requests::status_changed},
      {QStringLiteral("d"), shell_requests::share_link},
      {QStringLiteral("u"), explorer_requests::upload_link},
      {QStringLiteral("b"), TcpServer::processBringToFrontRequest},
      {QStringLiteral("i"), shell_requests::nothing},
      {QStringLiteral("s"), monitoring_requests::is_service},
      {QStringLiteral("si"), monitoring_requests::work_left},
      {QStringLiteral("a"), monitoring_requests::add_task},
      {QStringLiteral("rst"), monitoring_requests::remove_task},
      {QStringLiteral("gst"), monitoring_requests::tasks_json},
      {QStringLiteral("gdl"), monitoring_requests::folders_json},
      {QStringLiteral("brr"), monitoring_requests::report},
      {QStringLiteral("ds"), monitoring_requests::installer_path},
      {QStringLiteral("dsu"), monitoring_requests::update_path},
      {QStringLiteral("upd"), monitoring_requests::update_state},
  };
  return table;
}
