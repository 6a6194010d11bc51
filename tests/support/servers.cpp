#include "support/servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace support {

// The port is left at 0, so bind lets the kernel choose one and getsockname reads the choice back.
// Closing the socket frees the number for the server to bind, so it is not reserved meanwhile.
uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  close(fd);
  return ntohs(a.sin_port);
}

bool Connectable(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv, uint16_t port) {
  pid_ = fork();
  if (pid_ == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> args;
    // execvp wants mutable pointers and a closing null. The strings belong to argv, which stays
    // alive until the new program replaces this one.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit keeps the child from running the test program's exit
    // handlers or flushing its copied output buffers.
    _exit(127);
  }
  // 200 tries with 25 ms between them give the 5 s limit. Running out throws nothing; ready_ just
  // stays false, so callers must ask Ready().
  for (int i = 0; i < 200 && !ready_; ++i) {
    ready_ = Connectable(port);
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

ServerProcess::~ServerProcess() {
  // A failed fork leaves -1 here, and kill(-1, ...) would signal every process the user may
  // signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::unique_ptr<ServerProcess> StartNginx(const std::string& prefix, uint16_t port,
                                          const std::string& httpLines,
                                          const std::string& serverLines) {
  const std::string& d = prefix;
  std::filesystem::create_directories(d + "/tmp");
  const std::string user = geteuid() == 0 ? "user root;\n" : "";
  // "daemon off" keeps nginx the direct child, so that pid_ is the process to signal and wait for.
  std::ofstream(d + "/nginx.conf")
      << user << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d
      << "/error.log;\nevents {}\nhttp {\n access_log " << d << "/access.log;\n"
      << " client_body_temp_path " << d << "/tmp;\n proxy_temp_path " << d << "/tmp;\n"
      << " fastcgi_temp_path " << d << "/tmp;\n uwsgi_temp_path " << d << "/tmp;\n"
      << " scgi_temp_path " << d << "/tmp;\n"
      << httpLines << " server {\n  listen 127.0.0.1:" << port << ";\n"
      << serverLines << " }\n}\n";
  return std::make_unique<ServerProcess>(
      std::vector<std::string>{"nginx", "-c", d + "/nginx.conf", "-p", d}, port);
}

}  // namespace support
