#pragma once
// The program's local server for the file manager's extensions, its own second instance and
// the monitoring client: one text request per TCP connection on 127.0.0.1, from the first
// free port at 6060 upward, published as the per-user value "Port".
//
// A request is one line, a command word and its arguments separated by "|", ended by a line
// feed; paths come in UTF-8 or in the ANSI code page (Windows-1252). The word's handler writes
// at most one answer, then the connection is closed. Bytes after the first line are never
// read. Only peers of this process's own user are served (another user's connection is closed
// unread, and logged once a minute per user with a count); a line is capped at 64 KiB and a
// connection that sends no complete non-empty line within the idle time is closed.
//
// Threads: the server lives on "TcpServerThread"; its slots run there, and so do the requests
// that only read (status, menus, texts, the lock queries and orders): they never wait behind a
// slow one. A request that calls the platform or the update server, waits for the engine,
// writes the configuration or opens a dialog runs on a worker thread, and its answer is
// written, and the connection closed, when it ends, or the connection is closed unanswered
// past the answer's bound. The task list is written once by setTasks before listening begins
// and only read afterwards.
#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "aggregator.h"
#include "serverservices.h"
#include "store/configuration.h"

class QSocketNotifier;
class RequestWorkers;
class QTcpSocket;
class QThread;

class TcpServer : public QObject {
  Q_OBJECT

 public:
  // A command's handler: it writes its own answer on the connection, or none.
  using Handler = std::function<void(TcpServer& server, QIODevice& connection, const QStringList& arguments)>;

  // One refused folder move, as the request named it.
  struct Move {
    QString source;
    QString destination;
  };
  // Why a folder move was refused: the first three are collected into one warning per reason,
  // the last two ask the user whether to move anyway.
  enum MoveRefusalReason { InvalidSyncType = 0, SourcePermission = 1, DestinationPermission = 2, MoveOut = 3, LargeFolder = 4 };
  // Refusals of one reason that follow each other within this time give one warning.
  static constexpr int kMoveWarningDelayMs = 100;

  struct Options {
    std::uint16_t firstPort = 6060;
    int idleMs = 5000;               // time for a complete non-empty line
    uid_t ownerUid = ::geteuid();    // the only user served
    bool publishPort = true;         // write "Port" once listening
    int workerAnswerMs = 30000;      // bound of a request run on a worker
  };

  // The program's server, which the composition root makes; null before it does (and in tests
  // that make servers of their own).
  static TcpServer* existing();
  // Makes `server` the program's server. It is never freed: a worker still running at the quit
  // may use it.
  static void makeProgramServer(TcpServer* server);

  // A server on a "TcpServerThread" of its own, started when the task list is first set, with
  // what it offers its requests; throws std::invalid_argument when a service is missing.
  // Destroying it stops it and waits for its workers.
  TcpServer(const Options& options, const ServerServices& services);
  ~TcpServer() override;
  // Stops listening, closes every connection and ends the server's thread; drops the requests
  // waiting for a worker, interrupts the platform calls of those running and waits for them
  // at most `wait_ms` (below 0: without bound). True when no worker runs any more. A worker
  // still running may use the server: it is stopped, not freed, while one may.
  bool stop(int wait_ms);
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Copies the task list, then starts listening on the server's thread.
  void setTasks(const std::vector<taskconfig>& tasks);
  // The port listened on; 0 until listening (or when no port was free).
  std::uint16_t port() const { return port_.load(); }
  // Waits until the server listens or found no free port; false after `timeout_ms`.
  bool waitStarted(int timeout_ms);
  const std::vector<taskconfig>& tasks() const { return tasks_; }
  // What the requests ask of the program above the server.
  UpdateOffer& updates() const { return updates_; }
  UserDialogs& dialogs() const { return dialogs_; }

  // The answer writers: the UTF-8 text, or the decimal number, then "\r\n".
  static void writeText(QIODevice& connection, const QString& text);
  static void writeNumber(QIODevice& connection, std::int32_t number);

