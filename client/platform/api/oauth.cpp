/*
 * Logs a user in by OAuth2 with PKCE through the browser, or renews tokens from a stored refresh
 * token. authenticate checks the platform, tryToConnect asks the user when there is a UI,
 * startListener waits on the loopback port while the authorize page opens, readHandover takes the
 * code and requestAccessToken exchanges it. Both ways meet in checkAccount, reached by the
 * connected signal, which accepts or refuses the account. setResult keeps the first result of a
 * pass and returns the permit of the semaphore done, on which waitForResult waits.
 */
#include "api/oauth.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "api/messagedialogs.h"
#include "api/tokens.h"
#include "api/urljoin.h"
#include "oscompat/desktopopen.h"
#include "oscompat/peeruid.h"
#include "oscompat/urlscheme.h"
#include "runtime/applogger.h"
#include "runtime/syshelpers.h"
#include "runtime/translations.h"
#include "store/configurationmanager.h"

namespace {

// setResult indexes this table with the result value, so it needs a line for each value from 0 to
// Interrupted, in that order.
const char* const kResultLines[] = {
    "[OAUTH] resultat : non defini",
    "[OAUTH] resultat : connecte",
    "[OAUTH] resultat : adresse introuvable",
    "[OAUTH] resultat : le serveur n'est pas une plateforme Quelt",
    "[OAUTH] resultat : le serveur incompatible OAuth2",
    "[OAUTH] resultat : token invalide",
    "[OAUTH] resultat : time out",
    "[OAUTH] resultat : paiement requis",
    "[OAUTH] resultat : option 'watermark' activee",
    "[OAUTH] resultat : erreur inconnue",
    "[OAUTH] resultat : connexion interrompue",
};

// Properties set on each socket: the bytes kept so far, and whether they were already evaluated.
// They live and die with their connection.
const char* const kHandover = "oauth_handover";
const char* const kHandoverRead = "oauth_handover_read";

// Takes what arrived on a hand-over connection, keeping at most the limit. True once it is
// whole: its zero byte came, or the limit was reached.
bool collect(QTcpSocket* socket) {
  QByteArray kept = socket->property(kHandover).toByteArray();
  const QByteArray incoming = socket->readAll();
  // Bytes beyond the limit are still read from the socket but dropped: with room for 10 and 25
  // arriving, 10 are kept.
  if (kept.size() < OAuth::handover_limit) kept.append(incoming.left(OAuth::handover_limit - kept.size()));
  socket->setProperty(kHandover, kept);
  return kept.contains('\0') || kept.size() >= OAuth::handover_limit;
}

// 0 means not set; openByHand then takes its regular waiting time.
std::atomic<int> g_manual_wait_for_tests{0};

}  // namespace

// Shared with the opener's callback, which may outlive the login. The destructor clears the
// pointer under the mutex, so a late callback finds either a living login or null.
struct OAuth::opener_guard {
  std::mutex mutex;
  OAuth* login = nullptr;
};

void OAuth::set_manual_login_wait_for_tests(int ms) { g_manual_wait_for_tests = ms; }

namespace {

// The reach refines only NotAPlatform: with timed_out it gives the time-out text, with answered it
// falls through to the invalid host text. Results without a case, such as Connected and
// Interrupted, give null and so an empty text.
const char* login_result_key(int result, platform_reach reach) {
  if (result == OAuth::NotAPlatform) {
    switch (reach) {
      case platform_reach::offline: return "CV_ERROR_OFFLINE";
      case platform_reach::host_not_found: return "CV_ERROR_HOST_NOT_FOUND";
      case platform_reach::unreachable: return "CV_ERROR_HOST_UNREACHABLE";
      case platform_reach::timed_out: return "CV_ERROR_TIME_OUT";
      case platform_reach::untrusted_certificate: return "CV_ERROR_UNTRUSTED_CERTIFICATE";
      default: break;
    }
  }
  switch (result) {
    case OAuth::AddressNotFound: return "CV_ERROR_HOST_NOT_FOUND";
    case OAuth::NotAPlatform: return "CV_ERROR_INVALID_HOST";
    case OAuth::IncompatiblePlatform: return "CV_ERROR_OUTDATED_HOST_7_1";
    case OAuth::InvalidToken: return "CV_ERROR_UNKWON";
    case OAuth::Timeout: return "CV_ERROR_TIME_OUT";
    case OAuth::PaymentRequired: return "CV_GUI_CONNECTION_ERROR_PAYMENT_REQUIRED";
    case OAuth::WatermarkEnabled: return "CV_ERROR_WATERMARK_ENABLED";
    case OAuth::UnknownError: return "CV_ERROR_UNKWON";
    default: return nullptr;
  }
}

}  // namespace

