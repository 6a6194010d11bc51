#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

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

}  // namespace
