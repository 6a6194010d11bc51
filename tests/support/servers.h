// Servers a test starts on 127.0.0.1 (nginx, Node scripts) and ends itself.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace support {

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreePort();
// Whether a TCP connection to 127.0.0.1:port is accepted now.
bool Connectable(uint16_t port);

// A server process, its standard input and output on /dev/null, ended by its
// own pid (SIGTERM, then waited for). Ready once the port accepts a
// connection, waiting at most 5 s.
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& argv, uint16_t port);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  bool Ready() const { return ready_; }

 private:
  int pid_ = -1;
  bool ready_ = false;
};

// nginx in the foreground on 127.0.0.1:port with the existing folder
// `prefix` as its prefix (configuration, logs, pid file and temporary
// files), running as root when the test does. httpLines go into the http
// block, serverLines into its one server block.
std::unique_ptr<ServerProcess> StartNginx(const std::string& prefix, uint16_t port,
                                          const std::string& httpLines,
                                          const std::string& serverLines);

}  // namespace support