QString login_result_text(int result, platform_reach reach) {
  const char* key = login_result_key(result, reach);
  return key ? translate_key(QString::fromLatin1(key)) : QString();
}

QString normalise_platform_address(const QString& typed) {
  static const QRegularExpression scheme(QStringLiteral("^https?://"));
  static const QRegularExpression trailing(QStringLiteral("/+$"));
  // Trimming comes first because both patterns are anchored to the ends of the text: " host// "
  // becomes "host".
  QString out = typed.trimmed();
  out.remove(scheme);
  out.remove(trailing);
  return out;
}

bool register_oauth_url_scheme() {
  return oscompat::urlscheme::register_scheme("fw-drive", "QueltDadaz", application_file());
}

OAuth::OAuth(configuration* cfg, QObject* parent)
    : QObject(parent), config(cfg), opener(std::make_shared<opener_guard>()) {
  opener->login = this;
  // Qt moves only objects without a parent. A login built on a worker thread thus gets its queued
  // slots and timers run by the application's thread.
  if (!parent && QCoreApplication::instance()) moveToThread(QCoreApplication::instance()->thread());
  client = apifunctions(config->useSsl, config->apiHost, config->port);
  register_oauth_url_scheme();
  client.set_language(translations::instance()->language());
  client.set_trash(config->fwTrash);
  if (config->proxy.useproxy)
    client.set_proxy(config->proxy.host, config->proxy.port, config->proxy.type, config->proxy.user,
                     config->proxy.password);
  connect(this, &OAuth::codeReceived, this, &OAuth::requestAccessToken);
  connect(this, &OAuth::authentificationStarted, this, &OAuth::tryToConnect);
  // Queued, so that the emitter returns first and checkAccount runs from the event loop of this
  // object's thread, whichever thread called refreshTokens.
  connect(this, &OAuth::connected, this, &OAuth::checkAccount, Qt::QueuedConnection);
}

namespace {
// Orders the last use of a login by the thread that drove it before its deletion on the object's
// own thread: deleteLater's hand-over is Qt's, out of the race checker's sight. A static lock, so
// that its own construction is no unordered write.
std::mutex& disposal_lock() {
  static std::mutex m;
  return m;
}
}  // namespace

OAuth::~OAuth() {
  // First: the members below were written by the thread that disposed of the login.
  { std::lock_guard<std::mutex> disposed(disposal_lock()); }
  // Waits for an opener callback that is just posting to this object; later ones find null.
  std::lock_guard<std::mutex> lock(opener->mutex);
  opener->login = nullptr;
}

void OAuth::dispose() {
  { std::lock_guard<std::mutex> lock(disposal_lock()); }
  // The deletion happens on the object's own thread when its event loop gets to it, so the caller
  // must not touch the login after this.
  deleteLater();
}

// Plain http is accepted for a loopback host only, as code and tokens would otherwise cross the
// network unencrypted. authenticate and refreshTokens both ask before their first request.
bool OAuth::address_allowed() const {
  if (config->useSsl) return true;
  if (is_loopback_host(config->apiHost)) return true;
  log_warning(QString("[OAUTH] erreur : http refuse pour l'hote distant %1").arg(QString::fromStdString(config->apiHost)));
  return false;
}

void OAuth::authenticate() {
  {
    std::lock_guard<std::mutex> lock(result_mutex);
    // setResult ignores new values until the result is Undefined again, so each pass has to start
    // with this.
    result = Undefined;
  }
  // Takes the permit that setResult gives back. Until then waitForResult blocks, and so would
  // another login here; a new way of ending a pass therefore has to go through setResult.
  done.acquire();
  // Lets the timer set in openByHand notice that a newer pass has begun.
  ++pass;
  log_info("[OAUTH] debut authentification");
  if (!address_allowed()) {
    setResult(UnknownError);
    return;
  }
  // 1 means that the platform can be used; other values are results, passed on to setResult as
  // they are.
  const int check = checkPlatform();
  if (check == 1) {
    emit authentificationStarted();
    return;
  }
  // Sent before the result, so that directly connected slots know the cause when finished arrives.
  if (reach != platform_reach::answered) emit platformUnreached(static_cast<int>(reach));
  setResult(check);
}

