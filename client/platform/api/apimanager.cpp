/*
 * Signs the program in to the platform and keeps the shared client, connection state and account
 * that other code reads. connect tests a stored token on a private client, lets oauth_login renew
 * or replace a refused one, and then installs client and state under four locks. Two process-wide
 * objects give other libraries access and look the manager up when they need it. After a lost
 * connection, handle_disconnection drops the state, runs connect again and may ask the user
 * through request_credentials. stop_connecting cuts these waits short when the program quits.
 */
#include "api/apimanager.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "api/clientqueries.h"
#include "api/oauth.h"
#include "api/platformservices.h"
#include "api/proxyresolution.h"
#include "api/urljoin.h"
#include "runtime/applogger.h"
#include "runtime/msgdispatch.h"
#include "runtime/platformconnection.h"
#include "runtime/translations.h"
#include "store/cachemanager.h"
#include "store/configurationmanager.h"
#include "transfer/connectionspeedmanager.h"

namespace {

// Null before the first instance() and after destroy(). The process-wide objects test it at each
// use, so they can outlive a manager.
std::atomic<apimanager*> current{nullptr};
std::atomic<int> login_wait_divisor{1};
// The quit asked the logins to stop: the wait for new credentials ends too. For good.
std::atomic<bool> g_stop_asked{false};

// The current manager's connection with the speed manager's transfers; nothing of the manager's
// while there is none.
class ManagedConnection final : public PlatformConnection {
 public:
  std::string baseUrl(const configuration& record) override { return base_url(record); }
  void pause() override {
    if (apimanager* m = current.load()) m->set_paused(true);
    ConnectionSpeedManager::getInstance()->pauseAll();
  }
  void resume() override {
    if (apimanager* m = current.load()) m->set_paused(false);
    ConnectionSpeedManager::getInstance()->resumeAll();
  }
  // Nothing is sent to the platform on a disconnection, so there is no logout to make.
  void disconnect(bool) override {
    if (apimanager* m = current.load()) m->disconnect();
  }
};

}  // namespace

// Values below 1 become 1 because oauth_login divides by this. A divisor of 100 makes a login pass
// wait 120000 / 100 = 1200 ms.
void apimanager::set_login_wait_divisor(int divisor) { login_wait_divisor = divisor < 1 ? 1 : divisor; }

apimanager::apimanager() = default;
apimanager::~apimanager() = default;

PlatformConnection& apimanager::connection() {
  // Created once and never deleted, so code still holding the reference during static destruction
  // finds the object alive.
  static ManagedConnection* const connection = new ManagedConnection();
  return *connection;
}

apimanager* apimanager::instance() {
  apimanager* m = current.load();
  if (m) return m;
  m = new apimanager();
  current.store(m);
  return m;
}

void apimanager::destroy() {
  // The pointer is emptied before the delete, so a later lookup finds no manager rather than one
  // being torn down. A second call deletes null, which does nothing.
  apimanager* m = current.exchange(nullptr);
  delete m;
}

PlatformQueries& apimanager::platform_queries() {
  // The lambda reads the pointer when it is called instead of capturing a manager, so this one
  // static object still works after destroy() and a new instance().
  static ClientPlatformQueries queries([]() -> std::optional<apifunctions> {
    apimanager* m = current.load();
    if (!m) return std::nullopt;
    return m->get_api_client();
  });
  return queries;
}

apifunctions apimanager::get_api_client() {
  std::lock_guard<std::mutex> lock(api_mutex);
  return client;
}

accountinfos apimanager::get_account_infos() {
  std::lock_guard<std::mutex> lock(account_mutex);
  return account ? *account : accountinfos();
}

bool apimanager::has_account() {
  std::lock_guard<std::mutex> lock(account_mutex);
  return account != nullptr;
}

int apimanager::get_connection_state() {
  std::lock_guard<std::mutex> lock(state_mutex);
  // A lost connection hides both flags, and a pause hides the lack of tasks: state 1 with paused
  // set gives 1, state 0 with both flags set gives 3. no_task starts true, so an unpaused new
  // connection reports 4 until set_has_tasks(true).
  if (state != 0) return state;
  if (paused) return connection_state::paused;
  if (no_task) return connection_state::no_task;
  return connection_state::connected;
}

void apimanager::set_paused(bool value) {
  std::lock_guard<std::mutex> lock(state_mutex);
  paused = value;
}

void apimanager::set_has_tasks(bool has_tasks) {
  std::lock_guard<std::mutex> lock(state_mutex);
  no_task = !has_tasks;
}