  // The one rule of every request for "this path is in a task": the path as the kernel walks
  // it (links followed, "." and ".." read) lies below the folder of a task, walked the same
  // way; the first such task holds it. A task's own folder is not inside it, and a path that
  // leaves its task through a link is outside. `resolved` is that path written below the task's
  // folder as configured.
  bool resolvePath(const QString& path, QString& resolved, int& task_id) const;
  bool findTaskOfPath(const QString& path, int& task_id) const;
  bool isUnderTaskRoot(const QString& path) const;
  // The same for a request that acts on the path: a path outside every task is logged.
  bool resolveActionPath(const QString& path, QString& resolved, int& task_id) const;
  // The same rule over a list of tasks; with `rootCounts`, a task's own folder counts as
  // inside it.
  static bool resolvePathIn(const std::vector<taskconfig>& tasks, const QString& path, QString& resolved,
                            int& task_id, bool rootCounts = false);

  // The command table: word -> handler.
  static const std::map<QString, Handler>& commandTable();

  // "b", a second instance's knock: nothing happens and nothing is written.
  static void processBringToFrontRequest(TcpServer& server, QIODevice& connection, const QStringList& arguments);

  // Decodes a request line: UTF-8 when the bytes are valid UTF-8, else Windows-1252.
  static QString decodeRequest(const QByteArray& bytes);
  // A path argument as its sender meant it: "%", ";", "|", CR and LF travel escaped.
  static QString wirePath(const QString& field);
  // A selection argument: its paths, separated by ";", each read back as wirePath does.
  static QStringList wirePaths(const QString& field);

 signals:
  void starting();
  // A folder move was refused (runs handleMoveCancel at once, on the server's thread).
  void folderMoveCanceled(const QString& source, const QString& destination, int reason);

 public slots:
  // Collects a refusal of reasons 0 to 2, or asks the user about one of reasons 3 and 4.
  void handleMoveCancel(const QString& source, const QString& destination, int reason);
  // Shows the collected warning of one reason and empties its list.
  void handleMoveCancelList(int reason);

 private slots:
  void startListening();
  void addConnection();
  void readInput();

 private:
  struct Connection {
    QByteArray buffer;     // every byte received, up to one past the line cap
    int scanned = 0;       // where the search for the next line end goes on
    bool done = false;
    quint64 request = 0;  // the request a worker answers, 0 when none
  };

  // Refused peers of one user (or of none found): counted, and logged once a minute.
  struct Refusals {
    std::chrono::steady_clock::time_point logged;
    int since = 0;  // refused since the last line
  };

  void accept(int fd);
  void refuse(int fd, std::optional<uid_t> owner);
  void readRequest(QTcpSocket* socket);
  // Runs the line's handler; false when a worker runs it and answers later.
  bool dispatch(QTcpSocket* socket, const QByteArray& line);
  static bool runsOnWorker(const QString& word, const QStringList& arguments);
  // A worker's answer, on the server's thread: written when its connection still waits.
  void deliver(QTcpSocket* socket, quint64 request, const QByteArray& answer);
  void finish(QTcpSocket* socket);

  const Options options_;
  UpdateOffer& updates_;
  UserDialogs& dialogs_;
  QThread* thread_ = nullptr;
  bool threadStarted_ = false;
  int listenFd_ = -1;
  QSocketNotifier* listener_ = nullptr;
  std::vector<taskconfig> tasks_;
  Aggregator<Move>* moveAggregator_ = nullptr;
  QHash<QTcpSocket*, Connection> connections_;
  std::map<long long, Refusals> refusals_;  // by uid, -1 for a peer not found
  std::unique_ptr<RequestWorkers> workers_;
  quint64 lastRequest_ = 0;
  std::atomic<std::uint16_t> port_{0};
  std::atomic<bool> started_{false};
};
