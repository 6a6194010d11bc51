#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/handle.h"

namespace {

using Clock = std::chrono::steady_clock;

// Closes the events of a test even when an assertion fails.
struct Events {
  std::vector<HANDLE> handles;
  HANDLE Make(bool manual, bool initial) {
    handles.push_back(CreateEventW(nullptr, manual ? TRUE : FALSE, initial ? TRUE : FALSE, nullptr));
    return handles.back();
  }
  ~Events() {
    for (HANDLE h : handles) CloseHandle(h);
  }
};

TEST(Events, KindAndInitialStateDecideWhatAWaitSees) {
  struct Case {
    bool manual;
    bool initial;
    DWORD firstWait;
    DWORD secondWait;
  };
  const Case cases[] = {
      {true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},  // stays set
      {true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},  // consumed by the first wait
      {false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const Case& c : cases) {
    Events events;
    HANDLE e = events.Make(c.manual, c.initial);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.firstWait) << c.manual << c.initial;
    EXPECT_EQ(WaitForSingleObject(e, 0), c.secondWait) << c.manual << c.initial;
  }
}

TEST(Events, SetAndResetChangeTheState) {
  Events events;
  HANDLE manual = events.Make(true, false);
  HANDLE automatic = events.Make(false, false);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_TRUE(SetEvent(automatic));
  EXPECT_TRUE(SetEvent(automatic));  // setting twice still releases one wait
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

TEST(Events, WaitTimesOutAfterTheGivenTime) {
  Events events;
  HANDLE e = events.Make(true, false);
  const auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
  const auto elapsed = Clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(60));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(Events, InvalidWaitsFail) {
  Events events;
  HANDLE e = events.Make(true, true);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  const HANDLE twice[] = {e, e};
  const HANDLE withClosed[] = {e, closed};
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, withClosed, FALSE, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(closed));
  EXPECT_FALSE(CloseHandle(closed));
}

TEST(Events, WaitForAnyReportsAndConsumesOnlyTheLowestSignalled) {
  Events events;
  HANDLE a = events.Make(false, false);
  HANDLE b = events.Make(false, true);
  HANDLE c = events.Make(false, true);
  const HANDLE all[] = {a, b, c};
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
}

TEST(Events, WaitForAllTakesAllOrNone) {
  Events events;
  HANDLE a = events.Make(false, true);
  HANDLE b = events.Make(false, false);
  HANDLE m = events.Make(true, true);
  const HANDLE all[] = {a, b, m};
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // not taken by the failed wait
  SetEvent(a);
  SetEvent(b);
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
}

TEST(Events, AutoResetEventReleasesOneOfTwoWaiters) {
  Events events;
  HANDLE e = events.Make(false, false);
  std::atomic<int> released{0};
  std::atomic<int> timedOut{0};
  auto waiter = [&] {
    const DWORD r = WaitForSingleObject(e, 400);
    (r == WAIT_OBJECT_0 ? released : timedOut)++;
  };
  std::thread first(waiter);
  std::thread second(waiter);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SetEvent(e);
  first.join();
  second.join();
  EXPECT_EQ(released.load(), 1);
  EXPECT_EQ(timedOut.load(), 1);
}

TEST(Events, ManualResetEventReleasesEveryWaiter) {
  Events events;
  HANDLE e = events.Make(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (WaitForSingleObject(e, 5000) == WAIT_OBJECT_0) ++released;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(e);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
}

// A blocked wait for all must not hold on to the objects that are already
// signalled: another thread can still take them.
TEST(Events, BlockedWaitForAllLeavesSignalledObjectsToOthers) {
  Events events;
  HANDLE a = events.Make(false, false);
  HANDLE b = events.Make(false, false);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread waiter([&] {
    const HANDLE both[] = {a, b};
    result = WaitForMultipleObjects(2, both, TRUE, 5000);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  SetEvent(b);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), WAIT_FAILED);  // still waiting for a
  SetEvent(a);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
}

TEST(Events, WaitForAnyWakesForALaterSignal) {
  Events events;
  HANDLE a = events.Make(true, false);
  HANDLE b = events.Make(false, false);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(b);
  });
  const HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
}