void apimanager::disconnect() {
  // Waits until connect has finished installing a client; otherwise connect could mark the
  // connection up between the two assignments below.
  std::lock_guard<std::mutex> u(update_mutex);
  std::lock_guard<std::mutex> a(api_mutex);
  std::lock_guard<std::mutex> s(state_mutex);
  std::lock_guard<std::mutex> c(account_mutex);
  state = connection_state::disconnected;
  account.reset();
}

void apimanager::enter_disconnect_mode() {
  // Must run before state_mutex is taken below, since it locks that mutex itself and std::mutex
  // cannot be taken twice by one thread. A reader may briefly see disconnected first.
  disconnect();
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    state = connection_state::disconnect_mode;
  }
  applogger::instance()->log(get_message("CV_GUI_DISCONNECTMODE_MSG"), 0, guilogging::STATE_TEXT);
}

void apimanager::set_trash(bool flag) {
  std::lock_guard<std::mutex> u(update_mutex);
  std::lock_guard<std::mutex> a(api_mutex);
  // Lasts until another client is installed: connect takes the flag from the record's fwTrash.
  client.set_trash(flag);
}

int apimanager::check_connection(apifunctions& c) { return check_connection(c, false); }

int apimanager::check_connection(apifunctions& c, bool account_locked) {
  log_info("[API] verification de l'etat de connexion");
  // An empty token is answered without asking the platform.
  if (c.get_token().empty()) {
    log_info("[API] check connexion : erreur, pas de token");
    return connect_result::credentials_required;
  }
  auto [record, kind] = c.get_account_infos();
  if (record) {
    // Copied first because the move below empties record.
    const std::string login = record->login;
    {
      std::unique_lock<std::mutex> lock(account_mutex, std::defer_lock);
      // The last check in connect already holds this mutex, and locking it again in the same
      // thread is undefined behaviour.
      if (!account_locked) lock.lock();
      account = std::move(record);
    }
    configurationmanager::getInstance()->setUsername(login);
    log_info("[API] check connexion : deja connecte");
    return connect_result::connected;
  }
  // connect starts a login for credentials_required alone, so the group a kind is put in decides
  // whether the user can be sent to the browser.
  switch (kind) {
    case accountinfos::invalid_token:
      log_info("[API] check connexion : token invalide");
      return connect_result::credentials_required;
    case accountinfos::payment_required:
      log_info("[API] check connexion : paiement requis");
      return connect_result::payment_required;
    case accountinfos::platform_deleted:
      log_info("[API] check connexion : plateforme desactivee");
      return connect_result::platform_deactivated;
    default:
      log_info(QString("[API] check connexion : erreur %1").arg(static_cast<int>(kind)));
      return connect_result::failed;
  }
}

int apimanager::connect_with(const configuration& record, bool retry, bool browser_login) {
  return connect(&record, nullptr, retry, browser_login);
}

int apimanager::reconnect(configurationmanager* holder, bool retry) { return connect(nullptr, holder, retry); }

