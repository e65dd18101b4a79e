#include "records/enginecommands.h"

#include "runtime/handedservice.h"

namespace {

// What the lower libraries get while no engine is handed.
class NoEngine final : public EngineCommands, public EnginePathLocks {
 public:
  bool postSyncChangeEvent(int) override { return false; }
  void addLocalEvent(const LocalEvent&) override {}
  bool addRemoteEvent(const RemoteEventEntity&, bool) override { return false; }
  void pushFrontRemoteEvent(const RemoteEventEntity&) override {}
  void addOwnChange(const LocalEvent&) override {}
  void removeOwnChange(const LocalEvent&) override {}
  void ignoreObject(quint64, bool) override {}
  void noteOwnUpload(qint64, const std::string&) override {}
  void addPendingDownloads(int) override {}
  void removePendingDownloads(int) override {}
  QList<synctask> getTasks() override { return {}; }
  bool lock(const std::string&, int) override { return false; }
  void unlock(const std::string&) override {}
  void markTimestampSynced(const std::string&) override {}
};

NoEngine& none() {
  static NoEngine n;
  return n;
}
handed_service<EngineCommands> g_commands("the lower libraries need the engine's commands");
handed_service<EnginePathLocks> g_locks("the transfers need the engine's path locks");

}  // namespace

namespace engine_commands {
void use(EngineCommands* commands) { g_commands.use(commands); }
void withdraw(EngineCommands* commands) { g_commands.withdraw(commands); }
EngineCommands* handed() { return g_commands.get(); }
EngineCommands& get() { return g_commands.get_or(none()); }
}  // namespace engine_commands

namespace path_locks {
void use(EnginePathLocks* locks) { g_locks.use(locks); }
void withdraw(EnginePathLocks* locks) { g_locks.withdraw(locks); }
EnginePathLocks* handed() { return g_locks.get(); }
EnginePathLocks& get() { return g_locks.get_or(none()); }
}  // namespace path_locks