// Two threads hand a turn back and forth, one of them through a wait for
// any: a wake-up lost between a wait's last look and its sleep stalls the
// exchange until the long time-out fails it.
TEST(Events, HandingATurnBackAndForthLosesNoWakeUp) {
  Events events;
  HANDLE ping = events.Make(false, false);
  HANDLE pong = events.Make(false, false);
  HANDLE never = events.Make(true, false);
  constexpr int kRounds = 20000;
  std::atomic<int> partnerRounds{0};
  std::thread partner([&] {
    const HANDLE either[] = {never, ping};
    for (int i = 0; i < kRounds; ++i) {
      if (WaitForMultipleObjects(2, either, FALSE, 10000) != WAIT_OBJECT_0 + 1) return;
      ++partnerRounds;
      SetEvent(pong);
    }
  });
  int rounds = 0;
  for (; rounds < kRounds; ++rounds) {
    SetEvent(ping);
    if (WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) break;
  }
  partner.join();
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(partnerRounds.load(), kRounds);
}

// A signal set as a bounded wait gives up is either taken by that wait or
// left for the next one, never lost and never taken twice.
TEST(Events, ASignalRacingAWaitsTimeOutIsTakenOnceOrKept) {
  Events events;
  HANDLE e = events.Make(false, false);
  for (int i = 0; i < 200; ++i) {
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(e, 1); });
    // Before, around and after the time-out.
    std::this_thread::sleep_for(std::chrono::microseconds((i % 7) * 300));
    SetEvent(e);
    waiter.join();
    ASSERT_TRUE(result.load() == WAIT_OBJECT_0 || result.load() == WAIT_TIMEOUT) << i;
    const bool kept = WaitForSingleObject(e, 0) == WAIT_OBJECT_0;
    ASSERT_NE(result.load() == WAIT_OBJECT_0, kept) << i;
  }
}

// While one thread waits for two auto-reset events, another keeps taking
// one of them and giving it back: the wait for all takes both or neither,
// so each round completes and afterwards neither is left for anyone else.
TEST(Events, ContendedWaitForAllTakesBothOrNeither) {
  Events events;
  HANDLE a = events.Make(false, true);
  HANDLE b = events.Make(false, true);
  std::atomic<bool> done{false};
  std::thread rival([&] {
    while (!done.load()) {  // no pause: the closer the race, the better
      if (WaitForSingleObject(a, 0) == WAIT_OBJECT_0) SetEvent(a);
    }
  });
  const HANDLE both[] = {a, b};
  int failedRound = -1;
  for (int i = 0; i < 20000 && failedRound < 0; ++i) {
    // The rival gives back only what it took, so after the wait a is not set.
    if (WaitForMultipleObjects(2, both, TRUE, 10000) != WAIT_OBJECT_0 ||
        WaitForSingleObject(a, 0) != WAIT_TIMEOUT || WaitForSingleObject(b, 0) != WAIT_TIMEOUT) {
      failedRound = i;
    }
    SetEvent(b);
    SetEvent(a);
  }
  done = true;
  rival.join();
  EXPECT_EQ(failedRound, -1);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
}

// A handle closed during a wait keeps its object until the wait ends: a new
// event made meanwhile is another object, and the wait just times out.
TEST(Events, AnEventClosedDuringAWaitIsNotReusedBeforeTheWaitEnds) {
  bool closedDuringTheWait = false;
  // A close that comes before the waiter has started fails its wait instead.
  for (int attempt = 0; attempt < 20 && !closedDuringTheWait; ++attempt) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(e, 300); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(CloseHandle(e));
    HANDLE other = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    const bool distinct = other != e;
    EXPECT_FALSE(SetEvent(e));
    waiter.join();
    if (result.load() != WAIT_FAILED) {
      closedDuringTheWait = true;
      EXPECT_TRUE(distinct);
      EXPECT_EQ(result.load(), WAIT_TIMEOUT);
      EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    }
    CloseHandle(other);
  }
  EXPECT_TRUE(closedDuringTheWait);
}

}  // namespace