int apimanager::connect(const configuration* given, configurationmanager* holder, bool retry, bool browser_login) {
  configuration record;
  if (given)
    record = *given;
  else if (holder)
    record = holder->getConfiguration();
  else
    return connect_result::failed;
  // Tokens never travel in clear to another machine.
  if (!record.useSsl && !is_loopback_host(record.apiHost)) {
    log_warning(QString("[API] connexion : http refuse pour l'hote distant %1").arg(QString::fromStdString(record.apiHost)));
    return connect_result::failed;
  }

  // All the work is done on this private client; other threads keep using the shared one until the
  // locks below are taken.
  apifunctions fresh(record.useSsl, record.apiHost, record.port);
  fresh.set_token(record.access_token);
  fresh.set_language(translations::instance()->language());
  fresh.set_trash(record.fwTrash);
  const std::string probe_url = base_url(record) + "/api/publicconfig";
  proxy_resolution::apply_to_api(record.proxy, fresh, probe_url, proxy_resolution::platform_header);

  // A record read here becomes the current account at once, before the client is installed.
  int r = check_connection(fresh);
  std::unique_lock<std::mutex> login_lock(connect_mutex, std::defer_lock);
  if (r == connect_result::credentials_required) {
    // Only tried, so a second thread returns at once instead of queuing behind a login that can
    // take minutes and then starting its own. The lock is held until connect returns.
    if (!login_lock.try_lock()) {
      log_info("[API] connexion : erreur, une (re)connexion est deja en cours");
      return connect_result::credentials_required;
    }
    r = oauth_login(fresh, record, browser_login);
    while (r != connect_result::connected) {
      // With retry set, address_not_found goes round again, but credentials_required always ends
      // the procedure.
      if (r == connect_result::credentials_required || !retry || stopping) return r;
      log_info(QString("[API] connexion : impossible de se connecter, nouvelle tentative dans %1 ms").arg(retry_pause_ms));
      {
        std::unique_lock<std::mutex> lock(stop_mutex);
        // A wait on the condition, not a sleep, so stop_connecting ends the pause early. The
        // predicate covers a stop made just before the wait.
        stop_wake.wait_for(lock, std::chrono::milliseconds(retry_pause_ms), [this] { return stopping.load(); });
      }
      if (stopping) return r;
      // The holder may have received new tokens or proxy settings during the pause. A given record
      // cannot be read again and keeps what the last pass left in it.
      if (holder) record = holder->getConfiguration();
      proxy_resolution::apply_to_api(record.proxy, fresh, probe_url, proxy_resolution::platform_header);
      // A refusal can be the platform's for a while only: the stored token is asked again on
      // every turn, or a login nobody can finish would keep a working token out for good.
      fresh.set_token(record.access_token);
      // r still holds the failed login's value on this exit; the check under the locks replaces
      // it.
      if (check_connection(fresh) == connect_result::connected) break;
      r = oauth_login(fresh, record, browser_login);
    }
  } else if (r != connect_result::connected) {
    // Failures other than a refused token return at once, even with retry set.
    return r;
  }

  // All four are held until the return, so a disconnect() or a proxy change cannot slip in between
  // the client, the saved record and the state.
  std::lock_guard<std::mutex> u(update_mutex);
  std::lock_guard<std::mutex> a(api_mutex);
  std::lock_guard<std::mutex> s(state_mutex);
  std::lock_guard<std::mutex> c(account_mutex);
  // Read again because a disconnect() since the earlier check may have dropped the account, and
  // because a login may just have changed the token.
  r = check_connection(fresh, true);
  client = fresh;
  cachemanager::getInstance()->saveConfiguration(record);
  state = connection_state::connected;
  // An empty or "auto" account language leaves the present interface language in place.
  if (account && !account->language.empty() && account->language != "auto")
    translations::instance()->set_language(account->language);
  return r;
}

int apimanager::oauth_login(apifunctions& c, configuration& record, bool browser_login) {
  bool refresh = !record.refresh_token.empty();
  // Once a stop is asked the browser is ruled out, so a record with no refresh token returns below
  // before any OAuth object is made.
  if (stopping) browser_login = false;
  if (!refresh && !browser_login) return connect_result::credentials_required;
  OAuth* login = new OAuth(&record);
  {
    // Published before the loop reads stopping: a stop made earlier is seen there, and a later one
    // reaches the object through login_in_progress.
    std::lock_guard<std::mutex> lock(stop_mutex);
    login_in_progress = login;
  }
  int outcome = connect_result::failed;
  for (;;) {
    if (stopping) {
      outcome = connect_result::credentials_required;
      break;
    }
    log_info(refresh ? "[API] OAuth refresh" : "[API] OAuth authenticate");
    if (refresh)
      login->refreshTokens();
    else
      login->authenticate();
    // The lower bound matters for large divisors: 120000 / 200000 is 0 in integers and becomes 1
    // ms.
    const int res = login->waitForResult(std::max(1, login_wait_ms / login_wait_divisor.load()));
    // A refused refresh token is dropped and the loop runs again as a browser login. refresh is
    // then false, so a second InvalidToken goes to the switch: two passes at most.
    if (res == OAuth::InvalidToken && refresh) {
      record.refresh_token.clear();
      if (!browser_login) {
        outcome = connect_result::credentials_required;
        break;
      }
      refresh = false;
      continue;
    }
    switch (res) {
      case OAuth::Connected:
        // The login has written the new token into record through the pointer it was given; the
        // client needs it too.
        c.set_token(record.access_token);
        outcome = connect_result::connected;
        break;
      case OAuth::AddressNotFound:
        outcome = connect_result::address_not_found;
        break;
      case OAuth::NotAPlatform:
        outcome = connect_result::not_a_platform;
        break;
      case OAuth::IncompatiblePlatform:
        outcome = connect_result::incompatible_platform;
        break;
      // A timeout or an interruption is reported like a refusal, which also keeps connect from
      // retrying.
      case OAuth::InvalidToken:
      case OAuth::Timeout:
      case OAuth::Interrupted:
        record.access_token.clear();
        outcome = connect_result::credentials_required;
        break;
      case OAuth::PaymentRequired:
        outcome = connect_result::payment_required;
        break;
      case OAuth::WatermarkEnabled:
        outcome = connect_result::watermark_enabled;
        break;
      default:
        outcome = connect_result::failed;
        break;
    }
    break;
  }
  {
    // Withdrawn under the lock before dispose(), so stop_connecting cannot call setResult on an
    // object already given up.
    std::lock_guard<std::mutex> lock(stop_mutex);
    login_in_progress = nullptr;
  }
  login->dispose();
  return outcome;
}

