#include "tcpserver.h"

#include <QBuffer>
#include <QMetaObject>
#include <QSet>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "explorerrequests.h"
#include "fs/registryvalues.h"
#include "oscompat/codepages.h"
#include "oscompat/peeruid.h"
#include "monitoringrequests.h"
#include "moveveto.h"
#include "runtime/applogger.h"
#include "requestworkers.h"
#include "shellrequests.h"
#include "requestwords.h"
#include "wirepaths.h"

namespace {

constexpr int kMaxLineBytes = 64 * 1024;
constexpr int kAnswerWaitMs = 30000;
// Connections taken per turn of the server's event loop: a flood of connections waits its
// turn behind the requests already read.
constexpr int kAcceptsPerTurn = 16;
constexpr auto kRefusalLogPeriod = std::chrono::minutes(1);
// Slow requests run at most this many at a time; more wait their turn.
constexpr int kWorkerThreads = 4;

// A listening socket on 127.0.0.1 at `port`; -1 when the port is taken.
int listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // As a Qt listener does: a port whose old connections linger closed is still free.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TcpServer* g_instance = nullptr;

// The path as the kernel walks it: every link of its existing part followed, "." and ".."
// read where they stand; the part that does not exist yet is appended, normalised. One walk of
// the kernel's whatever the depth (the opened path's name read back). Empty for a relative
// path, one that cannot be walked (no right, a loop of links), or a name too long.
std::string real_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  std::string head = path;
  std::string tail;
  std::string real;
  for (;;) {
    const int fd = ::open(head.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
      char name[PATH_MAX];
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), name, sizeof name);
      ::close(fd);
      if (n <= 0 || n >= static_cast<ssize_t>(sizeof name)) return {};
      real.assign(name, static_cast<std::size_t>(n));
      break;
    }
    if (errno != ENOENT && errno != ENOTDIR) return {};
    // Not there (yet): its parent is walked, the name kept for after.
    const std::size_t slash = head.find_last_of('/');
    tail = tail.empty() ? head.substr(slash + 1) : head.substr(slash + 1) + '/' + tail;
    head = slash == 0 ? std::string("/") : head.substr(0, slash);
  }
  if (tail.empty()) return real;
  std::string joined = (std::filesystem::path(real) / tail).lexically_normal().string();
  while (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

// The folder as the prefix rule compares it: with one "/" at its end.
QString root_prefix(const std::string& folder) {
  QString root = QString::fromStdString(folder);
  if (!root.endsWith('/')) root += '/';
  return root;
}

}  // namespace

namespace {

template <class Service>
Service& required(Service* service, const char* what) {
  if (!service) throw std::invalid_argument(std::string("local server made without its ") + what);
  return *service;
}

}  // namespace

TcpServer* TcpServer::existing() { return g_instance; }

void TcpServer::makeProgramServer(TcpServer* server) { g_instance = server; }

TcpServer::TcpServer(const Options& options, const ServerServices& services)
    : options_(options),
      updates_(required(services.updates, "update offer")),
      dialogs_(required(services.dialogs, "dialogs")),
      workers_(std::make_unique<RequestWorkers>(kWorkerThreads)) {
  connect(this, &TcpServer::starting, this, &TcpServer::startListening);
  // A child: it goes to the server's thread with the server, its timers with it.
  moveAggregator_ = new Aggregator<Move>(kMoveWarningDelayMs, this);
  // Emitted by "m" on a worker: handled on the server's thread, where the aggregator lives.
  connect(this, &TcpServer::folderMoveCanceled, this, &TcpServer::handleMoveCancel);
  connect(moveAggregator_, &BaseAggregator::timeOut, this, &TcpServer::handleMoveCancelList);
  thread_ = new QThread();
  thread_->setObjectName(QStringLiteral("TcpServerThread"));
  // Started with the task list: the composition root makes the server before the application
  // object exists, and a thread's event loop needs one.
  moveToThread(thread_);
}

TcpServer::~TcpServer() {
  stop(-1);
  delete thread_;
  if (g_instance == this) g_instance = nullptr;
}

