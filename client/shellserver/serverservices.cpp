/*
 * Keeps one process-wide set of callbacks behind a mutex; each installer replaces its own members
 * and uninstall empties the set.
 */
#include "serverservices.h"

#include <mutex>

namespace server_services {
namespace {

std::mutex g_mutex;
services g_services;

}  // namespace

void install_updates(std::function<bool()> available, std::function<std::string()> path,
                     std::function<std::string()> latest) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_services.updateAvailable = std::move(available);
  g_services.updatePath = std::move(path);
  g_services.latestVersion = std::move(latest);
}

void install_show_message(decltype(services::showMessage) show) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_services.showMessage = std::move(show);
}

void uninstall() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_services = services{};
}

// Returns a copy, so the caller runs the callbacks with the lock released, and a later uninstall
// leaves that copy intact.
services current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_services;
}

}  // namespace server_services