void apimanager::stop_connecting() {
  g_stop_asked = true;
  std::lock_guard<std::mutex> lock(stop_mutex);
  // Changed under stop_mutex, or a thread entering connect's pause could test the flag, miss the
  // notification and wait the full 500 ms.
  stopping = true;
  stop_wake.notify_all();
  if (login_in_progress) login_in_progress->setResult(OAuth::Interrupted);
}

void apimanager::apply_proxy_settings(const configuration& record) {
  std::lock_guard<std::mutex> u(update_mutex);
  std::lock_guard<std::mutex> a(api_mutex);
  const std::string url = url_join().append(base_url(record)).append("proxy_detect").text();
  proxy_resolution::apply_to_api(record.proxy, client, url, proxy_resolution::platform_header);
}

// record and this manager must outlive the returned object: the login works on the record through
// a pointer, and the callback captures the manager.
OAuth* apimanager::start_oauth(configuration& record) {
  auto* login = new OAuth(&record);
  // The direct connection runs the callback in the thread that emits finished, so that thread must
  // hold none of the three mutexes. The account is not read here and stays as it was.
  QObject::connect(
      login, &OAuth::finished, login,
      [this, login](int result) {
        if (result != OAuth::Connected) return;
        std::lock_guard<std::mutex> u(update_mutex);
        std::lock_guard<std::mutex> a(api_mutex);
        std::lock_guard<std::mutex> s(state_mutex);
        client = login->apiClient();
        state = connection_state::connected;
      },
      Qt::DirectConnection);
  return login;
}

namespace businessmethods {

void handle_disconnection(apimanager* manager, configurationmanager* holder, apifunctions& out, accountinfos* account) {
  manager->disconnect();
  QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) {
    // A login needs this thread's event loop: no reconnection from here.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  } else if (manager->reconnect(holder, true) == connect_result::credentials_required &&
             !request_credentials()) {
    applogger::instance()->log(get_message("CV_GUI_CONNECTING_LOGINPASSWORD_ERROR") +
                                   get_message("CV_GUI_CONNECTING_LOGINPASSWORD_ERROR2"),
                               0, guilogging::ERROR_TEXT);
    // Thrown before out and account are written, so the caller's copies keep their old values.
    throw corvaneexception(4, std::string(), "businessmethods::handle_disconnection()");
  }
  // Also reached when the reconnection failed for a reason other than credentials, so the copied
  // client may still be without a connection. When the user accepts a new login, no second
  // reconnect is made here.
  out = manager->get_api_client();
  if (account) *account = manager->get_account_infos();
}

bool request_credentials(int timeout_ms) {
  if (platform_services::service_mode()) {
    log_info("[API] pas d'interface pour demander de nouveaux identifiants (mode service)");
    return false;
  }
  auto request = std::make_unique<genericcontainer<std::string>>();
  request->set<int>("msg_reset_passwd", 1);
  msgdispatch::instance()->add_message(std::move(request));
  // The steady clock is not moved by changes of the system time, which could otherwise cut the
  // wait short or stretch it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // One answer per request: another thread waiting at the same time gets its own.
    auto answer = msgdispatch::instance()->take_first_message_with_key("msg_reset_passwd_resp");
    if (answer) {
      try {
        // An answer that cannot be read as a bool counts as a refusal.
        return answer->get<bool>("msg_reset_passwd_resp");
      } catch (const std::exception&) {
        return false;
      }
    }
    // The quit stops the wait as it stops the logins.
    if (std::chrono::steady_clock::now() >= deadline || g_stop_asked.load()) break;
    // The bus is looked at about ten times a second. The first look comes before the deadline
    // test, so a timeout of 0 still takes an answer already queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Nobody answered: the request must not pop up later.
  msgdispatch::instance()->take_messages_with_key("msg_reset_passwd");
  log_info("[API] pas de reponse a la demande de nouveaux identifiants");
  return false;
}

}  // namespace businessmethods
