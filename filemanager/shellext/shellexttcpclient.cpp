/*
 * Carries out the extensions' requests, each as one text line to the program. A request takes a
 * RequestScope, connects to the port found in the registry, sends its line, reads the answer until
 * the program closes, and disconnects; sendCommand reads no answer. The scope's recursive lock
 * keeps threads from mixing their requests on the one socket. The root folder is the only answer
 * remembered between requests.
 */
#include "shellexttcpclient.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <sstream>

#include "diaglib/diaglog.h"
#include "oscompat/codepages.h"
#include "oscompat/registry.h"
#include "requestwords.h"
#include "wirepaths.h"

namespace {

constexpr int kInfo = 1;
constexpr int kError = 3;

// "<word>|<field>|...", the fields as they go on the wire.
std::string request_line(const char* word, std::initializer_list<std::string> fields) {
  // Word "cmd" with the fields "12" and "x" gives "cmd|12|x". Nothing is escaped here, so paths
  // have to pass through wirepaths first; sendLine adds the line end.
  std::string line = word;
  for (const std::string& field : fields) line += '|' + field;
  return line;
}

}  // namespace

std::string toUtf8(const std::u16string& text) { return oscompat::utf16_to_utf8(text); }
std::u16string fromUtf8(const std::string& text) { return oscompat::utf8_to_utf16(text); }

ShellExtTcpClient::ShellExtTcpClient(const Config& config)
    : TcpClient(config.timeout_ms, config.receive_timeout_ms), root_cache_(config.root_cache) {}

ShellExtTcpClient::RequestScope::RequestScope(ShellExtTcpClient& client)
    : client_(client), lock_(client.request_lock_) {
  // The lock is already held here, as members are initialised before the body runs. It is
  // recursive so that a request can open its own scope inside one its caller holds on the same
  // thread.
  ++client_.scope_depth_;
}

ShellExtTcpClient::RequestScope::~RequestScope() {
  // Only the outermost scope brings the depth back to 0. The lock is released after this body, so
  // the close still happens under it.
  if (--client_.scope_depth_ == 0 && client_.isConnected()) client_.disconnect();
}

std::uint16_t ShellExtTcpClient::readPort() {
  // The value is read into 4 bytes that start at 0; only its low 16 bits are the port.
  namespace reg = oscompat::registry;
  unsigned char buffer[4] = {0, 0, 0, 0};
  std::uint32_t size = sizeof buffer;
  reg::query_value(reg::hive::current_user, "SOFTWARE\\Classes\\QueltDadaz", "Port", nullptr, buffer, &size);
  // The low byte comes first: 0x39 followed by 0x30 gives 0x3039, port 12345.
  return static_cast<std::uint16_t>(buffer[0] | (buffer[1] << 8));
}

bool ShellExtTcpClient::connectToServer() {
  if (isConnected()) return true;
  // The port is read anew for each connection, so a program that has since published another one
  // is found.
  return connect(readPort());
}

bool ShellExtTcpClient::sendLine(const std::string& line) {
  const std::string bytes = line + "\n";
  return sendData(bytes.data(), bytes.size());
}

bool ShellExtTcpClient::askRoot(std::string& root) {
  if (!sendLine(request_words::kGetRoot)) {
    LogLine(kError) << "getRootFolder sendData error";
    return false;
  }
  std::string answer;
  if (!receiveData(answer)) {
    LogLine(kError) << "getRootFolder receiveData error";
    return false;
  }
  // Only the first line counts: "/data/x\r\n" gives "/data/x". Without a line end find_first_of
  // returns npos and the whole answer is taken.
  root = answer.substr(0, answer.find_first_of("\r\n"));
  // An empty root leaves the cache looking unset, so the next call asks again; any other root is
  // kept for the client's lifetime.
  cached_root_ = root;
  LogLine(kInfo) << "dossier racine = '" << root << "'";
  return true;
}

