#pragma once
// The process-wide start-up of the engine.
struct configuration;

namespace applicationinitialisation {

// Applies the logging settings of the configuration: its level, and its log file unless it
// logs to the console. Without one: level DEBUG and the default log file. Then sends Qt's own
// messages to the program log.
void configure_logging(const configuration* config);

}  // namespace applicationinitialisation
