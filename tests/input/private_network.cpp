/*
 * Unshares the network namespace first, then configures it through ip commands, stopping at the
 * first failure.
 */
#include "private_network.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string EnterPrivateNetwork() {
  if (geteuid() != 0) return "needs root for a private network namespace";
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  // A new namespace starts with loopback down, and the route is refused until lo is up.
  const char* commands[] = {
      "ip link set lo up",
      "ip link set lo multicast on",
      "ip route add 224.0.0.0/4 dev lo",
  };
  for (const char* command : commands) {
    if (std::system(command) != 0) return std::string("failed: ") + command;
  }
  return {};
}