bool ShellExtTcpClient::getRootFolder(std::string& root) {
  RequestScope scope(*this);
  bool result;
  if (root_cache_ == RootCache::answer_without_connecting) {
    if (!cached_root_.empty()) {
      root = cached_root_;
      return true;
    }
    if (!connectToServer()) return false;
    LogLine(kInfo) << "demande : dossier racine";
    result = askRoot(root);
  } else {
    // The program is reached even when the root is known: it sees a connection without a
    // request, and closes it.
    LogLine(kInfo) << "demande : dossier racine";
    if (!connectToServer()) return false;
    if (!cached_root_.empty()) {
      root = cached_root_;
      result = true;
    } else {
      result = askRoot(root);
    }
  }
  // This closes the connection even inside a caller's outer scope, so a later request of the same
  // run has to connect again.
  disconnect();
  return result;
}

bool ShellExtTcpClient::getDocumentStatus(const std::string& path, int& sync_state, int& lock_state) {
  RequestScope scope(*this);
  LogLine(kInfo) << "demande : status document '" << path << "'";
  if (!connectToServer()) return false;
  bool result = false;
  std::string answer;
  if (!sendLine(request_line(request_words::kGetStatus, {wirepaths::encode(path)}))) {
    LogLine(kError) << "getDocumentStatus sendData error";
  } else if (!receiveData(answer)) {
    LogLine(kError) << "getDocumentStatus receiveData error";
  } else {
    std::istringstream in(answer);
    int a = 0, b = 0;
    // "2 1" gives sync state 2 and lock state 1. The caller's variables are written only when both
    // numbers parse, so a failure leaves them as they were.
    if (in >> a >> b) {
      LogLine(kInfo) << "réponse " << a << " " << b;
      sync_state = a;
      lock_state = b;
      result = true;
    } else {
      // The program always sends two numbers: anything else is no state.
      LogLine(kError) << "getDocumentStatus invalid answer '" << answer << "'";
    }
  }
  disconnect();
  return result;
}

bool ShellExtTcpClient::getMenus(const std::vector<std::string>& paths, std::string& description) {
  RequestScope scope(*this);
  std::string line = "demande : menus {";
  for (std::size_t i = 0; i < paths.size(); ++i) line += (i ? ", " : " ") + paths[i];
  LogLine(kInfo) << line << " }";
  if (!connectToServer()) return false;
  bool result = false;
  if (!sendLine(request_line(request_words::kGetMenus, {wirepaths::join(paths)}))) {
    LogLine(kError) << "getMenus sendData error";
  } else {
    // receiveData appends, so the menu text follows whatever description already holds, and a
    // failed receive can leave part of an answer there.
    result = receiveData(description);
  }
  disconnect();
  return result;
}

bool ShellExtTcpClient::sendCommand(int id, const std::vector<std::string>& paths) {
  RequestScope scope(*this);
  if (!connectToServer()) return false;
  // Success means only that the line was sent; the program's handling of the command is not
  // awaited.
  bool result = sendLine(request_line(request_words::kCommand, {std::to_string(id), wirepaths::join(paths)}));
  if (!result) LogLine(kError) << "sendCommand sendData error";
  disconnect();
  return result;
}

bool ShellExtTcpClient::isMoveVetoed(const std::string& source, const std::string& destination) {
  RequestScope scope(*this);
  if (!isConnected() && !connect(readPort())) return false;  // unreachable: allowed
  bool result = false;
  std::string answer;
  if (!sendLine(
          request_line(request_words::kMove, {wirepaths::encode(source), wirepaths::encode(destination)}))) {
    LogLine(kError) << "getRootFolder sendData error";
  } else if (!receiveData(answer)) {
    LogLine(kError) << "getRootFolder receiveData error";
  } else {
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(answer.c_str(), &end, 10);
    // strtol reports overflow only through errno, hence the reset above. An empty answer has no
    // digits and so vetoes the move, as "abc" does, whereas a failed send or receive allows it.
    // "6" vetoes and "7" allows.
    if (end == answer.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
      LogLine(kError) << "erreur : " << answer << " n'est pas une r\uFFFDponse valide";
      result = true;
    } else {
      result = value == 6;
    }
  }
  disconnect();
  return result;
}