int OAuth::checkPlatform() {
  std::unique_ptr<serverconfig> cfg = client.get_public_config(&reach);
  log_info("[OAUTH] verification de la configuration de la plateforme");
  if (!cfg) return NotAPlatform;
  if (cfg->watermark) return WatermarkEnabled;
  // Needs at least major and minor: "7.1.3" and "8.0" pass, "7.0.9" is incompatible, and a bare
  // "7" counts as no platform.
  const QStringList parts = cfg->version.split('.');
  if (parts.size() < 2) return NotAPlatform;
  const int major = parts[0].trimmed().toInt();
  const int minor = parts[1].trimmed().toInt();
  if (major > 7 || (major == 7 && minor >= 1)) return 1;
  log_info("[OAUTH] version " + cfg->version + " incompatible, version 7.1 et superieure attendue");
  return IncompatiblePlatform;
}

void OAuth::refreshTokens() {
  refresh_token = QString::fromStdString(config->refresh_token);
  log_info("[OAUTH] rafraichissement des tokens");
  done.acquire();
  if (!address_allowed()) {
    setResult(UnknownError);
    return;
  }
  switch (client.refresh_access_token(access_token, refresh_token)) {
    case auth_result::ok:
      // Not a result yet: the permit stays taken until checkAccount has read the account with the
      // renewed tokens.
      emit connected();
      break;
    case auth_result::refused:
      setResult(InvalidToken);
      break;
    case auth_result::payment_required:
      setResult(PaymentRequired);
      break;
    default:
      setResult(UnknownError);
      break;
  }
}

void OAuth::tryToConnect() {
  if (!with_ui) {
    startListener();
    return;
  }
  QObject* prompt = message_dialogs::open(MessageDialogs::Alert,
                                               MessageDialogs::Cancel | MessageDialogs::Continue,
                                               QString::fromStdString(get_message("MSGBOX_OAUTH_MESSAGE")));
  if (!prompt) {
    // Nothing to ask the user with: go on as the first-run page does.
    startListener();
    return;
  }
  // The dialog is known here only as a QObject, so the connections go by name and are checked at
  // run time; renaming a signal or slot breaks them without a compile error.
  connect(prompt, SIGNAL(finished(int)), this, SLOT(tryToConnectWithUI(int)));
  connect(this, SIGNAL(connected()), prompt, SLOT(hide()));
  connect(this, SIGNAL(destroyed()), prompt, SLOT(close()));
}

void OAuth::tryToConnectWithUI(int code) {
  if (code != 1) {
    log_warning(QString("[OAUTH] l'utilisateur n'a pas autorisé la connexion"));
    // Declining leaves the event loop of the whole application with code -2, not just this login.
    QCoreApplication::exit(-2);
    return;
  }
  // This second dialog offers only Cancel and stays up while the user is in the browser. The login
  // goes on even when it cannot be shown.
  if (QObject* prompt = message_dialogs::open(MessageDialogs::Alert, MessageDialogs::Cancel,
                                                   QString::fromStdString(get_message("MSGBOX_OAUTH_MESSAGE")))) {
    connect(prompt, SIGNAL(finished(int)), this, SLOT(cancel(int)));
    connect(this, SIGNAL(connected()), prompt, SLOT(hide()));
    connect(this, SIGNAL(destroyed()), prompt, SLOT(close()));
  }
  startListener();
}

void OAuth::cancel(int code) {
  if (code != 0) return;
  // Closed first, so that no further hand-over is accepted; setResult then leaves a result that
  // already stands as it is.
  if (listener) listener->close();
  log_warning(QString("[OAUTH] l'utilisateur a interrompu la connexion"));
  setResult(Interrupted);
}

void OAuth::startListener() {
  // A second login of this object listens anew on the same port.
  if (listener) {
    listener->close();
    listener->deleteLater();
  }
  // Has no parent, so the two destroyed connections below close and delete it along with the
  // login.
  listener = new QTcpServer();
  connect(listener, &QTcpServer::newConnection, this, &OAuth::receiveConnection);
  connect(this, &QObject::destroyed, listener, &QTcpServer::close);
  connect(this, &QObject::destroyed, listener, &QObject::deleteLater);
  if (!listener->listen(QHostAddress::LocalHost, handover_port)) {
    log_warning(QString("[OAUTH] erreur : impossible de creer le serveur d'ecoute"));
    setResult(UnknownError);
  }
  openAuthorizePage();
}

