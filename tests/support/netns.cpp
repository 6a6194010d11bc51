/*
 * Runs a function in a forked child with its own network namespace and brings the outcome back
 * through the exit status and a pipe. The child makes the namespace, sets up loopback and runs the
 * body, while the parent waits for it with a limit and then reads the pipe. Only a failed setup
 * writes to the pipe, which tells "could not try" from "tried and failed". The socket and program
 * helpers work in whatever namespace their caller is in.
 */
#include "support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

namespace support {
namespace {

constexpr int kUnavailable = 77;

// Reads errno, so it has to be called before anything else can change it.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Loopback up with multicast, and 224.0.0.0/4 routed to it.
std::string ConfigureLoopback() {
  // The socket carries no data; the ioctls below just need a descriptor.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return Errno("socket");
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::string error;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    error = Errno("SIOCGIFFLAGS lo");
  } else {
    // The flags are read first and written back whole, so those already set are kept.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST);
    if (ioctl(fd, SIOCSIFFLAGS, &ifr) != 0) error = Errno("SIOCSIFFLAGS lo");
  }
  if (error.empty()) {
    rtentry route{};
    auto* dst = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    dst->sin_family = mask->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in*>(&route.rt_gateway)->sin_family = AF_INET;
    dst->sin_addr.s_addr = htonl(0xE0000000u);
    mask->sin_addr.s_addr = htonl(0xF0000000u);
    route.rt_flags = RTF_UP;
    char dev[] = "lo";
    route.rt_dev = dev;
    // EEXIST means that the route is already there, which is just as good.
    if (ioctl(fd, SIOCADDRT, &route) != 0 && errno != EEXIST) error = Errno("SIOCADDRT 224.0.0.0/4 dev lo");
  }
  close(fd);
  return error;
}

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Ends with _exit on every path: the child is a copy of the test program and must not return into
// it and carry on with the remaining tests.
[[noreturn]] void ChildMain(int reportFd, const std::function<void()>& body) {
  if (unshare(CLONE_NEWNET) != 0) {
    WriteAll(reportFd, "no private network namespace (" + Errno("unshare(CLONE_NEWNET)") + "); needs root");
    _exit(kUnavailable);
  }
  const std::string error = ConfigureLoopback();
  if (!error.empty()) {
    WriteAll(reportFd, "private network namespace without a usable loopback: " + error);
    _exit(kUnavailable);
  }
  // The parent reads until every write end is closed, so a process forked by the body must not
  // inherit this one.
  close(reportFd);
  int status = 0;
  try {
    body();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "exception in the namespace body: " << e.what();
  } catch (...) {
    ADD_FAILURE() << "unknown exception in the namespace body";
  }
  // The child inherits the test's state, so a failure recorded before the fork counts here too.
  if (::testing::Test::HasFailure()) status = 1;
  // _exit does not flush stdio, so without this the failure messages could be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

// Polls every 5 ms and returns the exit status, or -1 for a signal, an error or a time-out. After
// the kill it waits once more, without a limit, to collect the dead child.
int WaitWithTimeout(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

NetnsRun RunInPrivateNetwork(const std::function<void()>& body, int timeoutMs) {
  NetnsRun run;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    run.reason = Errno("pipe");
    return run;
  }
  // Text still buffered at the fork would be printed twice, since the child flushes its copy as
  // well.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    run.reason = Errno("fork");
    return run;
  }
  if (pid == 0) {
    close(pipeFds[0]);
    ChildMain(pipeFds[1], body);
  }
  // While the parent held its own write end open, the read loop below would never reach the end.
  close(pipeFds[1]);
  run.exitCode = WaitWithTimeout(pid, timeoutMs);
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) run.reason.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  // Both signs are needed: a body that itself exits with 77 leaves the pipe empty and counts as a
  // failure, not as a skip.
  run.available = !(run.exitCode == kUnavailable && !run.reason.empty());
  if (run.exitCode == -1 && run.reason.empty()) run.reason = "the namespace body timed out or was killed";
  return run;
}

int OpenMulticastReceiver(const std::string& group, uint16_t port, int timeoutMs) {
  const int fd = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (fd < 0) return -1;
  const int one = 1;
  const int buffer = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // Split into seconds and microseconds: 2500 ms gives 2 and 500000.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  if (!group.empty()) {
    // The interface stays zero, which is INADDR_ANY, so the kernel picks one by its routes.
    ip_mreq m{};
    if (inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr) != 1 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

int StartProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    // The caller already has a valid pid by now, so a failed start can only show as this exit
    // status.
    _exit(127);
  }
  return pid;
}

int WaitProgram(int pid) {
  // waitpid takes 0 and negative values as groups of children, so a failed start's -1 would
  // collect some other child.
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& argv) { return WaitProgram(StartProgram(argv)); }

}  // namespace support