bool TcpServer::stop(int wait_ms) {
  if (thread_->isRunning()) {
    // The listener and the connections live on the server's thread: they go there.
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Open connections, those waiting for a worker and those still sending their answer.
          connections_.clear();
          for (QTcpSocket* socket : findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
            socket->disconnect(this);
            socket->abort();
            delete socket;
          }
          delete listener_;
          listener_ = nullptr;
          if (listenFd_ >= 0) ::close(listenFd_);
          listenFd_ = -1;
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
  }
  return workers_->stop(wait_ms);
}

void TcpServer::setTasks(const std::vector<taskconfig>& tasks) {
  if (&tasks != &tasks_) tasks_ = tasks;
  if (!threadStarted_) {
    threadStarted_ = true;
    thread_->start(QThread::InheritPriority);
  }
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
  if (listenFd_ < 0) {
    for (std::uint32_t port = options_.firstPort; port <= 65535; ++port) {
      const int fd = listen_on(static_cast<std::uint16_t>(port));
      if (fd < 0) continue;
      listenFd_ = fd;
      listener_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
      connect(listener_, &QSocketNotifier::activated, this, &TcpServer::addConnection);
      port_ = static_cast<std::uint16_t>(port);
      if (options_.publishPort) registry_write_port(port);
      break;
    }
  }
  started_ = true;
}

void TcpServer::addConnection() {
  // A few at a time: the notifier fires again on the next turn while connections wait, after
  // the connections already open had theirs.
  for (int taken = 0; taken < kAcceptsPerTurn && listenFd_ >= 0; ++taken) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    accept(fd);
  }
}

