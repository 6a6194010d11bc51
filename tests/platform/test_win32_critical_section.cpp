#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/critical_section.h"

namespace {

TEST(CriticalSection, OwnerReentersAndOthersWaitForTheLastUnlock) {
  CCritSec lock;
  std::atomic<bool> entered{false};
  lock.Lock();
  {
    CAutoLock again(&lock);  // would deadlock on a plain mutex
  }
  lock.Lock();
  std::thread other([&] {
    CAutoLock hold(&lock);
    entered = true;
  });
  lock.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_FALSE(entered.load());  // one level still held
  lock.Unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

// Threads that re-enter the section and now and then hold it long enough
// for the others to stop spinning and sleep: none is ever inside with
// another, and no wake-up is lost (every thread finishes).
TEST(CriticalSection, ContendedSectionAdmitsOneThreadAtATime) {
  CCritSec lock;
  int64_t counter = 0;  // guarded by lock alone
  int inside = 0;
  bool overlapped = false;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CAutoLock hold(&lock);
        CAutoLock again(&lock);
        if (++inside != 1) overlapped = true;
        ++counter;
        if (i % 2000 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, int64_t{kThreads} * kRounds);
}

}  // namespace
