#pragma once
// The requests of the file-manager extensions to the program: its root folder ("get_root"),
// a path's overlay state ("get_status"), the context menu of a selection ("get_menus"), a
// clicked menu command ("cmd") and whether a folder move is refused ("m"). Each extension has
// one client for its whole process; its requests never share a connection.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tcpclient.h"

// UTF-16 <-> UTF-8 as the extensions convert paths and labels (invalid input becomes U+FFFD).
std::string toUtf8(const std::u16string& text);
std::u16string fromUtf8(const std::string& text);

class ShellExtTcpClient : public TcpClient {
 public:
  // How getRootFolder uses the root it learnt.
  enum class RootCache {
    answer_without_connecting,  // the overlays: once known, no connection at all
    connect_first,              // the context menu: connects, then answers from it when known
  };

  struct Config {
    int timeout_ms;
    RootCache root_cache;
    int receive_timeout_ms = TcpClient::kReceiveTimeoutMs;
  };

  explicit ShellExtTcpClient(const Config& config);

  // Held for one request, or for a run of calls that belong together (a menu's start finds the
  // program and asks its root on one connection). The client's requests take it themselves.
  class RequestScope {
   public:
    explicit RequestScope(ShellExtTcpClient& client);
    ~RequestScope();  // the outermost scope closes a connection the run left open
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

   private:
    ShellExtTcpClient& client_;
    std::lock_guard<std::recursive_mutex> lock_;
  };

  // Finds "Port" under the user's program key (0 when missing) and connects unless connected.
  bool connectToServer();
  bool getRootFolder(std::string& root);
  bool getDocumentStatus(const std::string& path, int& sync_state, int& lock_state);
  bool getMenus(const std::vector<std::string>& paths, std::string& description);
  bool sendCommand(int id, const std::vector<std::string>& paths);
  // True when the program refuses the move (its answer 6, or an answer that is no number).
  bool isMoveVetoed(const std::string& source, const std::string& destination);

 private:
  bool sendLine(const std::string& line);
  bool askRoot(std::string& root);
  static std::uint16_t readPort();

  const RootCache root_cache_;
  std::recursive_mutex request_lock_;
  int scope_depth_ = 0;       // guarded by request_lock_
  std::string cached_root_;  // guarded by request_lock_
};
