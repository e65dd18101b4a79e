/*
 * Runs the application on a second thread so that the service's start returns at once, and ties
 * that thread's life to the service object. The argc and argv given at construction are read by
 * that thread, so they must stay valid until it ends.
 */
#include "corvaneservice.h"

#include "applicationmain.h"
#include "runtime/applogger.h"
#include "runtime/msgdispatch.h"
#include "runtime/platformconnection.h"

namespace fenwa::service {

corvane_service::corvane_service(gui_services& gui, int* argc, char** argv)
    : base("QueltDadaz", oscompat::service::accept_stop, true, true), gui_(gui), argc_(argc), argv_(argv) {}

// Destroying a joinable std::thread terminates the process, hence the join. No close message is
// posted here.
corvane_service::~corvane_service() {
  if (application_ && application_->joinable()) application_->join();
}

void corvane_service::start(int, char**) {
  // The service reports running while the application starts.
  application_ = std::make_unique<std::thread>([this] { application_main(gui_, *argc_, argv_); });
}

// Must not run on the application thread, which cannot join itself. A repeated call finds no
// thread and only posts the message again.
void corvane_service::stop() {
  auto message = std::make_unique<msgdispatch::record>();
  message->set("msg_close_app", 1);
  msgdispatch::instance()->add_message(std::move(message));
  if (application_ && application_->joinable()) application_->join();
  application_.reset();
}

void corvane_service::pause() {
  log_info("[SVC] Pause demandee par le gestionnaire de services");
  platform_connection::pause();
}

void corvane_service::resume() {
  log_info("[SVC] Reprise demandee par le gestionnaire de services");
  platform_connection::resume();
}

void corvane_service::shutdown() { stop(); }

}  // namespace fenwa::service
