#pragma once
// The program as a service: its start runs the application main on a thread of its own (which
// becomes the GUI thread), its stop asks the application to quit through the message bus and
// waits for that thread; pause and resume pause and resume the connection and the transfers.
#include <memory>
#include <thread>

#include "servicebase.h"

class gui_services;

namespace fenwa::service {

class corvane_service : public base {
 public:
  corvane_service(gui_services& gui, int* argc, char** argv);
  ~corvane_service();

 protected:
  void start(int argc, char** argv) override;
  void stop() override;
  void pause() override;
  void resume() override;
  void shutdown() override;

 private:
  gui_services& gui_;
  int* argc_;
  char** argv_;
  std::unique_ptr<std::thread> application_;
};

}  // namespace fenwa::service
