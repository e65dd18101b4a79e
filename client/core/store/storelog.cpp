/*
 * Passes the store's texts to the application logger at fixed levels: 4 for errors, 2 for info, 1
 * for debug. Catalogue keys are turned into message text first, then logged through error().
 */
#include "store/storelog.h"

#include "runtime/applogger.h"
#include "runtime/translations.h"

namespace storelog {

// The store's lines are log-only (GUI kind 0).
void error(const std::string& text) { applogger::instance()->log(text, 4, 0); }
void info(const std::string& text) { applogger::instance()->log(text, 2, 0); }
void debug(const std::string& text) { applogger::instance()->log(text, 1, 0); }

void catalogue_error(const char* key, const std::string& arg) { error(get_message(key, arg)); }
void catalogue_error(const char* key) { error(get_message(key)); }

}  // namespace storelog
