/*
 * Owns the installed GUI services; a new install destroys the former, null before any.
 */
#include "guiservices.h"

#include <QObject>

namespace {
std::unique_ptr<gui_services> g_services;
}  // namespace

void install_gui_services(std::unique_ptr<gui_services> services) { g_services = std::move(services); }

gui_services* installed_gui_services() { return g_services.get(); }