void OAuth::openAuthorizePage() {
  QString host = QString::fromStdString(config->apiHost);
  // A host without scheme takes the record's own scheme and port.
  if (!host.startsWith(QLatin1String("http"))) host = QString::fromStdString(base_url(*config));
  // Avoids a doubled slash when the configured host already ends with one.
  QUrl url(host + (host.endsWith('/') ? "oauth2/authorize" : "/oauth2/authorize"));

  unsigned char random[32];
  unsigned char state_bytes[32];
  if (RAND_bytes(random, sizeof random) != 1 || RAND_bytes(state_bytes, sizeof state_bytes) != 1) {
    log_warning(QString("[OAUTH] erreur : pas de nombre aleatoire pour la verification"));
    // With an empty expected state readHandover refuses whatever arrives, including the answer to
    // an earlier page.
    expected_state.clear();
    setResult(UnknownError);
    return;
  }
  const auto url_encoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
  // 32 bytes give 43 characters without padding, the shortest verifier PKCE allows. It stays in
  // this object until the token request; only its hash goes into the address.
  verifier = QByteArray(reinterpret_cast<const char*>(random), sizeof random).toBase64(url_encoding);
  // The command lines of the opener and the browser show the whole address to every local user;
  // the state only ties the answer to this page, the peer check keeps other users out.
  expected_state = QByteArray(reinterpret_cast<const char*>(state_bytes), sizeof state_bytes).toBase64(url_encoding);
  // The hash is taken over the encoded text, not the raw bytes, because the server hashes the
  // verifier as it receives it.
  const QByteArray challenge = QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(url_encoding);

  QUrlQuery query;
  query.addQueryItem("client_id", oauth_constants::client_id);
  query.addQueryItem("response_type", "code");
  query.addQueryItem("redirect_uri", oauth_constants::redirect_uri);
  query.addQueryItem("code_challenge", QString::fromLatin1(challenge));
  query.addQueryItem("code_challenge_method", "S256");
  query.addQueryItem("state", QString::fromLatin1(expected_state));
  url.setQuery(query);
  log_info("[OAUTH] ouverture de la page de connexion");
  const std::string address = url.toString(QUrl::FullyEncoded).toStdString();
  // A failure may be told at once or, once the opener has ended, from a thread of its own: the
  // user hears of it on this object's thread, while the object lives.
  std::shared_ptr<opener_guard> guard = opener;
  oscompat::desktop_open(address, [guard, address](const std::string& error) {
    // Held until the call is posted, so the destructor cannot finish in between. The queued call
    // itself runs later, without this lock.
    std::lock_guard<std::mutex> lock(guard->mutex);
    if (OAuth* login = guard->login)
      QMetaObject::invokeMethod(login, [login, address, error] { login->openByHand(address, error); },
                                Qt::QueuedConnection);
  });
}

void OAuth::openByHand(const std::string& address, const std::string& error) {
  {
    std::lock_guard<std::mutex> lock(result_mutex);
    // The opener can report its failure late, when the user has already cancelled or logged in.
    if (result != Undefined) return;  // the login has ended meanwhile
  }
  log_warning(QString::fromStdString("[OAUTH] le navigateur n'a pas pu etre ouvert (" + error +
                                     ") ; adresse de connexion a ouvrir : " + address));
  emit browserUnavailable(QString::fromStdString(address), QString::fromStdString(error));
  // A login on a thread of its own leaves the telling to its owner, who has the windows. Here
  // the address goes where it can be selected and copied whole, however long it is.
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && thread() == app->thread()) {
    if (QObject* shown = message_dialogs::open(
            MessageDialogs::Info, MessageDialogs::Ok,
            QString::fromStdString(get_message("MSGBOX_OAUTH_OPEN_BY_HAND", error)), QString::fromStdString(address))) {
      connect(this, SIGNAL(connected()), shown, SLOT(hide()));
      connect(this, SIGNAL(finished(int)), shown, SLOT(close()));
      connect(this, SIGNAL(destroyed()), shown, SLOT(close()));
    }
  }
  const int wait = g_manual_wait_for_tests > 0 ? g_manual_wait_for_tests.load() : manual_login_wait_ms;
  // The timer belongs to the pass in which it was set: if pass was 2 then and is 3 when it fires,
  // it does nothing. Within the same pass setResult drops the time-out once another result stands.
  QTimer::singleShot(wait, this, [this, started = pass.load()] {
    if (pass != started) return;
    if (listener) listener->close();
    log_warning(QString("[OAUTH] aucune connexion recue pour la page ouverte a la main : abandon"));
    setResult(Timeout);
  });
}

