#include "api/apimanager.h"

#include <atomic>

#include "api/folderhooks.h"
#include "api/urljoin.h"
#include "runtime/applogger.h"
#include "runtime/servicehooks.h"
#include "runtime/translations.h"

namespace {

std::atomic<apimanager*> current{nullptr};

void install_hooks() {
  hooks::businessmethods::install_set_paused([](bool paused) {
    if (apimanager* m = current.load()) m->set_paused(paused);
  });
  // Nothing is sent to the platform on a disconnection, so there is no logout to make.
  hooks::businessmethods::install_disconnect([](bool) {
    if (apimanager* m = current.load()) m->disconnect();
  });
  hooks::configuration::install_base_url([](const configuration& record, int) { return base_url(record); });
  folder_hooks::install([] {
    apimanager* m = current.load();
    return m ? m->get_api_client() : apifunctions();
  });
}

}  // namespace

apimanager::apimanager() = default;
apimanager::~apimanager() = default;

apimanager* apimanager::instance() {
  apimanager* m = current.load();
  if (m) return m;
  m = new apimanager();
  current.store(m);
  install_hooks();
  return m;
}

void apimanager::destroy() {
  apimanager* m = current.exchange(nullptr);
  delete m;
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
  std::lock_guard<std::mutex> u(update_mutex);
  std::lock_guard<std::mutex> a(api_mutex);
  std::lock_guard<std::mutex> s(state_mutex);
  std::lock_guard<std::mutex> c(account_mutex);
  state = connection_state::disconnected;
  account.reset();
}

void apimanager::enter_disconnect_mode() {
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
  client.set_trash(flag);
}
