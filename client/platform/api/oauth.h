#pragma once
// One browser login to the platform (authorization code with PKCE, the code handed over on
// 127.0.0.1:4242 by the program instance the "fw-drive" URL starts), or one renewal of the
// tokens. The object lives on the GUI thread, where its slots and prompts run; the thread
// that starts a login sends its requests itself and may wait for the one result.
#include <QByteArray>
#include <QObject>
#include <QSemaphore>
#include <QSet>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/apifunctions.h"
#include "api/platformreach.h"

class QTcpServer;
class QTcpSocket;
struct configuration;

class OAuth : public QObject {
  Q_OBJECT

 public:
  enum Result {
    Undefined = 0,
    Connected = 1,
    AddressNotFound = 2,
    NotAPlatform = 3,
    IncompatiblePlatform = 4,
    InvalidToken = 5,
    Timeout = 6,
    PaymentRequired = 7,
    WatermarkEnabled = 8,
    UnknownError = 9,
    Interrupted = 10,
  };

  // The port the code is handed over on.
  static constexpr quint16 handover_port = 4242;
  // At most this much of a hand-over is read.
  static constexpr int handover_limit = 4096;
  // Where no browser could be opened, the login waits this long for the page opened by hand.
  static constexpr int manual_login_wait_ms = 5 * 60 * 1000;
  // Tests shorten that wait; 0 puts it back.
  static void set_manual_login_wait_for_tests(int ms);

  // `config` is the caller's settings record, read and updated by the login; it must outlive
  // the object. Registers the URL scheme.
  explicit OAuth(configuration* config, QObject* parent = nullptr);
  ~OAuth() override;
  // Ends a login driven from a thread other than the object's: deleted later on its own thread.
  void dispose();

  // Starts a full login on the calling thread.
  void authenticate();
  // Starts a renewal with the record's refresh token on the calling thread.
  void refreshTokens();
  // The result, waiting up to ms milliseconds for it (negative: no limit); Timeout after that.
  int waitForResult(int ms);
  apifunctions apiClient() const { return client; }
  void clearUiFlag() { with_ui = false; }
  // The first result other than Undefined stays; later ones change nothing.
  void setResult(int value);
  // The PKCE verifier of the last authorize page.
  QByteArray lastVerifier() const { return verifier; }
  // Why the last platform check found no platform (NotAPlatform tells only that it did not).
  platform_reach platformReach() const { return reach; }
  // The hand-over text split into the code and the "state" it carries; false when it carries
  // no "state" or more than one.
  static bool splitHandover(const QByteArray& text, QByteArray& code, QByteArray& state);

 signals:
  void finished(int result);
  void codeReceived(QString code);
  void authentificationStarted();
  void connected();
  // The platform check found no platform, for this reason (a platform_reach), just before the
  // result: a login on a thread of its own tells its owner so.
  void platformUnreached(int reach);
  // No browser could be opened for the sign-in page: the user opens `page` by hand; `error` is
  // what the opener said.
  void browserUnavailable(const QString& page, const QString& error);

 public slots:
  void receiveConnection();
  void requestAccessToken(QString authCode);
  void tryToConnect();
  void tryToConnectWithUI(int code);
  void cancel(int code);
  void checkAccount();

 private:
  int checkPlatform();
  void startListener();
  void openAuthorizePage();
  // No browser could be opened: the user is shown the address and the opener's error, and the
  // login gives up once the wait has passed without a hand-over.
  void openByHand(const std::string& address, const std::string& error);
  // A hand-over connection of another user's program, or of one whose owner the system cannot
  // name: closed unread, logged once per owner.
  void refuse(QTcpSocket* socket, std::optional<uid_t> owner);
  // Takes the code of a whole hand-over and closes the connection; once per connection.
  void readHandover(QTcpSocket* socket);
  // Plain http goes only to this machine.
  bool address_allowed() const;
  // The login is refused after the exchange: the holder gets its own tokens back.
  void refuse_exchanged_tokens();

  apifunctions client;
  configuration* config;
  QByteArray verifier;
  platform_reach reach = platform_reach::answered;
  // The random "state" of the last authorize page: a hand-over must carry it back. Emptied by
  // the hand-over that does, so that one page gives one code.
  QByteArray expected_state;
  QTcpServer* listener = nullptr;
  // The owners whose refused hand-overs were logged (-1: none found).
  QSet<long long> refused_owners;
  std::mutex result_mutex;
  int result = Undefined;
  QSemaphore done{1};
  QString access_token;
  QString refresh_token;
  // The holder's tokens before the code exchange, given back when the login is refused.
  std::string held_access_token;
  std::string held_refresh_token;
  bool exchanged = false;
  bool with_ui = true;
  // Lets an opener that fails on a thread of its own reach this object while it lives.
  struct opener_guard;
  std::shared_ptr<opener_guard> opener;
  // Counts the logins of this object: a wait of an earlier one ends nothing.
  std::atomic<int> pass{0};
};

// Registers the "fw-drive" URL scheme for the running program.
bool register_oauth_url_scheme();

// The error line of a login result, in the user's language; empty for connected, interrupted
// and undefined. A login that found no platform says why where the check knew it: no network,
// no such host, nothing answering, no answer in time, an untrusted certificate.
QString login_result_text(int result, platform_reach reach = platform_reach::not_a_platform);

// A platform address as typed, made plain: trimmed, without a leading lower-case "http://" or
// "https://" and without slashes at its end.
QString normalise_platform_address(const QString& typed);
