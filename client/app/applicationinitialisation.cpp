#include "applicationinitialisation.h"

#include "fs/appfolders.h"
#include "guiservices.h"
#include "runtime/applogger.h"
#include "store/configuration.h"

namespace applicationinitialisation {

void configure_logging(const configuration* config) {
  applogger* logger = applogger::instance();
  if (config) {
    logger->set_level(config->loggingLevel);
    if (!config->consoleLogging) logger->set_file(config->logFile.empty() ? log_file_path() : config->logFile);
  } else {
    logger->set_level(1);
    logger->set_file(log_file_path());
  }
  if (gui_services* gui = installed_gui_services()) gui->install_qt_message_handler();
}

}  // namespace applicationinitialisation