void TcpServer::accept(int fd) {
  const std::optional<uid_t> owner = oscompat::tcp_peer_uid(fd);
  if (!owner || *owner != options_.ownerUid) {
    // Another user's program, or one that cannot be told apart: not a byte for it.
    refuse(fd, owner);
    return;
  }
  auto* socket = new QTcpSocket(this);
  // What a request may hold, and no more, waits in memory; the rest waits in the kernel.
  socket->setReadBufferSize(kMaxLineBytes + 1);
  if (!socket->setSocketDescriptor(fd)) {
    ::close(fd);
    delete socket;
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

void TcpServer::refuse(int fd, std::optional<uid_t> owner) {
  const auto now = std::chrono::steady_clock::now();
  const long long key = owner ? static_cast<long long>(*owner) : -1;
  auto found = refusals_.find(key);
  if (found != refusals_.end() && now - found->second.logged < kRefusalLogPeriod) {
    ++found->second.since;
  } else {
    const int since = found == refusals_.end() ? 1 : found->second.since + 1;
    refusals_[key] = Refusals{now, 0};
    log_warning(QStringLiteral("[SVR] Connexion refusee, le client n'appartient pas a cet utilisateur (%1, %2 "
                               "connexion(s) refusee(s) depuis le dernier message)")
                    .arg(owner ? QStringLiteral("uid ") + QString::number(*owner) : QStringLiteral("introuvable"))
                    .arg(since));
  }
  // Reset at once: nothing of the refused connection lingers on this side.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd);
}

void TcpServer::readInput() {
  auto* socket = qobject_cast<QTcpSocket*>(sender());
  if (!socket || !connections_.contains(socket)) return;
  readRequest(socket);
}

void TcpServer::readRequest(QTcpSocket* socket) {
  Connection& connection = connections_[socket];
  if (connection.done) return;
  // Every byte before the request counts against the cap, blank lines included; one byte more
  // than the cap is taken to tell that it was passed.
  const qint64 room = kMaxLineBytes + 1 - connection.buffer.size();
  if (room > 0) connection.buffer += socket->read(room);
  // Each byte is looked at once: the search goes on where the last one stopped.
  for (;;) {
    const int end = connection.buffer.indexOf('\n', connection.scanned);
    if (end < 0) {
      connection.scanned = connection.buffer.size();
      break;
    }
    const QByteArray line =
        QByteArray::fromRawData(connection.buffer.constData() + connection.scanned, end - connection.scanned).trimmed();
    connection.scanned = end + 1;
    if (end > kMaxLineBytes) break;
    // A blank line asks nothing: the next line may still come.
    if (line.isEmpty()) continue;
    connection.done = true;
    // Answered now, or by a worker later (and closed then).
    if (dispatch(socket, QByteArray(line.constData(), line.size()))) finish(socket);
    return;
  }
  if (connection.buffer.size() > kMaxLineBytes) {
    log_warning(QStringLiteral("[SVR] Requete trop longue, connexion fermee"));
    finish(socket);
  }
}

bool TcpServer::runsOnWorker(const QString& word, const QStringList& arguments) {
  // What calls the platform or the update server, waits for the engine, writes the
  // configuration or opens a dialog.
  using namespace request_words;
  static const QSet<QString> slow = {
      QLatin1String(kMove),        QLatin1String(kShareLink),  QLatin1String(kUploadLink),
      QLatin1String(kAddTask),     QLatin1String(kRemoveTask), QLatin1String(kTasksJson),
      QLatin1String(kFoldersJson), QLatin1String(kUpdatePath), QLatin1String(kUpdateState)};
  if (word == QLatin1String(kCommand)) {
    // Lock and unlock only queue their events; the dialogs and the sync types do more.
    const int id = arguments.value(0).toInt();
    return id >= 3 && id <= 6;
  }
  return slow.contains(word);
}

bool TcpServer::dispatch(QTcpSocket* socket, const QByteArray& line) {
  QStringList arguments = decodeRequest(line).split('|', Qt::KeepEmptyParts);
  const QString word = arguments.takeFirst();
  const auto& table = commandTable();
  const auto found = table.find(word);
  if (found == table.end()) return true;
  const Handler handler = found->second;
  if (!runsOnWorker(word, arguments)) {
    try {
      handler(*this, *socket, arguments);
    } catch (const std::exception& e) {
      log_error(QStringLiteral("[SVR] Erreur lors du traitement de la requete \"%1\" : %2").arg(word, e.what()));
    }
    return true;
  }
  const quint64 request = ++lastRequest_;
  connections_[socket].request = request;
  const bool posted = workers_->post([this, handler, word, arguments, socket, request] {
    QBuffer answer;
    answer.open(QIODevice::WriteOnly);
    try {
      handler(*this, answer, arguments);
    } catch (const std::exception& e) {
      log_error(QStringLiteral("[SVR] Erreur lors du traitement de la requete \"%1\" : %2").arg(word, e.what()));
    }
    // The socket belongs to the server's thread: the answer goes there.
    QMetaObject::invokeMethod(
        this, [this, socket, request, bytes = answer.data()] { deliver(socket, request, bytes); },
        Qt::QueuedConnection);
  });
  if (!posted) return true;
  // The answer's bound: a request still running then is closed unanswered, its late answer
  // dropped.
  QTimer::singleShot(options_.workerAnswerMs, socket, [this, socket, request, word] {
    const auto it = connections_.constFind(socket);
    if (it == connections_.constEnd() || it->request != request) return;
    log_warning(QStringLiteral("[SVR] Requete \"%1\" sans reponse apres %2 ms, connexion fermee")
                    .arg(word)
                    .arg(options_.workerAnswerMs));
    finish(socket);
  });
  return false;
}

void TcpServer::deliver(QTcpSocket* socket, quint64 request, const QByteArray& answer) {
  // The connection may have gone meanwhile (closed by its peer, or by the bound).
  const auto it = connections_.constFind(socket);
  if (it == connections_.constEnd() || it->request != request) return;
  socket->write(answer);
  finish(socket);
}

void TcpServer::finish(QTcpSocket* socket) {
  connections_.remove(socket);
  socket->disconnect(this);
  // The answer leaves in the background, the connection closing once it has; one that has not
  // left within the wait is dropped. The server thread never waits on a peer.
  connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kAnswerWaitMs, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  socket->disconnectFromHost();
  if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
}

QString TcpServer::decodeRequest(const QByteArray& bytes) {
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() == bytes) return text;
  return QString::fromStdString(oscompat::ansi_to_utf8(bytes.toStdString()));
}

QString TcpServer::wirePath(const QString& field) {
  return QString::fromStdString(wirepaths::decode(field.toStdString()));
}

QStringList TcpServer::wirePaths(const QString& field) {
  QStringList out;
  for (const std::string& path : wirepaths::split(field.toStdString())) out << QString::fromStdString(path);
  return out;
}

void TcpServer::writeText(QIODevice& connection, const QString& text) {
  connection.write(text.toUtf8() + "\r\n");
}

void TcpServer::writeNumber(QIODevice& connection, std::int32_t number) {
  connection.write(QByteArray::number(number) + "\r\n");
}

bool TcpServer::findTaskOfPath(const QString& path, int& task_id) const {
  QString resolved;
  return resolvePath(path, resolved, task_id);
}

bool TcpServer::isUnderTaskRoot(const QString& path) const {
  int ignored = 0;
  return findTaskOfPath(path, ignored);
}

bool TcpServer::resolvePath(const QString& path, QString& resolved, int& task_id) const {
  return resolvePathIn(tasks_, path, resolved, task_id);
}

bool TcpServer::resolveActionPath(const QString& path, QString& resolved, int& task_id) const {
  if (resolvePath(path, resolved, task_id)) return true;
  log_warning(QStringLiteral("[SVR] Chemin hors des taches de synchronisation ignore : '%1'").arg(path));
  return false;
}

bool TcpServer::resolvePathIn(const std::vector<taskconfig>& tasks, const QString& path, QString& resolved,
                              int& task_id, bool rootCounts) {
  const std::string real = real_path(path.toStdString());
  if (real.empty()) return false;
  for (const taskconfig& task : tasks) {
    std::string root = real_path(task.local_folder);
    if (root.empty()) continue;
    if (rootCounts && real == root) {
      QString configured = QString::fromStdString(task.local_folder);
      while (configured.size() > 1 && configured.endsWith('/')) configured.chop(1);
      resolved = configured;
      task_id = task.id;
      return true;
    }
    if (root.back() != '/') root += '/';
    if (real.size() > root.size() && real.compare(0, root.size(), root) == 0) {
      // Given back below the folder as configured, where the engine knows the task's paths.
      resolved = root_prefix(task.local_folder) + QString::fromStdString(real.substr(root.size()));
      task_id = task.id;
      return true;
    }
  }
  return false;
}

void TcpServer::processBringToFrontRequest(TcpServer&, QIODevice&, const QStringList&) {
  // The second instance only knocks: the running one stays where it is.
}

const std::map<QString, TcpServer::Handler>& TcpServer::commandTable() {
  // Built once, at the first request, and never changed.
  using namespace request_words;
  static const std::map<QString, Handler> table = {
      {QLatin1String(kGetRoot), explorer_requests::get_root},
      {QLatin1String(kGetStatus), explorer_requests::get_status},
      {QLatin1String(kGetMenus), explorer_requests::get_menus},
      {QLatin1String(kCommand), explorer_requests::cmd},
      {QLatin1String(kMove), move_requests::move},
      {QLatin1String(kLock), shell_requests::lock},
      {QLatin1String(kTexts), shell_requests::texts},
      {QLatin1String(kStatusChanged), shell_requests::status_changed},
      {QLatin1String(kShareLink), shell_requests::share_link},
      {QLatin1String(kUploadLink), explorer_requests::upload_link},
      {QLatin1String(kBringToFront), TcpServer::processBringToFrontRequest},
      {QLatin1String(kNothing), shell_requests::nothing},
      {QLatin1String(kIsService), monitoring_requests::is_service},
      {QLatin1String(kWorkLeft), monitoring_requests::work_left},
      {QLatin1String(kAddTask), monitoring_requests::add_task},
      {QLatin1String(kRemoveTask), monitoring_requests::remove_task},
      {QLatin1String(kTasksJson), monitoring_requests::tasks_json},
      {QLatin1String(kFoldersJson), monitoring_requests::folders_json},
      {QLatin1String(kReport), monitoring_requests::report},
      {QLatin1String(kInstallerPath), monitoring_requests::installer_path},
      {QLatin1String(kUpdatePath), monitoring_requests::update_path},
      {QLatin1String(kUpdateState), monitoring_requests::update_state},
  };
  return table;
}