void OAuth::receiveConnection() {
  if (!listener) return;
  QTcpSocket* socket = listener->nextPendingConnection();
  if (!socket) return;
  // Looked up while the sender waits for our close: the forwarder keeps its end open until then.
  const std::optional<uid_t> owner = oscompat::tcp_peer_uid(static_cast<int>(socket->socketDescriptor()));
  // Other local users can reach a loopback port too, so the user at the far end has to be the one
  // this process runs as. An owner that cannot be found is refused like a foreign one.
  if (!owner || *owner != ::geteuid()) {
    refuse(socket, owner);
    return;
  }
  log_info("[OAUTH] nouvelle connexion TCP");
  // The hand-over is evaluated as soon as it is whole, or else when the sender disconnects,
  // whichever comes first.
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    if (collect(socket)) readHandover(socket);
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
    // Picks up bytes still buffered at the disconnect. Its answer does not matter, since nothing
    // more can come.
    collect(socket);
    readHandover(socket);
  });
  // deleteLater only posts the deletion, so the handler above can still use the socket.
  connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void OAuth::refuse(QTcpSocket* socket, std::optional<uid_t> owner) {
  const long long key = owner ? static_cast<long long>(*owner) : -1;
  // Each owner is logged once per login object, so repeated attempts do not fill the log. An
  // unknown owner counts as -1, which no uid can be.
  if (!refused_owners.contains(key)) {
    refused_owners.insert(key);
    log_warning(QStringLiteral("[OAUTH] connexion refusee, elle ne vient pas de cet utilisateur (%1)")
                    .arg(owner ? QStringLiteral("uid ") + QString::number(*owner) : QStringLiteral("proprietaire introuvable")));
  }
  // Reset at once, not a byte read.
  const linger reset{1, 0};
  ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  // Lingering with a time of 0 turns the close into a reset, so the option has to be set while the
  // descriptor is still open.
  socket->abort();
  socket->deleteLater();
}

void OAuth::readHandover(QTcpSocket* socket) {
  if (socket->property(kHandoverRead).toBool()) return;
  // Set before disconnectFromHost below, which may emit disconnected at once and so lead back into
  // this method.
  socket->setProperty(kHandoverRead, true);
  QByteArray bytes = socket->property(kHandover).toByteArray();
  // The sender waits for this close before it ends.
  socket->disconnectFromHost();
  // What follows the zero byte is dropped; without one the whole text kept so far is used.
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  QByteArray code, state;
  // An empty expected state has to be excluded, as an empty state would match it. The sizes are
  // compared first because CRYPTO_memcmp reads the same number of bytes from both sides; its time
  // does not depend on where they differ.
  const bool answered = splitHandover(bytes, code, state) && !expected_state.isEmpty() &&
                        state.size() == expected_state.size() &&
                        CRYPTO_memcmp(state.constData(), expected_state.constData(), state.size()) == 0;
  if (!answered) {
    // Not the answer to the page this login opened: the login waits on.
    log_warning(QString("[OAUTH] code refuse : le parametre state manque ou ne correspond pas a la page ouverte"));
    return;
  }
  // A state counts once: a second hand-over carrying the same one is refused.
  expected_state.clear();
  log_info("[OAUTH] code d'authentification recu");
  emit codeReceived(QString::fromUtf8(code));
}

bool OAuth::splitHandover(const QByteArray& text, QByteArray& code, QByteArray& state) {
  // The forwarder sends the redirect's query without its "code=": the code and the other
  // parameters as they came, "state=..." among them.
  static const QByteArray key = "state=";
  QList<QByteArray> rest;
  int states = 0;
  // "abc&state=xyz&x=1" gives the code "abc&x=1" and the state "xyz".
  for (const QByteArray& item : text.split('&')) {
    if (item.startsWith(key)) {
      ++states;
      state = item.mid(key.size());
    } else {
      rest.append(item);
    }
  }
  code = rest.join('&');
  // A missing or repeated state gives false, although code and state may have been written;
  // callers have to look at the answer first.
  return states == 1;
}

