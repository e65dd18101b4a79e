#pragma once
// Turns the transfer events of many threads (a file queued, its size known, each chunk,
// the end) into a few signals for the GUI's transfer list. Producers only mark entries; a
// flush 10 ms after the first change emits one signal per change and transfer. The flush
// runs on the thread that created the broadcaster, which must run an event loop.
#include <QHash>
#include <QObject>
#include <QSemaphore>
#include <QString>

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <vector>

struct TransferBroadcastEntry {
  QString path;
  bool isDownload = false;
  std::uint64_t sentBytes = 0;
  std::uint64_t lastNotified = 0;
  std::uint64_t size = 0;
  std::uint32_t flags = 0;  // waiting for the next flush: 1 started, 2 size defined, 4 updated, 8 ended
  std::uint64_t order = 0;  // rises with each entry added
};

class TransferBroadcast : public QObject {
  Q_OBJECT

 public:
  enum : std::uint32_t { flag_started = 1, flag_size = 2, flag_updated = 4, flag_ended = 8 };

  static TransferBroadcast* getInstance();

  void startDownload(const QString& path);
  void startUpload(const QString& path);
  // A new entry, even when the path already has one.
  void addTransfer(const QString& path, bool isDownload);
  void setTransferSize(const QString& path, std::uint64_t size);
  void addTransferProgress(const QString& path, std::uint64_t bytes);
  void endTransfer(const QString& path);
  // Emits the state of every entry, for a list that was wired late.
  void resendAll();

  // For test binaries that run many cases in one process (defined with the tests, never built
  // into the program): every entry is forgotten. A flush already on its way finds none.
  struct testing {
    static void reset();
  };

 signals:
  void transferStarted(const QString& path, bool isDownload);
  void transferSizeDefined(const QString& path, quint64 size);
  void transferUpdated(const QString& path, quint64 sentBytes);
  void transferEnded(const QString& path);

 private slots:
  void update();

 private:
  TransferBroadcast();
  using Entries = std::list<TransferBroadcastEntry>;

  void scheduleUpdate();
  // The oldest entry of the path, or entries.end().
  Entries::iterator firstOf(const QString& path);
  // Keeps the entry for the next flush; its flags are already set.
  void mark(Entries::iterator it);

  std::mutex mutex;  // std::mutex rather than QMutex: a thread checker sees it
  QSemaphore pending{1};  // its permit is taken while a flush is scheduled
  Entries entries;
  // With thousands of files queued, walking every entry per chunk and per flush cost more than
  // the transfers: each path's entries (oldest first) and the ones marked since the last flush
  // (in the order they were added, which is the order the flush speaks in) are kept apart.
  QHash<QString, std::vector<Entries::iterator>> byPath;
  std::map<std::uint64_t, Entries::iterator> marked;
  std::uint64_t nextOrder = 0;
};
