/*
 * Lists the configured tasks, or deletes the stored event numbers of one task or of all of them.
 * The argument is settled first, then the connection state is checked, and only then is the
 * configuration read. No login is made: the work goes through the configuration manager alone.
 * After the header, every path ends with the footer and its pause.
 */
#include "reseteventsprocedure.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "api/apimanager.h"
#include "procedurelog.h"
#include "runtime/conversions.h"
#include "store/configurationmanager.h"

using namespace procedures;

namespace {

// A task id: a decimal number below 2^31 (so no negative text passes).
std::optional<std::uint32_t> read_task_id(const char* text) {
  try {
    const std::uint32_t id = string_to_uint(text);
    // 2147483647 is the highest id accepted, which keeps the later cast to int exact.
    if (id >= 2147483648u) return std::nullopt;
    return id;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void list_tasks(const configuration& config) {
  log_key(debug, "CV2_EVENT_NUMBERS_DELETER_HEADER2");
  for (const taskconfig& task : config.tasks)
    applogger::instance()->log(std::to_string(task.id) + " : \"" + task.local_folder + "\"", debug,
                               guilogging::LOG_ONLY);
}

// Works on the caller's copy of the configuration for the task list, while the deletion goes to
// the configuration manager. `id` is ignored when `all` is set.
void delete_event_numbers(const configuration& config, bool all, std::uint32_t id) {
  bool selected_any = false;
  for (const taskconfig& task : config.tasks) {
    if (!all && task.id != static_cast<int>(id)) continue;
    selected_any = true;
    if (configurationmanager::getInstance()->deleteEventNumbers(task.id))
      log_key(info, "CV2_EVENT_NUMBERS_DELETER_FOUND", task.local_folder,
              get_message("CV2_EVENT_NUMBERS_DELETER_FOUND_OK"));
    else
      log_key(error, "CV2_EVENT_NUMBERS_DELETER_FOUND", task.local_folder,
              get_message("CV2_EVENT_NUMBERS_DELETER_FOUND_ERROR"));
    // One task at most is handled for an id; with "all", a failed deletion is logged and the loop
    // goes on.
    if (!all) break;
  }
  // "all" with no configured task logs nothing here, as no particular id was asked for.
  if (!all && !selected_any) log_key(error, "CV2_EVENT_NUMBERS_DELETER_NOT_FOUND", std::to_string(id));
}

}  // namespace

void resetevents_procedure(int argc, char** argv) {
  if (argc != 2 && argc != 3) return;
  log_key(info, "CV2_EVENT_NUMBERS_DELETER_HEADER");
  bool all = false;
  std::optional<std::uint32_t> id;
  if (argc == 3) {
    // Tested before the number, so the word "all" never reaches the id conversion.
    all = std::strcmp(argv[2], "all") == 0;
    if (!all) id = read_task_id(argv[2]);
  }
  if (argc == 3 && !all && !id) {
    log_key(error, "CV2_PROCEDURE_INVALID_ARGS");
  } else if (apimanager::instance()->get_connection_state() == connection_state::disconnect_mode) {
    log_key(error, "CV2_PROCEDURE_INVALID_CFG");
  } else {
    const configuration config = configurationmanager::getInstance()->getConfiguration();
    if (argc == 2)
      list_tasks(config);
    else
      delete_event_numbers(config, all, id.value_or(0));
  }
  log_footer_and_wait();
}