void OAuth::requestAccessToken(QString authCode) {
  log_info("[OAUTH] requete des tokens");
  // The exchange stores the new tokens in the holder before the account is checked.
  const configuration held = configurationmanager::getInstance()->getConfiguration();
  // Kept from before the exchange, so that refuse_exchanged_tokens can put them back if the
  // account is turned down.
  held_access_token = held.access_token;
  held_refresh_token = held.refresh_token;
  switch (client.request_access_token(authCode, QString::fromLatin1(verifier), access_token, refresh_token)) {
    case auth_result::ok:
      // Marks that the holder now has the new tokens and may need the old ones back.
      exchanged = true;
      emit connected();
      break;
    case auth_result::payment_required:
      setResult(PaymentRequired);
      break;
    default:
      setResult(UnknownError);
      break;
  }
}

void OAuth::checkAccount() {
  // The account request is made with the new token, so the client needs it first.
  client.set_token(access_token.toStdString());
  auto [account, kind] = client.get_account_infos();
  if (!account) {
    // Tokens that do not even read the account are no login.
    log_info(QString("[OAUTH] erreur, compte illisible apres connexion (%1)").arg(kind));
    refuse_exchanged_tokens();
    setResult(UnknownError);
    return;
  }
  // An empty stored id accepts whichever account logs in. Otherwise it has to be the same one:
  // stored "12" and received "15" are refused.
  if (!config->accountid.empty() && config->accountid != account->id) {
    // Waits until the user closes the dialog, so the result is set only after that.
    message_dialogs::run(
        MessageDialogs::Alert, MessageDialogs::Continue,
        QString::fromStdString(get_message("CV_GUI_OUATH_MODAL_ERROR_MSG", config->username)),
        QString::fromStdString(get_message("CV_GUI_OUATH_MODAL_ERROR_TITLE")));
    log_info(QString("[OAUTH] error, changement de compte, '%1' -> '%2'")
                 .arg(QString::fromStdString(config->accountid), QString::fromStdString(account->id)));
    refuse_exchanged_tokens();
    setResult(UnknownError);
    return;
  }
  // Holder and config get the tokens before setResult, so a thread woken from waitForResult finds
  // them in place.
  configurationmanager::getInstance()->setAccessToken(access_token.toStdString());
  configurationmanager::getInstance()->setRefreshToken(refresh_token.toStdString());
  config->access_token = access_token.toStdString();
  config->refresh_token = refresh_token.toStdString();
  setResult(Connected);
}

void OAuth::refuse_exchanged_tokens() {
  // The client drops the refused token in both cases, renewal or exchange.
  client.set_token(std::string());
  if (!exchanged) return;  // a renewal stores nothing in the holder
  exchanged = false;
  configurationmanager::getInstance()->setAccessToken(held_access_token);
  configurationmanager::getInstance()->setRefreshToken(held_refresh_token);
}

void OAuth::setResult(int value) {
  if (value == Undefined) return;  // would hand back a permit no login took
  {
    std::lock_guard<std::mutex> lock(result_mutex);
    // The first result of a pass wins. Late time-outs or cancels end here, which also keeps the
    // permit from being released twice.
    if (result != Undefined) return;
    if (value >= 0 && value <= Interrupted) log_info(kResultLines[value]);
    result = value;
  }
  // Only after the result is stored, because a waiter reads it as soon as it has the permit. The
  // signal goes out with result_mutex free, so a slot may call methods that lock it.
  done.release();
  emit finished(value);
}

int OAuth::waitForResult(int ms) {
  if (ms > 0)
    log_info(QString("[OAUTH] attente de resultats (max %1 ms)").arg(ms));
  else
    log_info("[OAUTH] attente de resultats (bloquant)");
  // A negative ms waits without limit.
  if (done.tryAcquire(1, ms)) {
    int value;
    {
      std::lock_guard<std::mutex> lock(result_mutex);
      value = result;
    }
    // Handed straight back, so that other waiters and the next login can take it.
    done.release();
    return value;
  }
  log_info("[OAUTH] time out");
  // Ends the pass for everyone: the permit returns, and an answer that comes later no longer
  // changes the result.
  setResult(Timeout);
  return Timeout;
}
