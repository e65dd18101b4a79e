/*
 * Keeps the service object on the stack for the whole blocking run.
 */
#include "servicedispatch.h"

#include "corvaneservice.h"

bool run_service_dispatcher(gui_services& gui, int* argc, char** argv) {
  fenwa::service::corvane_service service(gui, argc, argv);
  return service.run();
}
