#include "servicedispatch.h"

#include "corvaneservice.h"

bool run_service_dispatcher(int* argc, char** argv) {
  fenwa::service::corvane_service service(argc, argv);
  return service.run();
}
