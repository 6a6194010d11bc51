/*
 * Start-up cannot fail, and the atomic count lets threads call these without a lock.
 */
#include "input/socket_library.h"

#include <atomic>

namespace {
std::atomic<int> users{0};
}

int SocketLibraryStartup(unsigned short /*version*/) {
  users.fetch_add(1);
  return 0;
}

void SocketLibraryCleanup() { users.fetch_sub(1); }

int SocketLibraryUsers() { return users.load(); }
