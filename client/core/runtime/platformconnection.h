#pragma once
// What the store, the runtime and the platform's own requests ask of the connection to the
// platform, which the platform library above them keeps: its address, pausing it with every
// transfer, dropping it. The program's start-up hands the platform's (platform_connection::use);
// tests hand their own.
#include <string>

struct configuration;

class PlatformConnection {
 public:
  virtual ~PlatformConnection() = default;
  // The record's platform address: scheme, host and the port unless it is the scheme's own.
  virtual std::string baseUrl(const configuration& record) = 0;
  // Marks the connection paused and pauses every transfer; resume() undoes both.
  virtual void pause() = 0;
  virtual void resume() = 0;
  // Drops the connection and the account, first logging out when asked.
  virtual void disconnect(bool logout) = 0;
};

namespace platform_connection {
// Handed once for the process; a missing one is refused (std::invalid_argument). Before it is
// handed, the address is empty and the rest does nothing.
void use(PlatformConnection* connection);
// Null before it is handed.
PlatformConnection* handed();

std::string base_url(const configuration& record);
void pause();
void resume();
void disconnect(bool logout);
}  // namespace platform_connection
