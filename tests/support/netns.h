// Running a test body inside a private network namespace, for multicast and
// other socket tests that must never reach a real network.
//
//   TEST(Multicast, Receives) {
//     PELLOWAY_IN_PRIVATE_NETWORK([] {
//       // Only loopback exists here: up, multicast on, 224.0.0.0/4 routed to it.
//       int fd = support::OpenMulticastReceiver("239.255.0.1", 5004);
//       ...gtest assertions as usual...
//     });
//   }
//
// The body runs in a forked child process (so the namespace and any sockets
// or threads it makes end with it); its assertion failures are printed by
// the child and make the test fail in the parent. When the namespace cannot
// be made (not root, no user namespaces) the test is skipped with the reason.
// Programs the body starts (senders, ffmpeg) run inside the same namespace.
// Register such tests with `PROPERTIES LABELS netns`.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace support {

struct NetnsRun {
  bool available = false;  // false: the namespace could not be made, see reason
  std::string reason;
  int exitCode = -1;  // the child's exit status; 0 when the body passed
};

// Forks, makes the namespace in the child, runs body there and waits at most
// timeoutMs for it (then kills it and reports exit code -1).
NetnsRun RunInPrivateNetwork(const std::function<void()>& body, int timeoutMs = 60000);

// A UDP socket bound to INADDR_ANY:port that joined `group` on INADDR_ANY
// (no membership when group is empty), with a 4 MB receive buffer request
// and a receive time-out; -1 on failure.
int OpenMulticastReceiver(const std::string& group, uint16_t port, int timeoutMs = 2000);

// Runs a program (argv[0] is its path, or a name looked up in PATH) and
// waits for it; returns its exit status, 127 when it could not be started,
// or -1 when it was killed.
int RunProgram(const std::vector<std::string>& argv);

// Starts a program without waiting; returns its pid or -1. WaitProgram
// collects its exit status.
int StartProgram(const std::vector<std::string>& argv);
int WaitProgram(int pid);

}  // namespace support

#define PELLOWAY_IN_PRIVATE_NETWORK(...)                                                           \
  do {                                                                                             \
    const ::support::NetnsRun pellowayNetnsRun = ::support::RunInPrivateNetwork(__VA_ARGS__);      \
    if (!pellowayNetnsRun.available) GTEST_SKIP() << pellowayNetnsRun.reason;                      \
    EXPECT_EQ(pellowayNetnsRun.exitCode, 0) << "the body failed inside the namespace (see above)"; \
  } while (0)
