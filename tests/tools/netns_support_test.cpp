// The namespace helper itself: isolation, exit status and time-out.
#include <gtest/gtest.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"

namespace {

TEST(NetnsSupport, OnlyLoopbackExistsInside) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    std::vector<std::string> names;
    if (struct if_nameindex* list = if_nameindex()) {
      // The list ends with an entry whose index is 0, not with a null pointer, and has to be given
      // back through if_freenameindex.
      for (struct if_nameindex* i = list; i->if_index != 0; ++i) names.emplace_back(i->if_name);
      if_freenameindex(list);
    }
    EXPECT_EQ(names, std::vector<std::string>{"lo"});
    const unsigned index = if_nametoindex("lo");
    EXPECT_NE(index, 0u);
  });
}

// Threads made inside the body work (the filter's receiver runs one).
TEST(NetnsSupport, BodyMayStartThreads) {
  PELLOWAY_IN_PRIVATE_NETWORK([] {
    int value = 0;
    std::thread worker([&] { value = 42; });
    // The join comes before the read of value, so the write by the worker has surely happened and
    // the captured reference is still alive.
    worker.join();
    EXPECT_EQ(value, 42);
  });
}

TEST(NetnsSupport, ReportsTheBodyExitStatusAndTimeOut) {
  // The body ends its whole process with status 3, yet the test goes on to read that status, so
  // the body must run in a process of its own.
  const auto exited = support::RunInPrivateNetwork([] { std::_Exit(3); });
  if (!exited.available) GTEST_SKIP() << exited.reason;
  EXPECT_EQ(exited.exitCode, 3);

  // The body would sleep for 30 s, and the second argument cuts it off. A timed-out run still
  // counts as available, with -1 in place of an exit status and the cause in reason.
  const auto hung = support::RunInPrivateNetwork([] { sleep(30); }, 200);
  EXPECT_TRUE(hung.available);
  EXPECT_EQ(hung.exitCode, -1);
  EXPECT_NE(hung.reason.find("timed out"), std::string::npos) << hung.reason;

  const auto passed = support::RunInPrivateNetwork([] { EXPECT_EQ(1 + 1, 2); });
  EXPECT_EQ(passed.exitCode, 0);
}

}  // namespace
